// pcxtool info: one line per file, in words or as a JSON object.
#pragma once

#include <string>
#include <vector>

#include "tool/formats/plugin_host.h"

namespace pcxtool {

// Prints a line per file to standard output (errors to standard error in the text form, as an
// "error" key in JSON). Returns false when any file failed.
bool printInfo(const Plugin& plugin, const std::vector<std::string>& files, bool json);

// The parts of it that a DCX file's pages share: a string in JSON, an opened file's line and
// object, and the line and object of a file the plug-in does not open for its layout.
std::string jsonString(const std::string& s);
std::string textLine(const std::string& file, const PcxReport& r);
std::string jsonLine(const std::string& file, const PcxReport& r);
std::string refusalTextLine(const std::string& file, const LayoutNotRead& e);
std::string jsonRefusal(const std::string& file, const LayoutNotRead& e);

}  // namespace pcxtool
