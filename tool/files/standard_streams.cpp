#include "tool/files/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pcxtool {

void reopenClosedStandardStreams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is the closed one, as every lower one is open.
        const int opened = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
        if (opened != fd && opened >= 0) ::close(opened);
    }
}

namespace {
int firstFlushError = 0;  // errno of the first flush of standard output that failed
}  // namespace

void flushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0 && firstFlushError == 0) firstFlushError = errno;
}

int statusAfterFlushingStandardOutput(int status) {
    flushStandardOutput();
    if (!std::ferror(stdout)) return status;
    const int reason = firstFlushError;
    std::fprintf(stderr, "pcxtool: write error%s%s\n", reason ? ": " : "", reason ? std::strerror(reason) : "");
    return status == 0 ? 1 : status;
}

}  // namespace pcxtool
