// One file converted: PCX to PNG or netpbm (decode), PNG or netpbm to PCX (encode).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tool/memory_budget.h"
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
    Dpi dpi;
    MemoryBudget* budget = nullptr;  // encode: shared by a batch's threads; none for one file
};

struct Outcome {
    uint64_t bytesIn = 0, bytesOut = 0;
    Warnings warnings;
    bool incomplete = false;  // decode: the plug-in decoded fewer rows than the image has
};

// out "-" writes to standard output.
Outcome decodeFile(const Plugin& plugin, const std::string& in, const std::string& out, OutputFormat format,
                   const ConvertOptions& options);
// in "-" reads standard input; out "-" writes to standard output.
Outcome encodeFile(const Plugin& plugin, const std::string& in, const std::string& out, const ConvertOptions& options);

}  // namespace pcxtool
