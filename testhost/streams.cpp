// Host streams over memory and files, and the faulty stream that tests use to starve the reader.
#include <algorithm>
#include <cstring>
#include <limits>

#include "testhost/testhost.h"

namespace testhost {

// ---- MemoryStream ----------------------------------------------------------------------------

MemoryStream::MemoryStream() : ops_{{&readThunk, &writeThunk, &seekThunk}, this} {}

MemoryStream::MemoryStream(std::vector<uint8_t> bytes)
    : ops_{{&readThunk, &writeThunk, &seekThunk}, this}, data_(std::move(bytes)) {}

// The first test also keeps the subtraction below from wrapping when the position is at or past
// the end, which can happen if a caller shrinks data(). With 10 bytes and position 8, a request
// for 5 copies 2.
int32_t MemoryStream::readPlain(void* buf, int32_t count) {
    if (count <= 0 || pos_ >= data_.size()) return 0;
    size_t n = std::min(static_cast<size_t>(count), data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<int32_t>(n);
}

int32_t MemoryStream::onWrite(const void* buf, int32_t count) {
    if (count <= 0) return 0;
    size_t n = static_cast<size_t>(count);
    // Grows only when the write passes the end: 10 bytes, position 8 and a count of 5 give 13
    // bytes. A write that ends earlier overwrites in place and keeps the tail.
    if (pos_ + n > data_.size()) data_.resize(pos_ + n);
    std::memcpy(data_.data() + pos_, buf, n);
    pos_ += n;
    return count;
}

int32_t seekWithin(size_t size, size_t& pos, int32_t offset, int32_t origin) {
    // An origin that is neither end nor start counts from the current position.
    const int64_t base = origin == SeekFromEnd ? static_cast<int64_t>(size)
                         : origin == SeekFromStart ? 0
                                                   : static_cast<int64_t>(pos);
    // The sum is taken in 64 bits so that a large offset cannot overflow before the clamp.
    const int64_t target = base + offset;
    const int64_t clamped = std::clamp<int64_t>(target, 0, static_cast<int64_t>(size));
    // The position moves even when the result is -1. With size 100, an offset of 10 from the end
    // leaves pos at 100 and returns -1.
    pos = static_cast<size_t>(clamped);
    if (clamped != target) return -1;
    return clamped > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(clamped);
}

int32_t MemoryStream::onSeek(int32_t offset, int32_t origin) { return seekWithin(data_.size(), pos_, offset, origin); }

// The HostStream is the first member of Bridge, so its address is also the Bridge's address, and
// self leads back to the object. The virtual call then reaches a derived class's faults.
int32_t QIV_CALL MemoryStream::readThunk(HostStream* s, void* buf, int32_t count) {
    return reinterpret_cast<Bridge*>(s)->self->onRead(buf, count);
}
int32_t QIV_CALL MemoryStream::writeThunk(HostStream* s, const void* buf, int32_t count) {
    return reinterpret_cast<Bridge*>(s)->self->onWrite(buf, count);
}
int32_t QIV_CALL MemoryStream::seekThunk(HostStream* s, int32_t offset, int32_t origin) {
    return reinterpret_cast<Bridge*>(s)->self->onSeek(offset, origin);
}

// ---- FaultyStream ----------------------------------------------------------------------------

FaultyStream::FaultyStream(std::vector<uint8_t> bytes, FaultPlan plan)
    : MemoryStream(std::move(bytes)), plan_(plan) {}

int32_t FaultyStream::onRead(void* buf, int32_t count) {
    // Tested before this read can set the flag, so the read that first finds nothing is not
    // counted. Nothing clears the flag, not even a seek back.
    if (ended_) readsAfterEnd_++;
    int32_t ask = count;
    if (plan_.maxBytesPerRead > 0) ask = std::min(ask, plan_.maxBytesPerRead);
    // The limit counts bytes handed out over the stream's life, not the position, so seeking back
    // does not renew it. With a limit of 10 and 8 delivered, a request for 5 becomes 2.
    if (plan_.endAfterBytes >= 0) ask = static_cast<int32_t>(std::min<int64_t>(ask, plan_.endAfterBytes - delivered_));
    int32_t got = ask > 0 ? readPlain(buf, ask) : 0;
    delivered_ += got;
    int32_t result = got;
    if (got == 0 && count > 0) {
        ended_ = true;
        result = plan_.resultAtEnd;
    } else if (plan_.overclaimBy > 0) {
        // Only got bytes were written to the buffer: 3 delivered with an overclaim of 2 reports 5.
        result = got + plan_.overclaimBy;
    }
    calls_.push_back({StreamCall::Read, count, 0, result});
    return result;
}

int32_t FaultyStream::onWrite(const void* buf, int32_t count) {
    // A dropped write leaves both the data and the position as they were.
    int32_t result = plan_.dropWrites ? count : MemoryStream::onWrite(buf, count);
    // The value 1 means no override; any other value replaces the result after the bytes were kept
    // or dropped.
    if (plan_.writeResult != 1) result = plan_.writeResult;
    calls_.push_back({StreamCall::Write, count, 0, result});
    return result;
}

int32_t FaultyStream::onSeek(int32_t offset, int32_t origin) {
    int32_t result = MemoryStream::onSeek(offset, origin);
    calls_.push_back({StreamCall::Seek, offset, origin, result});
    return result;
}

// ---- FileStream ------------------------------------------------------------------------------

FileStream::FileStream(const std::string& path, const char* mode)
    : ops_{{&readThunk, &writeThunk, &seekThunk}, this}, file_(std::fopen(path.c_str(), mode)) {}

// The result is lost here, so a writer that needs to know whether its data was stored calls
// finish() itself.
FileStream::~FileStream() { finish(); }

bool FileStream::finish() {
    if (!file_) return false;
    // fclose flushes what stdio still buffers, so a full disk may show up only here. A second call
    // finds no file and returns false.
    bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !writeFailed_;
}

int32_t QIV_CALL FileStream::readThunk(HostStream* s, void* buf, int32_t count) {
    FileStream* self = reinterpret_cast<Bridge*>(s)->self;
    if (!self->file_ || count <= 0) return 0;
    return static_cast<int32_t>(std::fread(buf, 1, static_cast<size_t>(count), self->file_));
}

int32_t QIV_CALL FileStream::writeThunk(HostStream* s, const void* buf, int32_t count) {
    FileStream* self = reinterpret_cast<Bridge*>(s)->self;
    if (!self->file_ || count <= 0) return 0;
    size_t n = std::fwrite(buf, 1, static_cast<size_t>(count), self->file_);
    // Remembered so that finish() reports a short write even if the caller ignored the count.
    if (n != static_cast<size_t>(count)) self->writeFailed_ = true;
    return static_cast<int32_t>(n);
}

int32_t QIV_CALL FileStream::seekThunk(HostStream* s, int32_t offset, int32_t origin) {
    FileStream* self = reinterpret_cast<Bridge*>(s)->self;
    if (!self->file_) return -1;
    // Taken before the jump to the end that measures the size, which would otherwise lose the
    // current position.
    long here = std::ftell(self->file_);
    if (std::fseek(self->file_, 0, SEEK_END) != 0) return -1;
    long size = std::ftell(self->file_);
    int64_t base = origin == SeekFromEnd ? size : origin == SeekFromStart ? 0 : here;
    int64_t target = base + offset;
    int64_t clamped = std::clamp<int64_t>(target, 0, size);
    // Also undoes the jump to the end, and so runs before the range check. As in seekWithin, a
    // clamped seek moves the file and still returns -1.
    std::fseek(self->file_, static_cast<long>(clamped), SEEK_SET);
    if (clamped != target || clamped > std::numeric_limits<int32_t>::max()) return -1;
    return static_cast<int32_t>(clamped);
}

}  // namespace testhost
