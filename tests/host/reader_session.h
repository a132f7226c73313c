// What the reader tests share: one reading instance over a (possibly faulty) memory stream, rows
// read into sentinel-filled buffers so a test sees exactly which bytes the plug-in wrote, and the
// test's own bit-plane packer and run coder, written from the file layout rather than from the
// reader, so expectations never come from the code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testhost/testhost.h"
#include "tests/support/pcx_builder.h"

namespace readertest {

using testsupport::Bytes;

// One reading instance. Closes itself; a test may close early with close().
class Session {
public:
    explicit Session(Bytes file, testhost::FaultPlan plan = {})
        : lib(testhost::sharedLibrary()), stream(std::move(file), plan) {
        instance = lib.getPlugStruct(stream.host(), 0, FormatIdPcx);
        ops = instance ? plugOps(instance) : nullptr;
        testhost::fillSentinel(info);
        testhost::fillSentinel(desc);
    }
    ~Session() { close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int32_t open(ImageInfo& info) {
        info.structSize = sizeof(ImageInfo);
        return ops->openRead(instance, &info);
    }
    int32_t describe(ImageDesc& desc) { return ops->getImageDesc(instance, &desc); }
    // Opens and describes; false (with a test failure) when either refuses.
    bool start() {
        if (!instance) {
            ADD_FAILURE() << "the plug-in refused to create a reading instance";
            return false;
        }
        if (open(info) != 1 || describe(desc) != 1) {
            ADD_FAILURE() << "OpenRead or GetImageDesc refused the file";
            return false;
        }
        return true;
    }
    uint32_t readLines(uint32_t count, uint8_t* first, int32_t stride) {
        uint8_t* row = first;
        return ops->readLines(instance, count, &row, stride);
    }
    void close() {
        if (instance) ops->close(instance);
        instance = nullptr;
    }

    testhost::Library& lib;
    testhost::FaultyStream stream;
    PlugStruct* instance = nullptr;
    const PlugOps* ops = nullptr;
    ImageInfo info;  // as the host's records start: bytes the plug-in never wrote are 0xA5
    ImageDesc desc;
};

constexpr uint8_t kUntouched = 0xA5;

// Rows as read: `count` rows of `rowBytes` bytes each, pre-filled with kUntouched, read in the
// batches given (the last batch size repeats until count rows were asked for).
struct ReadResult {
    std::vector<uint8_t> rows;
    uint32_t returned = 0;  // ReadLines results, summed
};
inline ReadResult readRows(Session& s, uint32_t count, size_t rowBytes, const std::vector<uint32_t>& batches = {}) {
    ReadResult r;
    r.rows.assign(rowBytes * count, kUntouched);
    size_t next = 0;
    for (uint32_t y = 0; y < count;) {
        uint32_t n = batches.empty() ? count : batches[std::min(next, batches.size() - 1)];
        next++;
        n = std::min(n, count - y);
        r.returned += s.readLines(n, r.rows.data() + y * rowBytes, static_cast<int32_t>(rowBytes));
        y += n;
    }
    return r;
}

// A picture of palette indices (or, for true colour, red, green, blue per pixel).
struct Picture {
    uint32_t width = 0, height = 0, channels = 1;
    std::vector<uint8_t> values;  // height x width x channels
    uint8_t at(uint32_t x, uint32_t y, uint32_t c = 0) const { return values[(size_t{y} * width + x) * channels + c]; }
};

// Deterministic noise: every value below 2^bits, with some runs so the coder has runs to make.
inline Picture makePicture(uint32_t width, uint32_t height, uint32_t bits, uint32_t channels, uint32_t seed) {
    Picture p{width, height, channels, {}};
    p.values.resize(size_t{width} * height * channels);
    uint32_t state = seed * 2654435761u + 1;
    uint32_t mask = bits >= 8 ? 0xFF : (1u << bits) - 1;
    uint8_t last = 0;
    for (auto& v : p.values) {
        state = state * 1103515245u + 12345u;
        if ((state >> 28) < 5) {
            v = last;  // a run now and then
        } else {
            v = static_cast<uint8_t>((state >> 16) & mask);
            last = v;
        }
    }
    return p;
}

// Scanlines of the general bit-plane layout: plane k holds bits k*b .. k*b+b-1 of each pixel's
// index, pixels packed most significant first, planes one after another, bytesPerLine each
// (pixels that do not fit are left out). For 8 bits x 3 planes, plane k is channel k (red,
// green, blue) of each pixel.
inline Bytes planeScanlines(const Picture& p, uint32_t bits, uint32_t planes, uint32_t bytesPerLine) {
    Bytes out;
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t k = 0; k < planes; k++) {
            Bytes plane(bytesPerLine, 0);
            for (uint32_t x = 0; x < p.width; x++) {
                uint32_t value = p.channels == 3 ? p.at(x, y, k) : (p.at(x, y) >> (k * bits)) & ((1u << bits) - 1);
                uint64_t bit = uint64_t{x} * bits;
                if (bit / 8 >= bytesPerLine) break;
                plane[bit / 8] |= static_cast<uint8_t>(value << (8 - bits - bit % 8));
            }
            out.insert(out.end(), plane.begin(), plane.end());
        }
    }
    return out;
}

// Run-length codes the whole data as one sequence (runs may cross planes and scanlines; the
// caller codes one scanline at a time when it must not), runs of at most 63.
inline Bytes codeRuns(const Bytes& data) {
    Bytes out;
    for (size_t i = 0; i < data.size();) {
        size_t n = 1;
        while (n < 63 && i + n < data.size() && data[i + n] == data[i]) n++;
        if (n > 1 || data[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | n));
        out.push_back(data[i]);
        i += n;
    }
    return out;
}
inline Bytes codeRunsPerLine(const Bytes& scanlines, size_t lineBytes) {
    Bytes out;
    for (size_t at = 0; lineBytes > 0 && at < scanlines.size(); at += lineBytes) {
        Bytes line(scanlines.begin() + static_cast<long>(at), scanlines.begin() + static_cast<long>(at + lineBytes));
        Bytes coded = codeRuns(line);
        out.insert(out.end(), coded.begin(), coded.end());
    }
    return out;
}

inline Bytes slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return Bytes(v.begin() + static_cast<long>(at), v.begin() + static_cast<long>(at + n));
}

}  // namespace readertest
