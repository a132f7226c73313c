// Every temporary file pcxtool makes is listed here from the moment it exists until it is renamed
// into place or removed, so that a signal that would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, SIGPIPE, the real-time signals and every other whose default action ends it)
// removes them all before the process ends with status 128 + the signal's number.
#pragma once

#include <string>

namespace pcxtool {

// Blocks those signals in the calling thread (and so in every thread started after it) and starts
// the thread that waits for them. A signal that is ignored when the tool starts (nohup ignores
// SIGHUP, a shell ignores SIGINT for a background job) is left ignored. Call first in main, before
// any other thread starts.
void removeTemporariesOnSignal();

// mkstemp on pattern (which ends in XXXXXX and receives the name), listed at once; -1 and errno
// when it fails.
int createTemporary(std::string& pattern);
// Removes a listed temporary file and takes it off the list.
void removeTemporary(const std::string& path);
// Renames a listed temporary file to path and takes it off the list. With replace false the
// rename never replaces an existing path: it fails with EEXIST instead. Returns 0 or -1 and errno.
int renameTemporary(const std::string& temp, const std::string& path, bool replace);

}  // namespace pcxtool
