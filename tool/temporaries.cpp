#include "tool/temporaries.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace pcxtool {
namespace {

constexpr int kExitOnSignalBase = 128;

// The list and its lock. Creating, renaming and removing hold the lock, so the signal thread sees
// each file either listed or gone, never made but not yet listed.
struct Temporaries {
    std::mutex lock;
    std::set<std::string> paths;
};

Temporaries& temporaries() {
    static Temporaries t;
    return t;
}

void unlinkAllListed() {
    for (const std::string& path : temporaries().paths) ::unlink(path.c_str());
}

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

[[noreturn]] void endOnSignal(int sig) {
    // The lock is taken and never given back: no thread makes another temporary file before the
    // process ends.
    temporaries().lock.lock();
    unlinkAllListed();
    ::_exit(kExitOnSignalBase + sig);
}

// Used only when the waiting thread could not be started: removes what is listed without the
// lock, which at worst misses a file being listed at that moment.
void onSignalWithoutThread(int sig) {
    unlinkAllListed();
    ::_exit(kExitOnSignalBase + sig);
}

}  // namespace

void removeTemporariesOnSignal() {
    temporaries();  // constructed before any thread can ask for it
    sigset_t set = cleanupSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set] {
            int sig = 0;
            while (::sigwait(&set, &sig) != 0) {
            }
            endOnSignal(sig);
        }).detach();
    } catch (const std::exception&) {
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        struct sigaction action {};
        action.sa_handler = &onSignalWithoutThread;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
    }
}

int createTemporary(std::string& pattern) {
    std::lock_guard<std::mutex> hold(temporaries().lock);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) {
        try {
            temporaries().paths.insert(pattern);
        } catch (...) {
            ::close(fd);
            ::unlink(pattern.c_str());
            errno = ENOMEM;
            return -1;
        }
    }
    return fd;
}

void removeTemporary(const std::string& path) {
    std::lock_guard<std::mutex> hold(temporaries().lock);
    ::unlink(path.c_str());
    temporaries().paths.erase(path);
}

int renameTemporary(const std::string& temp, const std::string& path, bool replace) {
    std::lock_guard<std::mutex> hold(temporaries().lock);
    int rc;
    if (replace) {
        rc = ::rename(temp.c_str(), path.c_str());
    } else {
        rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link is made only where the name is free.
            rc = ::link(temp.c_str(), path.c_str());
            if (rc == 0) ::unlink(temp.c_str());
        }
    }
    if (rc == 0) temporaries().paths.erase(temp);
    return rc;
}

}  // namespace pcxtool
