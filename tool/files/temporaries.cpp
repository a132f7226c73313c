#include "tool/files/temporaries.h"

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

// The signals whose default action ends the process and that a process may catch, but for those
// that report a fault of the tool's own (SIGSEGV, SIGBUS, SIGILL, SIGFPE): were they blocked, the
// kernel would end the process at a fault without any handler, the sanitizers' included. SIGPIPE
// and SIGXFSZ raised by a write go to the writing thread, where, blocked, they stay pending and the
// write fails instead (EPIPE, EFBIG), which removes that file's temporary as any error does; sent
// by another process, they reach the waiting thread like the others. abort() unblocks SIGABRT in
// its own thread, so it still ends the process as it is meant to.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGTRAP, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
    SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Only a signal still at its default action is taken over: one ignored when the tool started
// (nohup's SIGHUP, SIGINT in a shell's background job) stays ignored, and a handler that a
// runtime installed before main (a sanitizer's) stays in place.
bool atDefaultAction(int sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) return false;
    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}

sigset_t cleanupSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kEndingSignals)
        if (atDefaultAction(sig)) sigaddset(&set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        if (atDefaultAction(sig)) sigaddset(&set, sig);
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
    if (::sigisemptyset(&set) == 1) return;  // every one ignored: nothing to wait for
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
        for (int sig = 1; sig < NSIG; sig++)
            if (sigismember(&set, sig) == 1) ::sigaction(sig, &action, nullptr);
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
