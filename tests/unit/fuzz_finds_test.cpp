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

}  // namespace
