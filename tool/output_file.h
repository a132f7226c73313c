// Outputs are written to a temporary file beside their final path and renamed into place once
// complete, so a failed conversion leaves nothing half-written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace pcxtool {

class OutputFile {
public:
    // Refuses (ToolError) a path that is one of the inputs, and an existing path unless force.
    OutputFile(const std::string& path, bool force, const std::vector<std::string>& inputs);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    void write(const std::vector<uint8_t>& bytes);  // the whole content, into the temporary file
    void append(const uint8_t* bytes, size_t n);     // the next part of the content
    void commit();                                   // renames the temporary file to the path

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;  // open while appending
    bool committed_ = false;
};

// A whole input in memory: a regular file mapped read-only, standard input read in one go.
class InputBytes {
public:
    InputBytes() = default;
    ~InputBytes();
    InputBytes(InputBytes&& other) noexcept;
    InputBytes& operator=(InputBytes&& other) noexcept;

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    size_t size() const { return size_; }

private:
    friend InputBytes readInput(const std::string& path);
    std::unique_ptr<uint8_t[]> read_;  // standard input
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // bytes mapped at data_, or 0
};

// Reads a whole file, or standard input for "-"; ToolError when it cannot.
InputBytes readInput(const std::string& path);
// Writes bytes to standard output; ToolError when it cannot.
void writeStandardOutput(const std::vector<uint8_t>& bytes);
void writeStandardOutput(const uint8_t* bytes, size_t n);

// The process's file-creation mask, read once before any thread starts.
unsigned creationMask();

}  // namespace pcxtool
