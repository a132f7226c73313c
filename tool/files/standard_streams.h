// Standard output checked as coreutils check it: output lost to a full disk or a closed
// descriptor is an error at exit, not a silent success.
#pragma once

namespace pcxtool {

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, in the mode opposite to its
// use (standard output read-only), so that no file the tool opens later takes the number and
// every read or write of a closed stream fails with EBADF.
void reopenClosedStandardStreams();

// Flushes standard output, remembering why it failed for the check at exit (a failed flush
// drops the bytes, so the next one succeeds and would not tell).
void flushStandardOutput();

// Flushes standard output. When any of it could not be written, prints "pcxtool: write error:
// REASON" on standard error and returns 1 in place of a status of 0; else returns `status`.
int statusAfterFlushingStandardOutput(int status);

}  // namespace pcxtool
