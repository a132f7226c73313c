#include "tool/output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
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

InputBytes::~InputBytes() {
    if (mapped_) ::munmap(const_cast<uint8_t*>(data_), mapped_);
}

InputBytes::InputBytes(InputBytes&& other) noexcept
    : read_(std::move(other.read_)), data_(other.data_), size_(other.size_), mapped_(other.mapped_) {
    other.data_ = nullptr;
    other.size_ = other.mapped_ = 0;
}

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
    if (this != &other) {
        InputBytes released(std::move(*this));
        read_ = std::move(other.read_);
        data_ = other.data_;
        size_ = other.size_;
        mapped_ = other.mapped_;
        other.data_ = nullptr;
        other.size_ = other.mapped_ = 0;
    }
    return *this;
}

InputBytes readInput(const std::string& path) {
    InputBytes in;
    if (path != "-") {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw ToolError(systemError("cannot read"));
        if (!S_ISREG(st.st_mode)) throw ToolError("cannot read: not a regular file");
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw ToolError(systemError("cannot read"));
        if (::fstat(fd, &st) != 0) {
            int saved = errno;
            ::close(fd);
            errno = saved;
            throw ToolError(systemError("cannot read"));
        }
        in.size_ = static_cast<size_t>(st.st_size);
        if (in.size_ > 0) {
            // Mapped, not copied: the pages come straight from the file cache.
            void* at = ::mmap(nullptr, in.size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
            int saved = errno;
            ::close(fd);
            if (at == MAP_FAILED) {
                errno = saved;
                throw ToolError(systemError("cannot read"));
            }
            in.data_ = static_cast<const uint8_t*>(at);
            in.mapped_ = in.size_;
        } else {
            ::close(fd);
        }
        return in;
    }
    // A stream of unknown length: read in one go, doubling the buffer as it fills.
    size_t capacity = size_t{1} << 20;
    in.read_.reset(new uint8_t[capacity]);
    for (;;) {
        size_t n = std::fread(in.read_.get() + in.size_, 1, capacity - in.size_, stdin);
        in.size_ += n;
        if (in.size_ < capacity) break;
        std::unique_ptr<uint8_t[]> larger(new uint8_t[capacity * 2]);
        std::memcpy(larger.get(), in.read_.get(), in.size_);
        in.read_ = std::move(larger);
        capacity *= 2;
    }
    if (std::ferror(stdin)) throw ToolError("cannot read standard input");
    in.data_ = in.read_.get();
    return in;
}

void writeStandardOutput(const std::vector<uint8_t>& bytes) { writeStandardOutput(bytes.data(), bytes.size()); }

void writeStandardOutput(const uint8_t* bytes, size_t n) {
    if (!writeAll(STDOUT_FILENO, bytes, n)) throw ToolError(systemError("cannot write standard output"));
}

}  // namespace pcxtool
