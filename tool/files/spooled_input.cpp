/*
 * Keeps what is read from a descriptor so that it can be read again at any offset. readUpTo takes
 * in bytes on demand, first into one memory block; when that is full and more is wanted, spill
 * moves them to an unnamed temporary file, and later reads pass through block_ into it. size_
 * counts the bytes held in either place, and spilled_ tells which one is in use. copy never reads
 * the input itself, so readUpTo must come first.
 */
#include "tool/files/spooled_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tool/files/output_file.h"
#include "tool/files/read_at.h"
#include "tool/files/temporaries.h"
#include "tool/files/tool_error.h"

namespace pcxtool {
namespace {

constexpr size_t kReadBlock = size_t{1} << 20;

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// A file open for reading and writing that no name leads to: O_TMPFILE where the file system
// has it, else a listed temporary removed at once (a signal in between still removes it).
int unnamedFile(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These errors mean that O_TMPFILE is not supported here; after another failure, such as a
    // missing folder, the caller gets -1 and errno.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string pattern = folder + "/pcxtool-stdin-XXXXXX";
    const int named = createTemporary(pattern);
    if (named >= 0) removeTemporary(pattern);
    return named;
}

}  // namespace

SpooledInput::SpooledInput(int fd, uint64_t largest, std::string name)
    : fd_(fd), largest_(largest), name_(std::move(name)) {}

SpooledInput::~SpooledInput() {
    if (spilled_ >= 0) ::close(spilled_);
}

// Can only lower the bound; bytes already held beyond it are refused at the next readUpTo.
void SpooledInput::limitTo(uint64_t largest) { largest_ = std::min(largest_, largest); }

void SpooledInput::spill() {
    const std::string folder = temporaryFolder();
    spilled_ = unnamedFile(folder);
    if (spilled_ < 0)
        throw ToolError("cannot keep " + name_ + " in a temporary file in " + folder + ": " + std::strerror(errno));
    // spilled_ must be open by now, as keep writes to it, and the memory is freed only once its
    // bytes are written.
    keep(memory_.get(), static_cast<size_t>(size_));
    memory_.reset();
    block_.reset(new uint8_t[kReadBlock]);
}

void SpooledInput::keep(const uint8_t* bytes, size_t n) {
    // writeAll also fails when a write takes 0 bytes, which need not set errno, hence EIO as the
    // fallback.
    if (!writeAll(spilled_, bytes, n))
        throw ToolError("cannot keep " + name_ + " in a temporary file in " + temporaryFolder() + ": " +
                        std::strerror(errno ? errno : EIO));
}

// With largest_ 100 and end 500 it reads up to 101 bytes: an input of 100 ends first and passes, a
// longer one throws. At UINT64_MAX the extra byte would wrap to 0, so it is not added.
void SpooledInput::readUpTo(uint64_t end) {
    // One byte past the bound tells an input that is too long from one that just fits.
    end = std::min(end, largest_ < UINT64_MAX ? largest_ + 1 : largest_);
    while (!ended_ && size_ < end) {
        if (spilled_ < 0 && size_ == kHeldInMemory) spill();
        uint8_t* into;
        size_t room;
        if (spilled_ < 0) {
            // Allocated once, never zeroed: its pages take memory only as reads fill them.
            if (!memory_) memory_.reset(new uint8_t[kHeldInMemory]);
            into = memory_.get() + size_;
            room = static_cast<size_t>(kHeldInMemory - size_);
        } else {
            into = block_.get();
            room = kReadBlock;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>({room, kReadBlock, end - size_}));
        const ssize_t n = ::read(fd_, into, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError("cannot read " + name_ + ": " + std::strerror(errno));
        if (n == 0) {
            ended_ = true;
            break;
        }
        // copy uses positioned reads, so the file's write position stays at its end and each block
        // is appended.
        if (spilled_ >= 0) keep(into, static_cast<size_t>(n));
        size_ += static_cast<uint64_t>(n);
    }
    if (size_ > largest_)
        throw ToolError(name_ + " is longer than " + std::to_string(largest_) +
                        " bytes, the most pcxtool reads from it (give the file by name)");
}

int64_t SpooledInput::copy(uint8_t* into, size_t n, uint64_t at) const {
    if (at >= size_) return 0;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
    if (spilled_ >= 0) return readAt(spilled_, into, count, at);
    std::memcpy(into, memory_.get() + at, count);
    return static_cast<int64_t>(count);
}

// Empty once spilled. A span taken earlier dangles after a readUpTo that spills, since that frees
// the memory.
std::span<const uint8_t> SpooledInput::held() const {
    if (spilled_ >= 0 || !memory_) return {};
    return {memory_.get(), static_cast<size_t>(size_)};
}

}  // namespace pcxtool
