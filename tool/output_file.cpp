#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tool/picture.h"

namespace pcxtool {
namespace fs = std::filesystem;

namespace {

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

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

}  // namespace

unsigned creationMask() {
    static const unsigned mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return static_cast<unsigned>(m);
    }();
    return mask;
}

OutputFile::OutputFile(const std::string& path, bool force, const std::vector<std::string>& inputs) : path_(path) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        for (const std::string& in : inputs)
            if (in != "-" && fs::equivalent(path, in, ec)) throw ToolError("refusing to overwrite the input " + in);
        if (fs::is_directory(path, ec)) throw ToolError("cannot write " + path + ": it is a folder");
        if (!force) throw ToolError("output " + path + " exists (use --force to replace it)");
    }
    fs::path target(path);
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = ".";
    name.append(target.filename().string()).append(".pcxtool-XXXXXX");
    std::string pattern = (folder / name).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw ToolError(systemError(("cannot write " + path).c_str()));
    ::fchmod(fd, static_cast<mode_t>(0666 & ~creationMask()));
    ::close(fd);
    temp_ = pattern;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void OutputFile::append(const uint8_t* bytes, size_t n) {
    if (fd_ < 0) {
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd_ < 0) throw ToolError(systemError(("cannot write " + path_).c_str()));
    }
    if (!writeAll(fd_, bytes, n)) throw ToolError(systemError(("cannot write " + path_).c_str()));
}

void OutputFile::write(const std::vector<uint8_t>& bytes) {
    int fd = ::open(temp_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw ToolError(systemError(("cannot write " + path_).c_str()));
    bool ok = writeAll(fd, bytes.data(), bytes.size());
    int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        errno = saved ? saved : errno;
        throw ToolError(systemError(("cannot write " + path_).c_str()));
    }
}

void OutputFile::commit() {
    if (fd_ >= 0) {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw ToolError(systemError(("cannot write " + path_).c_str()));
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) throw ToolError(systemError(("cannot write " + path_).c_str()));
    committed_ = true;
}

InputBytes readInput(const std::string& path) {
    std::FILE* f = stdin;
    size_t expected = 0;
    if (path != "-") {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw ToolError(systemError("cannot read"));
        if (!S_ISREG(st.st_mode)) throw ToolError("cannot read: not a regular file");
        f = std::fopen(path.c_str(), "rb");
        if (!f) throw ToolError(systemError("cannot read"));
        expected = static_cast<size_t>(st.st_size);
    }
    // One read for a file of the size stat gave (one byte over, to see its end at once); a
    // stream, or a file that grew, doubles the buffer as it goes.
    InputBytes in;
    size_t capacity = expected + 1 < (size_t{1} << 16) ? size_t{1} << 16 : expected + 1;
    in.data.reset(new uint8_t[capacity]);
    for (;;) {
        size_t n = std::fread(in.data.get() + in.size, 1, capacity - in.size, f);
        in.size += n;
        if (in.size < capacity) break;
        std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity * 2]);
        std::memcpy(larger.get(), in.data.get(), in.size);
        in.data = std::move(larger);
        capacity *= 2;
    }
    bool failed = std::ferror(f) != 0;
    if (f != stdin) std::fclose(f);
    if (failed) throw ToolError("cannot read: read error");
    return in;
}

void writeStandardOutput(const std::vector<uint8_t>& bytes) { writeStandardOutput(bytes.data(), bytes.size()); }

void writeStandardOutput(const uint8_t* bytes, size_t n) {
    if (!writeAll(STDOUT_FILENO, bytes, n)) throw ToolError(systemError("cannot write standard output"));
}

}  // namespace pcxtool
