/*
 * Loops over pread, which leaves the descriptor's own position alone; an error part way gives -1,
 * even when some bytes were already read.
 */
#include "tool/files/read_at.h"

#include <unistd.h>

#include <cerrno>

namespace pcxtool {

int64_t readAt(int fd, uint8_t* into, size_t n, uint64_t offset) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, into + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(got);
}

}  // namespace pcxtool
