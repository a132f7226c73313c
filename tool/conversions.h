// One file converted: PCX to PNG or netpbm (decode), PNG or netpbm to PCX (encode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool/picture.h"
#include "tool/plugin_host.h"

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
    bool strict = false;  // decode: a file that ends early or leaves pixels out fails, writing nothing
    Dpi dpi;
};

struct Outcome {
    uint64_t bytesIn = 0, bytesOut = 0;
    Warnings warnings;
    bool incomplete = false;  // decode: rows or pixels of the image did not come from the file
};

// out "-" writes to standard output. With options.strict an incomplete image is a ToolError and
// no output is made (for standard output: nothing is written when the header already shows it).
Outcome decodeFile(const Plugin& plugin, const std::string& in, const std::string& out, OutputFormat format,
                   const ConvertOptions& options);
// in "-" reads standard input; out "-" writes to standard output.
Outcome encodeFile(const Plugin& plugin, const std::string& in, const std::string& out, const ConvertOptions& options);

}  // namespace pcxtool
