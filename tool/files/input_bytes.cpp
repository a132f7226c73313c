/*
 * Reads a whole file into one growing buffer and checks that its size held still meanwhile.
 * readInput opens the path and hands the descriptor to readOpenFile, which sizes the buffer from
 * fstat and fills it through readUntilEnd. The buffer's first size_ bytes are the content; the
 * rest up to capacity_ is unset.
 */
#include "tool/files/input_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tool/files/tool_error.h"

namespace pcxtool {
namespace {

// Both the most that one read asks for and the least that a full buffer grows by, unless the limit
// is nearer.
constexpr size_t kReadBlock = size_t{1} << 20;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

// The new block is left uninitialised and only the size_ bytes in use are copied; with none there
// may be no old block to copy from.
void InputBytes::reserve(size_t bytes) {
    if (bytes <= capacity_) return;
    std::unique_ptr<uint8_t[]> larger(new uint8_t[bytes]);
    if (size_) std::memcpy(larger.get(), data_.get(), size_);
    data_ = std::move(larger);
    capacity_ = bytes;
}

void InputBytes::readUntilEnd(int fd, uint64_t limit, const char* what) {
    while (size_ < limit) {
        // Capacity goes 1 MiB, 2 MiB, 4 MiB and so on, cut to the limit. As size_ is below the
        // limit, this always makes room, so want is never 0 and a read of 0 bytes means the end.
        if (size_ == capacity_)
            reserve(static_cast<size_t>(std::min<uint64_t>(limit, std::max(2 * capacity_, capacity_ + kReadBlock))));
        const size_t want = static_cast<size_t>(std::min<uint64_t>({kReadBlock, limit - size_, capacity_ - size_}));
        const ssize_t n = ::read(fd, data_.get() + size_, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError(systemError(what));
        if (n == 0) return;
        size_ += static_cast<size_t>(n);
    }
}

InputBytes readInput(const std::string& path, uint64_t largest) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(systemError("cannot read"));
    struct CloseOnReturn {
        int fd;
        ~CloseOnReturn() { ::close(fd); }
    } closing{fd};
    return readOpenFile(fd, largest);
}

InputBytes readOpenFile(int fd, uint64_t largest) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw ToolError(systemError("cannot read"));
    if (!S_ISREG(st.st_mode)) throw ToolError("cannot read: not a regular file");
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > largest)
        throw ToolError("the file is larger than " + std::to_string(largest) + " bytes, the most pcxtool reads");
    // Plain reads start at the descriptor's position, which earlier use may have moved.
    if (::lseek(fd, 0, SEEK_SET) != 0) throw ToolError(systemError("cannot read"));
    // One byte past the size tells a file that grew meanwhile.
    InputBytes in;
    in.reserve(static_cast<size_t>(size) + 1);
    in.readUntilEnd(fd, size + 1, "cannot read");
    // Catches both directions: a 100-byte file cut to 60 gives 60, and one that grew gives 101.
    if (in.size() != size) throw ToolError("the file changed while it was read");
    return in;
}

}  // namespace pcxtool
