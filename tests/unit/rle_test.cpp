// The run-length pair: expansion of code sequences (whole and split at every point) and the
// encoder's boundaries, each checked against the other and against a plain reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pcx/rle.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expands one line from a single block. The result is cut to the bytes produced, so codes that run
// out early give a shorter vector instead of hiding behind the 0xEE fill.
Bytes expandAll(const Bytes& codes, uint32_t lineLen, size_t* consumed = nullptr) {
    Bytes line(lineLen, 0xEE);
    pcx::ExpandState st;
    size_t used = pcx::expandCodes(line.data(), lineLen, st, codes.data(), codes.size());
    if (consumed) *consumed = used;
    line.resize(st.produced);
    return line;
}

// The simplest reading of the code, byte by byte.
Bytes referenceExpand(const Bytes& codes, uint32_t lineLen, size_t* consumed) {
    Bytes out;
    size_t i = 0;
    while (out.size() < lineLen && i < codes.size()) {
        uint8_t q = codes[i++];
        // From 0xC0 up a byte is a count in its low six bits, and the value follows: 0xC5 means
        // five times, 0xC0 none at all.
        if (q >= 0xC0) {
            // A count with no value after it produces nothing, though the count byte itself is
            // already included in consumed.
            if (i >= codes.size()) break;
            uint8_t v = codes[i++];
            // The value was taken before the loop, so a run clipped by the line end is used up
            // whole: C5 11 on a line of 2 consumes both bytes and the other three copies are lost.
            for (int n = 0; n < (q & 0x3F) && out.size() < lineLen; n++) out.push_back(v);
        } else {
            out.push_back(q);
        }
    }
    *consumed = i;
    return out;
}

TEST(RleExpand, CodeTable) {
    struct Row {
        const char* name;
        Bytes codes;
        uint32_t lineLen;
        Bytes expected;
        size_t consumed;
    } rows[] = {
        {"run of three", {0xC3, 0x07}, 3, {7, 7, 7}, 2},
        {"count zero stands for nothing", {0xC0, 0x55, 0x01}, 1, {1}, 3},
        {"lone high byte", {0xC1, 0xD0}, 1, {0xD0}, 2},
        {"literal just below the flag", {0xBF}, 1, {0xBF}, 1},
        {"run clipped at the line end", {0xC5, 0x11, 0x22}, 2, {0x11, 0x11}, 2},
        {"next line starts at the next code", {0x01, 0xC2, 0x09, 0x05}, 3, {1, 9, 9}, 3},
        {"longest count", {0xFF, 0x03}, 63, Bytes(63, 3), 2},
        {"empty line takes nothing", {0x01}, 0, {}, 0},
    };
    for (const Row& r : rows) {
        size_t consumed = 0;
        EXPECT_EQ(expandAll(r.codes, r.lineLen, &consumed), r.expected) << r.name;
        EXPECT_EQ(consumed, r.consumed) << r.name;
    }
}

// Input split into two blocks at every position (a count byte at the end of a block takes its
// value from the next) gives the same line as one block.
TEST(RleExpand, SplitAtEveryPointMatchesWhole) {
    // The fixed seed makes a failing trial repeat.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 200; trial++) {
        Bytes codes(40);
        // About a quarter of the bytes become counts from 0 to 7. Short runs, empty runs and cuts
        // between a count and its value therefore come up often.
        for (auto& c : codes) c = static_cast<uint8_t>(rng() % 4 == 0 ? 0xC0 | (rng() % 8) : rng());
        uint32_t lineLen = 1 + rng() % 60;
        size_t refConsumed;
        Bytes expected = referenceExpand(codes, lineLen, &refConsumed);
        for (size_t cut = 0; cut <= codes.size(); cut++) {
            Bytes line(lineLen, 0xEE);
            pcx::ExpandState st;
            size_t used = pcx::expandCodes(line.data(), lineLen, st, codes.data(), cut);
            // When the first block was not used up, the line is already full and the rest belongs
            // to the next line. When it was, the second call continues with the same state,
            // including a count still waiting for its value.
            if (used == cut)
                used += pcx::expandCodes(line.data(), lineLen, st, codes.data() + cut, codes.size() - cut);
            line.resize(st.produced);
            ASSERT_EQ(line, expected) << "trial " << trial << " cut " << cut;
            // If the codes end on a count, the state is still waiting for a value, and the number
            // of bytes used is not compared.
            if (!st.countPending) {
                ASSERT_EQ(used, refConsumed) << "trial " << trial << " cut " << cut;
            }
        }
    }
}

Bytes encode(const Bytes& plane) {
    // The extra byte keeps the buffer from being empty even if the bound is 0 for an empty plane.
    Bytes out(pcx::encodedPlaneBound(plane.size()) + 1);
    out.resize(pcx::encodePlane(plane.data(), plane.size(), out.data()));
    return out;
}

TEST(RleEncode, Boundaries) {
    struct Row {
        const char* name;
        Bytes plane;
        Bytes expected;
    } rows[] = {
        {"one byte", {0x20}, {0x20}},
        {"two equal bytes as a count", {0x20, 0x20}, {0xC2, 0x20}},
        {"63 equal", Bytes(63, 7), {0xFF, 7}},
        {"64 equal", Bytes(64, 7), {0xFF, 7, 7}},
        {"127 equal", Bytes(127, 7), {0xFF, 7, 0xFF, 7, 7}},
        {"128 equal", Bytes(128, 7), {0xFF, 7, 0xFF, 7, 0xC2, 7}},
        {"130 equal", Bytes(130, 0x20), {0xFF, 0x20, 0xFF, 0x20, 0xC4, 0x20}},
        {"lone high bytes", {0x10, 0xC5, 0x10, 0x20}, {0x10, 0xC1, 0xC5, 0x10, 0x20}},
        {"0xC0 itself", {0xC0}, {0xC1, 0xC0}},
        {"0xBF stays literal", {0xBF}, {0xBF}},
        {"empty", {}, {}},
    };
    for (const Row& r : rows) EXPECT_EQ(encode(r.plane), r.expected) << r.name;
}

TEST(RleEncode, RoundTripsThroughExpansionWithinBound) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 500; trial++) {
        // Lengths run from 0 to 299, so the empty plane is tried as well.
        Bytes plane(rng() % 300);
        // One trial in three is pure noise; in the others about three bytes in four repeat the one
        // before, which gives the encoder runs to join.
        int runny = trial % 3;
        for (size_t i = 0; i < plane.size(); i++)
            plane[i] = runny && i && rng() % 4 ? plane[i - 1] : static_cast<uint8_t>(rng());
        Bytes coded = encode(plane);
        ASSERT_LE(coded.size(), pcx::encodedPlaneBound(plane.size()));
        size_t consumed;
        ASSERT_EQ(expandAll(coded, static_cast<uint32_t>(plane.size()), &consumed), plane);
        // Codes left over after the plane is full would be read as the start of the next one.
        ASSERT_EQ(consumed, coded.size());
    }
}

}  // namespace
