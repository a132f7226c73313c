// Outputs are written to a temporary file beside their final path and renamed into place once
// complete, so a failed or interrupted conversion leaves nothing half-written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tool/files/read_at.h"

namespace pcxtool {

class OutputFile {
public:
    // Refuses (ToolError) a path that is one of the inputs or a folder, and an existing path
    // unless force. With force, a symbolic link is followed and its target replaced (the link
    // stays), except a link that leads nowhere or one that another user put in a sticky folder
    // anyone may write; a device or FIFO is written in place, with no temporary file; a regular
    // file's owner, group and mode go to the file that replaces it.
    OutputFile(const std::string& path, bool force, const std::vector<std::string>& inputs);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Where the content goes: the temporary file, or the device or FIFO itself.
    const std::string& writePath() const { return inPlace_ ? target_ : temp_; }
    void append(const uint8_t* bytes, size_t n);  // the next part of the content
    // Puts the content in place (a new file: other hard links to the file replaced keep the old
    // bytes). Without force the rename never replaces a file that appeared meanwhile: ToolError
    // "exists" instead.
    void commit();

private:
    std::string path_;    // as given, for messages
    std::string target_;  // the file replaced: path_, or where its symbolic links lead
    std::string temp_;
    int tempFd_ = -1;                     // the temporary, open from its making to its commit
    std::optional<struct stat> replaced_;  // the regular file replaced, whose owner and mode it keeps
    bool force_ = false;
    bool inPlace_ = false;
    int fd_ = -1;  // open while appending
    bool committed_ = false;
};

// Writes bytes to standard output; ToolError when it cannot.
void writeStandardOutput(const std::vector<uint8_t>& bytes);
void writeStandardOutput(const uint8_t* bytes, size_t n);

// Opens the file at path, which must exist (a temporary file, or a device or FIFO), for writing
// from its start, emptied when it holds anything; -1 and errno when it cannot. A file that is already empty, as a new temporary file is, is not
// truncated again: ext4 marks a file truncated on opening for a flush to the disk when it is
// closed (a guard for files rewritten in place), about 5 ms for every 64 MB written.
int openForWriting(const std::string& path);

// Writes all n bytes to fd, retrying short writes; false and errno when it cannot.
bool writeAll(int fd, const uint8_t* p, size_t n);


// The process's file-creation mask, read once before any thread starts.
unsigned creationMask();

}  // namespace pcxtool
