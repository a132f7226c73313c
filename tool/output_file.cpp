/*
 * Puts converted bytes on disk through a temporary file in the target's folder, or into an
 * existing device or FIFO directly, and sends bytes to standard output. The constructor settles
 * the target and creates the temporary file; append opens the output on first use and keeps the
 * descriptor for later parts; commit closes it and then renames. An object destroyed without a
 * successful commit removes its temporary file.
 */
#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tool/picture.h"
#include "tool/quoted_name.h"
#include "tool/temporaries.h"

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

constexpr int kLongestLinkChain = 40;  // as the kernel's own limit on nested links

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Where a chain of symbolic links ends: the path itself when it is no link.
std::string followLinks(const std::string& path) {
    fs::path at(path);
    for (int hops = 0; hops < kLongestLinkChain; hops++) {
        std::error_code ec;
        // A path that cannot be examined is not a link either, so a dangling link resolves to its
        // missing target.
        if (!fs::is_symlink(fs::symlink_status(at, ec))) return at.string();
        fs::path next = fs::read_symlink(at, ec);
        if (ec) throw ToolError("cannot follow the link " + quotedName(path) + ": " + ec.message());
        // A relative link counts from the folder holding it: /a/b pointing to c gives /a/c.
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw ToolError("cannot follow the link " + path + ": too many levels of links");
}

}  // namespace

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A short write continues with the remainder; a zero result counts as failure, which keeps
        // the loop from spinning.
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

int openForWriting(const std::string& path) {
    // Never O_CREAT: a temporary file removed meanwhile (by the signal thread, as the process
    // ends) must not be made again.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Only a non-empty regular file is truncated, since ftruncate fails on devices and FIFOs.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        // close may change errno, which the caller turns into its message.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

unsigned creationMask() {
    static const unsigned mask = [] {
        // umask can only be read by setting it, so the mask is briefly 0 for the whole process;
        // the static runs this once.
        mode_t m = ::umask(0);
        ::umask(m);
        return static_cast<unsigned>(m);
    }();
    return mask;
}

OutputFile::OutputFile(const std::string& path, bool force, const std::vector<std::string>& inputs)
    : path_(path), target_(path), force_(force) {
    std::error_code ec;
    struct stat link {};
    // lstat also finds a dangling link, which therefore needs force too.
    if (::lstat(path.c_str(), &link) == 0) {
        // Compares file identity, not spelling, and comes before the force test, so force cannot
        // override it.
        for (const std::string& in : inputs)
            if (in != "-" && fs::equivalent(path, in, ec)) throw ToolError("refusing to overwrite the input " + quotedName(in));
        if (fs::is_directory(path, ec)) throw ToolError("cannot write " + quotedName(path) + ": it is a folder");
        if (!force) throw ToolError("output " + quotedName(path) + " exists (use --force to replace it)");
        // Renaming onto a link would replace the link itself; resolving it first keeps the link.
        target_ = followLinks(path);
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode))) {
            inPlace_ = true;  // a device or FIFO takes the bytes as they come
            return;
        }
    }
    fs::path target(target_);
    // Staying in the target's folder lets the rename work within one file system; a bare out.png
    // gives ./.out.png.pcxtool-XXXXXX.
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = ".";
    name.append(target.filename().string()).append(".pcxtool-XXXXXX");
    std::string pattern = (folder / name).string();
    int fd = createTemporary(pattern);
    if (fd < 0) throw ToolError(systemError("cannot write " + quotedName(path)));
    ::fchmod(fd, static_cast<mode_t>(0666 & ~creationMask()));
    ::close(fd);
    temp_ = pattern;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) removeTemporary(temp_);
}

void OutputFile::append(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) {
        fd_ = openForWriting(writePath());
        if (fd_ < 0) throw ToolError(systemError("cannot write " + quotedName(path_)));
    }
    if (!writeAll(fd_, bytes, n)) throw ToolError(systemError("cannot write " + quotedName(path_)));
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        int fd = fd_;
        // Cleared first so that the destructor does not close the descriptor again if this close
        // fails.
        fd_ = -1;
        if (::close(fd) != 0) throw ToolError(systemError("cannot write " + quotedName(path_)));
    }
    if (inPlace_) {
        committed_ = true;
        return;
    }
    if (renameTemporary(temp_, target_, force_) != 0) {
        if (errno == EEXIST) throw ToolError("output " + quotedName(path_) + " exists (it appeared while converting; use --force to replace it)");
        throw ToolError(systemError("cannot write " + quotedName(path_)));
    }
    // Set only after the rename, so a throw above leaves the temporary file to the destructor.
    committed_ = true;
}

void writeStandardOutput(const std::vector<uint8_t>& bytes) { writeStandardOutput(bytes.data(), bytes.size()); }

void writeStandardOutput(const uint8_t* bytes, size_t n) {
    if (!writeAll(STDOUT_FILENO, bytes, n)) throw ToolError(systemError("cannot write standard output"));
}

}  // namespace pcxtool
