// Inputs the fuzz targets found faults with (kept whole in fuzz/crashers/), reduced to the plane
// or code bytes that show the fault, run through every table of hot loops this processor has.
// Each row names the fault it caught.
#include <gtest/gtest.h>

#include <vector>

#include "pcx/kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t v, size_t n) { return Bytes(n, v); }
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FuzzFinds, PlanesEncodeAlikeInEveryTable) {
    struct Row {
        const char* fault;
        Bytes plane;
    } rows[] = {
        // The vector encoder took the trailing-zero count of 0 (undefined) when a whole 64-byte
        // window equalled its next byte.
        {"window of equal bytes at the plane's start", repeat(0xE4, 130)},
        {"window of equal bytes after a literal", join({0x13}, repeat(0xE4, 129))},
        {"window of equal low bytes", repeat(0x00, 65)},
    };
    const pcx::Kernels* tables[8];
    size_t count = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    const pcx::Kernels& simple = pcx::simpleKernels();
    for (const Row& r : rows) {
        Bytes want(pcx::encodedPlaneBound(r.plane.size()));
        want.resize(simple.encodePlane(r.plane.data(), r.plane.size(), want.data()));
        for (size_t t = 0; t < count; t++) {
            SCOPED_TRACE(std::string(r.fault) + ", table " + tables[t]->name);
            Bytes got(pcx::encodedPlaneBound(r.plane.size()));
            got.resize(tables[t]->encodePlane(r.plane.data(), r.plane.size(), got.data()));
            EXPECT_EQ(got, want);
            Bytes back(r.plane.size());
            pcx::ExpandState state;
            tables[t]->expandCodes(back.data(), static_cast<uint32_t>(back.size()), state, got.data(), got.size());
            EXPECT_EQ(back, r.plane);
        }
    }
}

TEST(FuzzFinds, CodesExpandAlikeInEveryTable) {
    struct Row {
        const char* fault;
        Bytes codes;  // one block of input, in an allocation of exactly its size
        uint32_t lineLen;
    } rows[] = {
        // A count pair ending one byte into the window's last 16 bytes left the vector
        // expander's next literal copy reading a byte past a block of exactly 64 bytes.
        {"count pair at bytes 47 and 48 of a 64-byte block",
         join(join(repeat(0x01, 47), {0xC2, 0x05}), repeat(0x01, 15)), 4000},
        {"count pair at bytes 46 and 47 of a 64-byte block",
         join(join(repeat(0x01, 46), {0xC2, 0x05}), repeat(0x01, 16)), 4000},
        {"count byte as the last byte of a 64-byte block", join(repeat(0x01, 63), {0xC3}), 4000},
    };
    const pcx::Kernels* tables[8];
    size_t count = pcx::usableKernels(pcx::detectCpuFeatures(), tables, 8);
    const pcx::Kernels& simple = pcx::simpleKernels();
    for (const Row& r : rows) {
        Bytes want(r.lineLen, 0xEE);
        pcx::ExpandState wantState;
        size_t wantTaken = simple.expandCodes(want.data(), r.lineLen, wantState, r.codes.data(), r.codes.size());
        for (size_t t = 0; t < count; t++) {
            SCOPED_TRACE(std::string(r.fault) + ", table " + tables[t]->name);
            Bytes codes = r.codes;  // exactly sized, so a read past the block is seen by the sanitizers
            Bytes got(r.lineLen, 0xEE);
            pcx::ExpandState state;
            EXPECT_EQ(tables[t]->expandCodes(got.data(), r.lineLen, state, codes.data(), codes.size()), wantTaken);
            EXPECT_EQ(state.produced, wantState.produced);
            EXPECT_EQ(state.countPending, wantState.countPending);
            EXPECT_EQ(Bytes(got.begin(), got.begin() + state.produced),
                      Bytes(want.begin(), want.begin() + wantState.produced));
        }
    }
}

}  // namespace
