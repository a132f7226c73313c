// pcxtool info: one line per file, in words or as a JSON object.
#pragma once

#include <string>
#include <vector>

#include "tool/plugin_host.h"

namespace pcxtool {

// Prints a line per file to standard output (errors to standard error in the text form, as an
// "error" key in JSON). Returns false when any file failed.
bool printInfo(const Plugin& plugin, const std::vector<std::string>& files, bool json);

}  // namespace pcxtool
