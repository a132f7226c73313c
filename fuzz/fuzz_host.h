// What the fuzz targets share: a host that drives the plug-in's operation table over streams
// whose read sizes the input chooses, rows allocated to exactly the size a host is told (with
// poisoned gaps between the rows of one call, so AddressSanitizer sees any overrun), and the
// invariant that every heap block is back once an instance is closed.
//
// The targets link the plug-in's and the stand-in's objects statically: clang's static sanitizer
// runtimes leave the sanitizer entry points undefined in a shared object, which the plug-in's
// -Wl,--no-undefined refuses, and a static link gives libFuzzer the coverage of every object.
#pragma once

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pcx/kernels.h"
#include "plugin/exports.h"
#include "instance/instance.h"
#include "standin/qivPltfm_control.h"

namespace fuzzhost {

// Stops the run with a message: libFuzzer takes the abort as a finding and keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}
inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Every block and lock the plug-in took must be back once its instances are closed.
inline void requireHeapEmpty(const char* when) {
    QivHeapStats stats;
    qivTestStats(&stats);
    if (stats.liveBlocks != 0 || stats.liveLocks != 0) {
        std::fprintf(stderr, "%u blocks, %u locks alive %s\n", stats.liveBlocks, stats.liveLocks, when);
        fail("heap blocks left behind");
    }
}

// Sizes a read may be cut to; 0 delivers what was asked. Chosen by input bytes, in turn.
constexpr int32_t kReadCuts[16] = {0, 1, 2, 3, 5, 64, 127, 128, 129, 767, 768, 769, 1000, 4095, 4097, 8191};

struct ReadPlan {
    uint8_t cuts[4] = {0, 0, 0, 0};  // indexes into kReadCuts, used in turn
    bool endWithMinusOne = false;    // a read with nothing left returns -1 instead of 0
    bool overclaim = false;          // a read claims more bytes than it delivered (a faulty host)
};

// The host's stream over bytes in memory. Seeks clamp to the data; writes append at the position.
struct Stream {
    HostStream ops;  // first: the plug-in sees this record
    std::vector<uint8_t> data;
    size_t pos = 0;
    ReadPlan plan;
    size_t readCalls = 0;

    Stream() : ops{&readThunk, &writeThunk, &seekThunk} {}
    explicit Stream(const uint8_t* bytes, size_t size, ReadPlan p) : Stream() {
        data.assign(bytes, bytes + size);
        plan = p;
    }
    HostStream* host() { return &ops; }

    static Stream* self(HostStream* s) { return reinterpret_cast<Stream*>(s); }

    static int32_t QIV_CALL readThunk(HostStream* s, void* buf, int32_t count) {
        Stream* st = self(s);
        int32_t cut = kReadCuts[st->plan.cuts[st->readCalls++ % 4] & 15];
        if (count <= 0) return 0;
        size_t left = st->data.size() - st->pos;
        if (left == 0) return st->plan.endWithMinusOne ? -1 : 0;
        size_t n = static_cast<size_t>(count);
        if (cut > 0 && n > static_cast<size_t>(cut)) n = static_cast<size_t>(cut);
        if (n > left) n = left;
        std::memcpy(buf, st->data.data() + st->pos, n);
        st->pos += n;
        if (st->plan.overclaim) return count + 17;
        return static_cast<int32_t>(n);
    }
    static int32_t QIV_CALL writeThunk(HostStream* s, const void* buf, int32_t count) {
        Stream* st = self(s);
        if (count < 0) fail("write of a negative count");
        size_t n = static_cast<size_t>(count);
        if (st->pos + n > st->data.size()) st->data.resize(st->pos + n);
        if (n != 0) std::memcpy(st->data.data() + st->pos, buf, n);
        st->pos += n;
        return count;
    }
    static int32_t QIV_CALL seekThunk(HostStream* s, int32_t offset, int32_t origin) {
        Stream* st = self(s);
        int64_t base = origin == SeekFromEnd ? static_cast<int64_t>(st->data.size()) : 0;
        int64_t to = base + offset;
        if (to < 0) to = 0;
        if (to > static_cast<int64_t>(st->data.size())) to = static_cast<int64_t>(st->data.size());
        st->pos = static_cast<size_t>(to);
        return static_cast<int32_t>(to);
    }
};

// The rows of one ReadLines or WriteLines call: count rows of rowBytes each, in one allocation of
// exactly what they span. With a `gap` of 1 or more, each row starts on an 8-byte boundary with at
// least that many poisoned bytes before the next, so AddressSanitizer can poison every gap byte:
// any byte written or read outside a row is a finding. A gap of 0 lays the rows end to end, as a
// host's whole picture does. A negative stride hands the plug-in the last row first.
class Rows {
public:
    Rows(uint32_t count, size_t rowBytes, size_t gap, bool upward)
        : count_(count), rowBytes_(rowBytes), stride_(gap == 0 ? rowBytes : (rowBytes + gap + 7) & ~size_t{7}),
          upward_(upward) {
        size_t span = count == 0 ? 0 : stride_ * (count - 1) + rowBytes;
        memory_ = static_cast<uint8_t*>(std::malloc(span == 0 ? 1 : span));
        if (memory_ == nullptr) fail("out of memory for rows");
        std::memset(memory_, 0xA5, span);
        for (uint32_t r = 0; r + 1 < count; r++)
            ASAN_POISON_MEMORY_REGION(memory_ + r * stride_ + rowBytes, stride_ - rowBytes);
    }
    ~Rows() {
        for (uint32_t r = 0; r + 1 < count_; r++)
            ASAN_UNPOISON_MEMORY_REGION(memory_ + r * stride_ + rowBytes_, stride_ - rowBytes_);
        std::free(memory_);
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // Row k in the order the plug-in takes them.
    uint8_t* row(uint32_t k) { return memory_ + (upward_ ? count_ - 1 - k : k) * stride_; }
    uint8_t* first() { return count_ == 0 ? memory_ : row(0); }
    int32_t stride() const { return upward_ ? -static_cast<int32_t>(stride_) : static_cast<int32_t>(stride_); }

private:
    uint32_t count_;
    size_t rowBytes_;
    size_t stride_;
    bool upward_;
    uint8_t* memory_ = nullptr;
};

inline const PlugOps* ops(PlugStruct* instance) { return plugOps(instance); }

// One of the tables of hot loops this processor runs (the portable one first), by input choice.
inline const pcx::Kernels& kernelsByChoice(uint8_t choice) {
    const pcx::Kernels* tables[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    return *tables[choice % n];
}

// An instance takes the fastest table when it is created; the targets run every table the
// processor has, so the portable loops are fuzzed beside the vector ones.
inline void useKernels(PlugStruct* instance, uint8_t choice) { instance->kernels = &kernelsByChoice(choice); }

}  // namespace fuzzhost
