// The CRC-32 of PNG chunks, and a check of the critical chunks' CRCs over a file's bytes in order.
// The tool reads PNGs with libspng set to leave those CRCs to it: they are computed here with
// carry-less multiplies where the processor has them, several times faster than zlib's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pcxtool {

inline constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk's length and CRC fields.
inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// The CRC-32 of PNG and zlib (reflected 0x04C11DB7, inverted before and after): `crc` is the
// value of the bytes before, 0 for none.
uint32_t pngCrc32(uint32_t crc, const uint8_t* bytes, size_t n);

// Fed a PNG's bytes from its signature on, in any pieces, it checks the CRC of each critical
// chunk (IHDR, PLTE, IDAT, IEND and any other whose type starts with a capital) up to the first
// chunk after the image data; ancillary chunks are left to libspng, which drops a damaged one.
class CriticalChunkCheck {
public:
    // False once a critical chunk's CRC has not matched.
    bool feed(const uint8_t* bytes, size_t n);
    bool feed(std::span<const uint8_t> bytes) { return feed(bytes.data(), bytes.size()); }
    bool failed() const { return failed_; }
    // The bytes still to come of the chunk in progress, its CRC included, while it is one the
    // check reads (0 between chunks and once the image data is past).
    uint64_t restOfChunk() const;
    // Whether the chunk after the image data has been reached (the check reads no further).
    bool pastImageData() const { return part_ == Part::Done; }
    // The IDAT data fed so far: how many bytes, and the last four as a big-endian number (where
    // a zlib stream that ends with the image data keeps its Adler-32).
    uint64_t imageDataBytes() const { return imageDataBytes_; }
    uint32_t imageDataTail() const { return bigEndian32(tail_); }

private:
    void keepTail(const uint8_t* p, size_t n);

    enum class Part : uint8_t { Signature, Frame, Data, Crc, Done };
    Part part_ = Part::Signature;
    uint32_t have_ = 0;  // bytes of the signature, frame or CRC so far
    uint8_t frame_[8] = {};
    uint8_t storedCrc_[4] = {};
    uint64_t dataLeft_ = 0, imageDataBytes_ = 0;
    uint8_t tail_[4] = {};
    uint32_t crc_ = 0;
    bool critical_ = false, idat_ = false, sawIdat_ = false, failed_ = false;
};

}  // namespace pcxtool
