// Standard input kept as it is read, so that what has come can be read again at any place: in
// memory up to kHeldInMemory, then in a temporary file with no name, as sort keeps a large input.
// Nothing is read before it is asked for, so a reader that needs only the first part of a stream
// never waits for, or keeps, the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pcxtool {

// What standard input may keep in memory before it goes to a temporary file.
constexpr uint64_t kHeldInMemory = uint64_t{64} << 20;

class SpooledInput {
public:
    // Reads from fd, at most `largest` bytes (more is a ToolError); `name` names it in errors.
    SpooledInput(int fd, uint64_t largest, std::string name = "standard input");
    ~SpooledInput();
    SpooledInput(const SpooledInput&) = delete;
    SpooledInput& operator=(const SpooledInput&) = delete;

    // A lower bound, once the first bytes say how long the input may be at most.
    void limitTo(uint64_t largest);
    // Reads on until `end` bytes are kept or the input ends, never further; ToolError when the
    // input cannot be read, goes on past its bound, or the temporary file cannot be written.
    void readUpTo(uint64_t end);
    void readToEnd() { readUpTo(UINT64_MAX); }
    bool ended() const { return ended_; }
    uint64_t size() const { return size_; }

    // Copies up to n of the bytes kept, from `at`: the count copied (fewer past what is kept),
    // or -1 and errno.
    int64_t copy(uint8_t* into, size_t n, uint64_t at) const;
    // Every byte kept, while they are in memory (empty once spilled).
    std::span<const uint8_t> held() const;
    // The temporary file that holds every byte kept, once they went there; else -1.
    int spilledFile() const { return spilled_; }

private:
    void spill();
    void keep(const uint8_t* bytes, size_t n);  // into the temporary file

    int fd_;
    uint64_t largest_;
    std::string name_;
    std::unique_ptr<uint8_t[]> memory_;  // kHeldInMemory bytes, touched only as they fill
    std::unique_ptr<uint8_t[]> block_;   // one read on its way to the temporary file
    int spilled_ = -1;
    uint64_t size_ = 0;
    bool ended_ = false;
};

}  // namespace pcxtool
