#include "tool/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tool/files/quoted_name.h"
#include "tool/files/temporaries.h"
#include "tool/files/tool_error.h"

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

constexpr int kLongestLinkChain = 40;  // as the kernel's own limit on nested links

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A link in a sticky folder that anyone may write (as the system's temporary folder) that belongs
// to neither the caller nor the folder's owner may have been put there by any user to lead
// elsewhere: the kernel refuses to follow such a link (fs.protected_symlinks), and since the tool
// resolves the links of its output itself, it applies the same rule at every link it follows.
void refuseOthersLinkInSharedFolder(const fs::path& link, const struct stat& linkStat) {
    if (linkStat.st_uid == ::geteuid()) return;
    const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
    struct stat folderStat {};
    if (::stat(folder.c_str(), &folderStat) != 0)
        throw ToolError(systemError("cannot follow the link " + quotedName(link.string())));
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((folderStat.st_mode & kShared) != kShared || folderStat.st_uid == linkStat.st_uid) return;
    throw ToolError("not following the link " + quotedName(link.string()) +
                    ": it belongs to another user, in a sticky folder that anyone may write");
}

// Where a chain of symbolic links ends: the path itself when it is no link. Refuses a chain that
// leads nowhere, as cp does: the file it would make is one the caller never named.
std::string followLinks(const std::string& path) {
    fs::path at(path);
    for (int hops = 0; hops < kLongestLinkChain; hops++) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT && hops > 0) throw ToolError("not writing through dangling symlink " + quotedName(path));
            throw ToolError(systemError("cannot follow the link " + quotedName(path)));
        }
        if (!S_ISLNK(st.st_mode)) return at.string();
        refuseOthersLinkInSharedFolder(at, st);
        std::error_code ec;
        fs::path next = fs::read_symlink(at, ec);
        if (ec) throw ToolError("cannot follow the link " + quotedName(path) + ": " + ec.message());
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    throw ToolError("cannot follow the link " + quotedName(path) + ": too many levels of links");
}

// The temporary's name in folder: ".NAME.pcxtool-XXXXXX", or ".pcxtool-XXXXXX" where the long
// form would pass the longest name the folder's file system takes.
std::string temporaryPattern(const fs::path& folder, const std::string& name) {
    constexpr const char* kMark = ".pcxtool-XXXXXX";
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    const size_t longForm = 1 + name.size() + std::strlen(kMark);
    return (folder / (longForm <= static_cast<size_t>(longest) ? "." + name + kMark : std::string(kMark))).string();
}

// What a replaced file keeps, as cp keeps it by writing in place: its owner and group where the
// caller may give them (root, or a group the caller is in), and its mode. The set-user-ID and
// set-group-ID bits are kept only with the owner or group they belong to.
void keepOwnerAndMode(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    mode_t mode = old.st_mode & 07777;
    struct stat now {};
    if (::fstat(fd, &now) != 0) now.st_uid = now.st_gid = static_cast<unsigned>(-1);
    if (now.st_uid != old.st_uid) mode &= ~static_cast<mode_t>(S_ISUID);
    if (now.st_gid != old.st_gid) mode &= ~static_cast<mode_t>(S_ISGID);
    (void)::fchmod(fd, mode);
}

}  // namespace

bool writeAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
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
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

unsigned creationMask() {
    static const unsigned mask = [] {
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
    if (::lstat(path.c_str(), &link) == 0) {
        for (const std::string& in : inputs)
            if (in != "-" && fs::equivalent(path, in, ec)) throw ToolError("refusing to overwrite the input " + quotedName(in));
        if (fs::is_directory(path, ec)) throw ToolError("cannot write " + quotedName(path) + ": it is a folder");
        if (!force) throw ToolError("output " + quotedName(path) + " exists (use --force to replace it)");
        target_ = followLinks(path);
        struct stat st {};
        if (::lstat(target_.c_str(), &st) == 0) {
            if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
                inPlace_ = true;  // a device or FIFO takes the bytes as they come
                return;
            }
            if (S_ISREG(st.st_mode)) replaced_ = st;
        }
    }
    fs::path target(target_);
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = temporaryPattern(folder, target.filename().string());
    tempFd_ = createTemporary(pattern);
    if (tempFd_ < 0) throw ToolError(systemError("cannot write " + quotedName(path)));
    temp_ = pattern;
    ::fchmod(tempFd_, static_cast<mode_t>(0666 & ~creationMask()));
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (tempFd_ >= 0) ::close(tempFd_);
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
        fd_ = -1;
        if (::close(fd) != 0) throw ToolError(systemError("cannot write " + quotedName(path_)));
    }
    if (inPlace_) {
        committed_ = true;
        return;
    }
    // Given only now: a mode without write permission, or another owner, would keep the
    // conversion itself from writing the temporary.
    if (replaced_) keepOwnerAndMode(tempFd_, *replaced_);
    ::close(tempFd_);
    tempFd_ = -1;
    if (renameTemporary(temp_, target_, force_) != 0) {
        if (errno == EEXIST) throw ToolError("output " + quotedName(path_) + " exists (it appeared while converting; use --force to replace it)");
        throw ToolError(systemError("cannot write " + quotedName(path_)));
    }
    committed_ = true;
}

void writeStandardOutput(const std::vector<uint8_t>& bytes) { writeStandardOutput(bytes.data(), bytes.size()); }

void writeStandardOutput(const uint8_t* bytes, size_t n) {
    if (!writeAll(STDOUT_FILENO, bytes, n)) throw ToolError(systemError("cannot write standard output"));
}

}  // namespace pcxtool
