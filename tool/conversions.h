// One file converted: PCX to PNG or netpbm (decode), PNG or netpbm to PCX (encode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tool/formats/memory_budget.h"
#include "tool/formats/picture.h"
#include "tool/formats/plugin_host.h"
#include "tool/formats/png_deflate_bands.h"
#include "tool/formats/source_desc.h"

namespace pcxtool {

enum class OutputFormat { Png, Ppm, Pgm, Pam, Null };

std::optional<OutputFormat> formatNamed(const std::string& name);         // png ppm pgm pam null
std::optional<OutputFormat> formatOfPath(const std::string& path);        // by extension
const char* extensionOf(OutputFormat format);                             // "png", ...

struct Dpi {
    bool given = false;
    uint32_t x = 0, y = 0;
};

struct ConvertOptions {
    bool force = false;
    bool strict = false;  // decode: a file that ends early, leaves pixels out or lacks its palette fails, writing nothing
    bool fillMissing = false;  // decode: rows a short file cannot hold are written as 0 past kLargestFill
    bool grey = false;    // decode: a PNG of a palette image whose entries are all grey is written as grey
    Dpi dpi;
    LayoutRequest layout = LayoutRequest::Auto;  // encode
    MemoryBudget* budget = nullptr;  // encode: shared by a batch's threads; none for one file
    std::vector<uint8_t>* intoMemory = nullptr;  // encode to "-": the PCX is kept here, not written out
    PngDeflateSettings png;  // decode to PNG: level and threads of the deflate
};

struct Outcome {
    uint64_t bytesIn = 0, bytesOut = 0;
    Warnings warnings;
    bool incomplete = false;  // decode: rows or pixels of the image did not come from the file
};

// out "-" writes to standard output. With options.strict an incomplete image is a ToolError and
// no output is made (for standard output: nothing is written when the header already shows it).
// part, when given, is where the PCX lies in the file (a DCX page).
Outcome decodeFile(const Plugin& plugin, const std::string& in, const std::string& out, OutputFormat format,
                   const ConvertOptions& options, const ByteRange* part = nullptr);
// in "-" reads standard input; out "-" writes to standard output. A requested layout that cannot
// hold the image is a LayoutRefused.
Outcome encodeFile(const Plugin& plugin, const std::string& in, const std::string& out, const ConvertOptions& options);

}  // namespace pcxtool
