// Inputs read whole into memory. They are read with plain reads, never mapped, so a file cut
// short by another process while it is read is seen as a short read, not a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pcxtool {

// A whole input in memory, read in large blocks.
class InputBytes {
public:
    std::span<const uint8_t> bytes() const { return {data_.get(), size_}; }
    size_t size() const { return size_; }

    // Reads from fd until its end or until `limit` bytes are held, growing as it fills (never
    // zeroing what a read is about to fill); ToolError naming `what` on a read error.
    void readUntilEnd(int fd, uint64_t limit, const char* what);
    // Room for `bytes` in all, kept as it is when there is already more.
    void reserve(size_t bytes);

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0, capacity_ = 0;
};

// Reads a whole file (at most `largest` bytes, else ToolError); ToolError also when the file
// changes size while it is read.
InputBytes readInput(const std::string& path, uint64_t largest);
// The same for a file already open, read from its start.
InputBytes readOpenFile(int fd, uint64_t largest);

}  // namespace pcxtool
