// The one error of the tool: a failure of one file, caught where the file is reported.
#pragma once

#include <stdexcept>

namespace pcxtool {

// A failure of one file; the message is one line and does not repeat the file name.
struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace pcxtool
