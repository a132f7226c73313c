// Every vector table against the simple one on the same inputs: code streams fed in pieces that
// end at and around every vector width and the 8192-byte block, lines whose ends fall at and
// around the same widths, planes of every length near them, and rows of every layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pcx/kernels.h"
#include "pcx/write_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<const pcx::Kernels*> fastTables() {
    const pcx::Kernels* all[8];
    size_t n = pcx::usableKernels(pcx::detectCpuFeatures(), all, 8);
    return std::vector<const pcx::Kernels*>(all + 1, all + n);
}

// Lengths at and around every width the vector loops step by, and the input block.
std::vector<size_t> edgeLengths() {
    std::vector<size_t> out;
    for (size_t w : {1, 2, 8, 16, 17, 32, 33, 48, 64, 80, 96, 128, 8192})
        for (size_t d : {0, 1, 2, 3, 15, 16, 17})
            for (int sign : {-1, 1}) {
                size_t v = sign < 0 ? (w >= d ? w - d : 0) : w + d;
                if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
            }
    std::sort(out.begin(), out.end());
    return out;
}

// Byte sources with the mixes that matter: high values (which need a count to be stored),
// long and short runs, and plain noise.
enum class Mix { Noise, HighValues, ShortRuns, LongRuns, EdgeRuns, Literals };
Bytes sampleBytes(Mix mix, size_t len, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(len);
    for (size_t i = 0; i < len;) {
        uint8_t v = static_cast<uint8_t>(rng());
        size_t run = 1;
        switch (mix) {
            case Mix::Noise: break;
            case Mix::Literals: v = static_cast<uint8_t>((i * 7 + seed) % 0xC0); break;  // no two neighbours equal
            case Mix::HighValues: v = static_cast<uint8_t>(0xC0 | (v & (rng() % 2 ? 0x3F : 0x01))); run = 1 + rng() % 3; break;
            case Mix::ShortRuns: run = 1 + rng() % 4; break;
            case Mix::LongRuns: run = 1 + rng() % 200; v &= 0xC3; break;
            case Mix::EdgeRuns: {
                // Runs as long as a vector step, the longest count and a window, around each.
                static constexpr size_t kLengths[] = {1, 1, 1, 2, 15, 16, 17, 31, 32, 33, 62, 63, 64, 65, 126, 127};
                run = kLengths[rng() % 16];
                v &= 0xC1;
                break;
            }
        }
        for (size_t k = 0; k < run && i < len; k++) b[i++] = v;
    }
    return b;
}

// A code stream of whole lines of lineLen bytes (runs crossing plane-like boundaries and
// clipped at line ends included), as the simple encoder and a few hand codes make it.
Bytes codeStream(const Bytes& raw, size_t lineLen, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes codes;
    Bytes out(2 * raw.size() + 2);
    for (size_t at = 0; at + lineLen <= raw.size(); at += lineLen) {
        size_t n = pcx::encodePlane(raw.data() + at, lineLen, out.data());
        codes.insert(codes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        // Now and then a run that reaches past the line end, a zero count, or a long run.
        switch (rng() % 6) {
            case 0: codes.insert(codes.end(), {0xFF, static_cast<uint8_t>(rng())}); break;
            case 1: codes.insert(codes.end(), {0xC0, 0xC7}); break;
            default: break;
        }
    }
    return codes;
}

struct Expanded {
    Bytes lines;
    size_t consumed = 0;
    bool operator==(const Expanded&) const = default;
};

// Expands lines of lineLen from codes handed over in pieces of `piece` bytes, as ReadLines hands
// over its input block; the line buffer has slack after it that must stay untouched.
Expanded expandLineByLine(const pcx::Kernels& k, const Bytes& codes, uint32_t lineLen, size_t piece, size_t lines) {
    constexpr size_t kSlack = 64;
    Expanded e;
    Bytes line(lineLen + kSlack, 0xEE);
    size_t pos = 0;
    size_t blockEnd = std::min(codes.size(), piece);
    for (size_t l = 0; l < lines; l++) {
        pcx::ExpandState st;
        while (st.produced < lineLen) {
            if (pos == blockEnd) {
                if (pos == codes.size()) break;
                blockEnd = std::min(codes.size(), pos + piece);
            }
            pos += k.expandCodes(line.data(), lineLen, st, codes.data() + pos, blockEnd - pos);
        }
        e.lines.insert(e.lines.end(), line.begin(), line.begin() + st.produced);
        for (size_t s = lineLen; s < line.size(); s++) EXPECT_EQ(line[s], 0xEE) << "wrote past the line end";
    }
    e.consumed = pos;
    return e;
}

TEST(FastPaths, ExpansionMatchesTheSimplePath) {
    const Mix mixes[] = {Mix::Noise, Mix::HighValues, Mix::ShortRuns, Mix::LongRuns, Mix::EdgeRuns};
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 1;
        for (Mix mix : mixes)
            for (size_t lineLen : {1, 15, 16, 17, 79, 80, 81, 96, 127, 128, 129, 301, 1024, 4099}) {
                Bytes raw = sampleBytes(mix, lineLen * 12, seed++);
                Bytes codes = codeStream(raw, lineLen, seed);
                for (size_t piece : {1, 2, 31, 32, 33, 47, 48, 100, 8191, 8192, 8193}) {
                    SCOPED_TRACE("line " + std::to_string(lineLen) + " piece " + std::to_string(piece) + " mix " +
                                 std::to_string(static_cast<int>(mix)));
                    Expanded want = expandLineByLine(pcx::simpleKernels(), codes, static_cast<uint32_t>(lineLen), piece, 12);
                    Expanded got = expandLineByLine(*fast, codes, static_cast<uint32_t>(lineLen), piece, 12);
                    ASSERT_EQ(got.consumed, want.consumed);
                    ASSERT_TRUE(got.lines == want.lines);
                }
            }
    }
}

// The same lines expanded by the table's expandLines into rows laid end to end, from the same
// pieces; the bytes after the last row must stay untouched.
Expanded expandRowsEndToEnd(const pcx::Kernels& k, const Bytes& codes, uint32_t lineLen, size_t piece, uint32_t lines) {
    constexpr size_t kSlack = 64;
    const size_t allBytes = size_t{lines} * lineLen;
    Bytes rows(allBytes + kSlack, 0xEE);
    pcx::LinesState st;
    size_t pos = 0;
    size_t blockEnd = std::min(codes.size(), piece);
    while (st.line < lines) {
        if (pos == blockEnd) {
            if (pos == codes.size()) break;
            blockEnd = std::min(codes.size(), pos + piece);
        }
        const size_t taken = k.expandLines(rows.data(), lineLen, lines, st, codes.data() + pos, blockEnd - pos);
        EXPECT_LE(taken, blockEnd - pos);
        pos += taken;
        if (taken == 0 && pos != blockEnd && st.line < lines) {
            ADD_FAILURE() << "no progress at code byte " << pos;
            break;
        }
    }
    for (size_t s = allBytes; s < rows.size(); s++) EXPECT_EQ(rows[s], 0xEE) << "wrote past the last row";
    Expanded e;
    const size_t produced = std::min(allBytes, size_t{st.line} * lineLen + st.within.produced);
    e.lines.assign(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(produced));
    e.consumed = pos;
    return e;
}

// Code streams no encoder writes but a file may hold: counts of 0, 1, 2, 3 and 63 anywhere in a
// line, values of 0xC0 or more, and stretches of count bytes that each take the next as value,
// so that count and value fall on every position of a 16-byte window and of a block's end.
Bytes arbitraryCodes(size_t len, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < len) {
        switch (rng() % 8) {
            case 0: b.push_back(static_cast<uint8_t>(0xC0 | rng() % 4)); b.push_back(static_cast<uint8_t>(rng())); break;
            case 1: b.push_back(0xC1); b.push_back(static_cast<uint8_t>(0xC0 | rng())); break;
            case 2: b.push_back(rng() % 2 ? 0xC0 : 0xFF); b.push_back(static_cast<uint8_t>(rng())); break;
            case 3: b.push_back(static_cast<uint8_t>(0xC0 | rng())); break;  // a count or a value, by position
            default: b.push_back(static_cast<uint8_t>(rng() % 0xC0)); break;
        }
    }
    return b;
}

TEST(FastPaths, ExpansionOfArbitraryCodesMatchesTheSimplePath) {
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 50;
        for (size_t lineLen : {1, 16, 31, 32, 33, 34, 48, 49, 63, 64, 65, 200, 1000, 4096})
            for (size_t piece : {16, 31, 32, 33, 34, 47, 63, 64, 65, 97, 8192}) {
                SCOPED_TRACE("line " + std::to_string(lineLen) + " piece " + std::to_string(piece));
                Bytes codes = arbitraryCodes(lineLen * 14 + 3000, seed++);
                Expanded want = expandLineByLine(pcx::simpleKernels(), codes, static_cast<uint32_t>(lineLen), piece, 12);
                Expanded got = expandLineByLine(*fast, codes, static_cast<uint32_t>(lineLen), piece, 12);
                ASSERT_EQ(got.consumed, want.consumed);
                ASSERT_TRUE(got.lines == want.lines);
            }
    }
}

// Rows laid end to end, through every table's expandLines (the AVX-512 one runs its windows on
// across the rows' ends), against the simple expander a line at a time: encoded lines with runs
// that reach past a line's end now and then, and arbitrary codes; lines shorter than a window
// (several ends in one) and longer than a block; enough rows that the wide loop crosses many ends.
TEST(FastPaths, ExpansionOfRowsEndToEndMatchesLineByLine) {
    const pcx::Kernels* all[8];
    const size_t tables = pcx::usableKernels(pcx::detectCpuFeatures(), all, 8);
    for (size_t t = 0; t < tables; t++) {
        SCOPED_TRACE(all[t]->name);
        uint32_t seed = 200;
        for (int source = 0; source < 4; source++)
            for (size_t lineLen : {1, 15, 16, 63, 64, 65, 129, 1000, 2207, 4096, 9000}) {
                const uint32_t lines = static_cast<uint32_t>(std::max<size_t>(12, 9000 / lineLen));
                Bytes codes = source == 3 ? arbitraryCodes(lineLen * lines * 2, seed++)
                                          : codeStream(sampleBytes(source == 0   ? Mix::LongRuns
                                                                   : source == 1 ? Mix::EdgeRuns
                                                                                 : Mix::ShortRuns,
                                                                   lineLen * lines, seed),
                                                       lineLen, seed + 1);
                seed += 2;
                for (size_t piece : {1, 63, 64, 65, 100, 8192}) {
                    SCOPED_TRACE("source " + std::to_string(source) + " line " + std::to_string(lineLen) + " piece " +
                                 std::to_string(piece));
                    Expanded want = expandLineByLine(pcx::simpleKernels(), codes, static_cast<uint32_t>(lineLen), piece, lines);
                    Expanded got = expandRowsEndToEnd(*all[t], codes, static_cast<uint32_t>(lineLen), piece, lines);
                    ASSERT_EQ(got.consumed, want.consumed);
                    ASSERT_TRUE(got.lines == want.lines);
                }
            }
    }
}

// Each plane is cut from a longer buffer whose next byte either equals the plane's last or
// differs from it: an encoder that reads past the plane (a vector step's bound off by one) then
// codes the last byte as a run and differs from the simple one, without a sanitizer to see it.
// Planes of literals only put a vector step on the last 16 bytes of every length 16 k.
TEST(FastPaths, EncodingMatchesTheSimplePath) {
    // Literals only: every vector step of the plane is a whole literal span, up to its last.
    const Mix mixes[] = {Mix::Noise, Mix::HighValues, Mix::ShortRuns, Mix::LongRuns, Mix::EdgeRuns, Mix::Literals};
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 100;
        for (Mix mix : mixes)
            for (size_t len : edgeLengths())
                for (bool nextEqualsLast : {true, false}) {
                    SCOPED_TRACE("len " + std::to_string(len) + " mix " + std::to_string(static_cast<int>(mix)) +
                                 (nextEqualsLast ? ", next byte equal to the last" : ", next byte different"));
                    Bytes buffer = sampleBytes(mix, len + 1, seed++);
                    if (len > 0) buffer[len] = static_cast<uint8_t>(nextEqualsLast ? buffer[len - 1] : buffer[len - 1] ^ 1);
                    // The encoder may store up to its bound; bytes past the bound stay as they were.
                    Bytes want(pcx::encodedPlaneBound(len) + 16, 0xEE), got = want;
                    size_t nWant = pcx::simpleKernels().encodePlane(buffer.data(), len, want.data());
                    size_t nGot = fast->encodePlane(buffer.data(), len, got.data());
                    ASSERT_EQ(nGot, nWant);
                    ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(nWant), got.begin()));
                    for (size_t s = pcx::encodedPlaneBound(len); s < got.size(); s++) ASSERT_EQ(got[s], 0xEE);
                }
    }
}

// Planes of whole vector widths cut from a longer row whose next byte equals the plane's last (a
// run must stop at the plane's end even though the byte after it would continue it).
TEST(FastPaths, EncodingStopsAtThePlaneEnd) {
    const Mix mixes[] = {Mix::Noise, Mix::HighValues, Mix::LongRuns, Mix::EdgeRuns};
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 300;
        for (Mix mix : mixes)
            for (size_t width : {16, 32, 64})
                for (size_t k = 1; k <= 5; k++) {
                    const size_t len = width * k;
                    SCOPED_TRACE("len " + std::to_string(len) + " mix " + std::to_string(static_cast<int>(mix)));
                    Bytes row = sampleBytes(mix, len, seed++);
                    row.insert(row.end(), 80, row.back());
                    Bytes want(pcx::encodedPlaneBound(len)), got(want.size());
                    size_t nWant = pcx::simpleKernels().encodePlane(row.data(), len, want.data());
                    size_t nGot = fast->encodePlane(row.data(), len, got.data());
                    ASSERT_EQ(nGot, nWant);
                    ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(nWant), got.begin()));
                }
    }
}

Bytes randomBytes(size_t len, uint32_t seed, uint8_t mask = 0xFF) {
    std::mt19937 rng(seed);
    Bytes b(len);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng()) & mask;
    return b;
}

// Every unpacker a table names, on its layout, against the simple table's (the general one
// serves only the simple path, so it is checked through the plug-in and the peers).
TEST(FastPaths, UnpackingMatchesTheSimplePath) {
    struct Layout {
        const char* name;
        pcx::UnpackFn pcx::Kernels::*unpack;
        uint32_t bits, planes;
        size_t bytesPerPixel;
    } layouts[] = {{"rgb24", &pcx::Kernels::unpackRgb24, 8, 3, 3},
                   {"mono1", &pcx::Kernels::unpackMono1, 1, 1, 1},
                   {"packed4", &pcx::Kernels::unpackPacked4, 4, 1, 1},
                   {"planar1x4", &pcx::Kernels::unpackPlanar1x4, 1, 4, 1}};
    constexpr size_t kSlack = 64;
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 7;
        for (const Layout& l : layouts)
            for (size_t width : edgeLengths()) {
                const uint32_t fitting = static_cast<uint32_t>((width * l.bits + 7) / 8);
                // BytesPerLine as the width needs it, rounded up to even, and too small for it.
                for (uint32_t planeBytes : {fitting + (fitting & 1), fitting / 2}) {
                    SCOPED_TRACE(std::string(l.name) + " width " + std::to_string(width) + " planeBytes " +
                                 std::to_string(planeBytes));
                    const pcx::ScanlineShape shape{l.bits, l.planes, planeBytes, static_cast<uint32_t>(width)};
                    Bytes line = randomBytes(size_t{planeBytes} * l.planes + kSlack, seed++);
                    Bytes want(width * l.bytesPerPixel + kSlack, 0xEE), got = want;
                    (pcx::simpleKernels().*l.unpack)(shape, line.data(), want.data());
                    (fast->*l.unpack)(shape, line.data(), got.data());
                    ASSERT_TRUE(got == want);
                }
            }
    }
}

// The streaming true-colour unpacker writes plainly up to the first pixel whose bytes start a
// 64-byte line, then whole lines: a row at every offset from a line, and every width around the
// steps, must give the plain rows, with nothing written before or after them.
TEST(FastPaths, StreamingTrueColourMatchesTheSimplePathAtEveryRowOffset) {
    constexpr size_t kLine = 64, kSlack = 64;
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 300;
        for (size_t width : edgeLengths()) {
            const uint32_t planeBytes = static_cast<uint32_t>(width + (width & 1));
            const pcx::ScanlineShape shape{8, 3, planeBytes, static_cast<uint32_t>(width)};
            const Bytes line = randomBytes(size_t{planeBytes} * 3, seed++);
            Bytes want(kLine + 3 * width + kSlack, 0xEE);
            pcx::simpleKernels().unpackRgb24(shape, line.data(), want.data() + kLine);
            for (size_t offset = 0; offset < kLine; offset++) {
                SCOPED_TRACE("width " + std::to_string(width) + " offset " + std::to_string(offset));
                Bytes buffer(kLine + offset + want.size(), 0xEE);
                uint8_t* lineStart = buffer.data() + kLine + (0 - reinterpret_cast<uintptr_t>(buffer.data())) % kLine;
                uint8_t* row = lineStart + offset;
                fast->unpackRgb24Streaming(shape, line.data(), row);
                pcx::orderStreamingStores();
                ASSERT_TRUE(std::equal(want.begin(), want.end(), row - kLine));
            }
        }
    }
}

TEST(FastPaths, PackingMatchesTheSimplePath) {
    constexpr size_t kSlack = 64;
    for (const pcx::Kernels* fast : fastTables()) {
        SCOPED_TRACE(fast->name);
        uint32_t seed = 900;
        for (size_t w : edgeLengths()) {
            if (w == 0) continue;
            const uint32_t width = static_cast<uint32_t>(w);
            SCOPED_TRACE("width " + std::to_string(width));
            // True colour: any bytes.
            {
                const pcx::PackShape shape{width, static_cast<uint32_t>(pcx::chooseLayout(24, 0, width).bytesPerLine), false};
                Bytes row = randomBytes(3 * size_t{width}, seed++);
                Bytes want(3 * size_t{shape.planeBytes} + kSlack, 0xEE), got = want;
                pcx::simpleKernels().packTrueColour(shape, row.data(), want.data());
                fast->packTrueColour(shape, row.data(), got.data());
                ASSERT_TRUE(got == want) << "true colour";
            }
            // Monochrome: values 0 and 1, and values that spill into neighbouring bits; inverted or not.
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0xFF}})
                for (bool invert : {false, true}) {
                    const pcx::PackShape shape{width, static_cast<uint32_t>(pcx::chooseLayout(1, 2, width).bytesPerLine), invert};
                    Bytes row = randomBytes(width, seed++, mask);
                    if (mask == 0xFF) std::fill(row.begin(), row.begin() + std::min<size_t>(row.size(), 24), 1);
                    Bytes want(shape.planeBytes + kSlack, 0xEE), got = want;
                    pcx::simpleKernels().packMonochrome(shape, row.data(), want.data());
                    fast->packMonochrome(shape, row.data(), got.data());
                    ASSERT_TRUE(got == want) << "monochrome mask " << int{mask} << " invert " << invert;
                }
            // 16 colours: values 0 to 15, and larger ones that spill.
            for (uint8_t mask : {uint8_t{0x0F}, uint8_t{0xFF}}) {
                const pcx::PackShape shape{width, static_cast<uint32_t>(pcx::chooseLayout(4, 16, width).bytesPerLine), false};
                Bytes row = randomBytes(width, seed++, mask);
                Bytes want(shape.planeBytes + kSlack, 0xEE), got = want;
                pcx::simpleKernels().packColours16(shape, row.data(), want.data());
                fast->packColours16(shape, row.data(), got.data());
                ASSERT_TRUE(got == want) << "16 colours mask " << int{mask};
            }
        }
    }
}

// The table an instance would take is one this processor runs, and the fastest of them.
TEST(FastPaths, ChoiceIsTheLastUsableTable) {
    const pcx::CpuFeatures cpu = pcx::detectCpuFeatures();
    const pcx::Kernels* all[8];
    size_t n = pcx::usableKernels(cpu, all, 8);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(all[0], &pcx::simpleKernels());
    EXPECT_EQ(&pcx::chooseKernels(cpu), all[n - 1]);
    EXPECT_EQ(&pcx::chooseKernels(pcx::CpuFeatures{}), &pcx::simpleKernels());
    for (size_t t = 0; t < n; t++) {
        const pcx::Kernels& k = *all[t];
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(k.expandCodes && k.encodePlane && k.unpackRgb24 && k.unpackRgb24Streaming && k.unpackMono1 && k.unpackPacked4 &&
                    k.unpackPlanar1x4 && k.packTrueColour && k.packMonochrome && k.packColours16)
            << "every entry names a function";
    }
    // Each table's features include those of the tables before it.
    EXPECT_TRUE(!cpu.avx512 || cpu.avx2);
    EXPECT_TRUE(!cpu.avx2 || cpu.ssse3);
    EXPECT_TRUE(!cpu.ssse3 || cpu.sse2);
#if defined(__x86_64__) && !defined(QIVPCX_PORTABLE_ONLY)
    EXPECT_TRUE(cpu.sse2) << "SSE2 is part of every x86-64 processor";
    EXPECT_GE(n, 2u);
#endif
#if defined(__aarch64__) && !defined(QIVPCX_PORTABLE_ONLY)
    EXPECT_TRUE(cpu.neon) << "NEON is part of every aarch64 processor";
    EXPECT_GE(n, 2u);
#endif
}

}  // namespace
