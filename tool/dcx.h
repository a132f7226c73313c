// DCX files, several PCX pages in one file (pcx/dcx.h): each page is read through the plug-in
// over the page's own bytes, and a DCX is written from pages the plug-in coded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool/conversions.h"
#include "tool/formats/plugin_host.h"

namespace pcxtool {

struct DcxFile {
    std::vector<ByteRange> pages;  // in the order of the table, page 1 first
};


// The page table of the file at path, or nothing when the file does not start as a DCX file (or
// cannot be opened as a regular file: the PCX path then says why). ToolError for a DCX file whose
// table is refused.
std::optional<DcxFile> readDcxFile(const std::string& path);

// How messages name a page: "x.dcx: page 3".
std::string dcxPageLabel(const std::string& file, size_t number);

// info of a DCX file: a line per page ("x.dcx page 2 of 3: ..."), or one JSON object for the
// file with a "pages" list. False when a page failed.
bool printDcxInfo(const Plugin& plugin, const std::string& file, const DcxFile& dcx, bool json);

// A page of a DCX decoded to DIR/<stem>-<number>.<ext>.
struct DcxPageJob {
    ByteRange part;
    size_t number = 0;
    std::string output;
};

// The pages of input, when it is a DCX file, each with its output in folder; nothing for any
// other file; ToolError for a DCX whose table is refused.
std::optional<std::vector<DcxPageJob>> dcxPageJobs(const std::string& input, const std::string& folder,
                                                   const char* extension);

// The usage error of a decode of a DCX file of several pages into one output.
std::string dcxNeedsFolder(const std::string& input, const DcxFile& dcx, OutputFormat format);

// Writes the DCX file out of the pages (each an encode input, as encode takes it), each coded by
// the plug-in as encode codes it, then the table and the pages committed as one output. A page
// that fails fails the whole file, naming the page; nothing is written then.
Outcome encodeDcx(const Plugin& plugin, const std::vector<std::string>& pages, const std::string& out,
                  const ConvertOptions& options);

}  // namespace pcxtool
