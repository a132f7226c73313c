// Many files at once: a pool of threads, each converting one file at a time with its own
// plug-in instances; a progress bar on a terminal and a summary at the end.
#pragma once

#include <string>
#include <vector>

#include "tool/conversions.h"
#include "tool/formats/memory_budget.h"

namespace pcxtool {

enum class Direction { Decode, Encode };

struct BatchRequest {
    Direction direction = Direction::Decode;
    std::vector<std::string> inputs;
    std::string folder;
    OutputFormat format = OutputFormat::Png;  // decode only
    unsigned threads = 0;                     // 0: one per core
    uint64_t memoryBudget = kDefaultBatchMemory;  // bytes the pictures of all threads may hold at once
    ConvertOptions options;
};

enum class BatchResult { AllConverted, SomeFailed, LayoutRefused };

// AllConverted when every file converted (and, with options.strict, none came out incomplete);
// LayoutRefused when a failure was a requested layout that cannot hold a file's image.
// A lone standard input ("-") is written to DIR/stdin.<format>.
BatchResult runBatch(const Plugin& plugin, const BatchRequest& request);

// Prints a file's warnings, one line each, to standard error.
void printWarnings(const std::string& file, const Warnings& warnings);

}  // namespace pcxtool
