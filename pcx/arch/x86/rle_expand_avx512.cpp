// Run-length expansion with AVX-512, a 64-byte window a step. One compare gives the bytes of
// 0xC0 or more, and from them the count bytes (every window starts at a code; a count in the
// window's last byte is carried: the next window stores its run first):
//
//   in:    L  L  C2 v  L  C1 v  C0 v  L  C9 v  L  ...      L literal, Cn count n, v its value
//   keep:  1  1  1  1  1  0  1  0  0  1  0  1  1           a count of 2 keeps its byte, made v
//   C:     L  L  v  v  L  v  L  v  L  ...                  the kept bytes, by one byte compress
//
// Counts of 0, 1 and 2 are then the whole output: C in one 64-byte store. A count of 3 or more
// (here C9) keeps its value once in C, and the run goes in after the part of C before it: that
// part stored (C moved down by one permute), then 64 bytes of the value, then the rest of C,
// each store overwriting the surplus of the one before. The input advances 64 bytes a window
// whatever its codes, so no window waits for the one before, and far from the line's end each
// window is read before the one before it is stored. Where the line has room for the
// window's bytes and 64 more, every store writes 64 bytes (a window with no long run is C's one
// store and the carried run's); nearer the line's end the same stores are masked to what they
// produce, and the line may end anywhere in a window. A block's last bytes are one more window,
// read through a masked load.
//
// Scanlines laid end to end (expandLinesAvx512) take the wide stores across every scanline's end
// but the last: what a window writes past a scanline's end lands in the next one, which is written
// after it. Where the window's codes end exactly at the scanline's end, as every encoder writes
// them, the window goes on into the next scanline as it is; where a run reaches past, the window is
// stored again exactly, the run clipped, and the next scanline starts at the next code.
#include "pcx/arch/generic/expand_cursor.h"
#include "pcx/arch/x86/avx_helpers.h"

#ifdef QIVPCX_HAVE_WIDE_KERNELS
#include <immintrin.h>

namespace pcx {
namespace {

constexpr uint32_t kWindow = 64;
// The most a window's stores reach past where its output starts: 32 runs of 63 at most, a carried
// run, and 64 bytes of the last store. Far from the line's end no window's stores can pass it, so
// the room is not counted window by window there.
constexpr size_t kMostOut = 32 * kLongestRunWritten + kLongestRunWritten + 2 * kWindow;

// Byte i holds i.
QIVPCX_TARGET_AVX512 inline __m512i byteLanes() {
    return _mm512_set_epi64(0x3F3E3D3C3B3A3938, 0x3736353433323130, 0x2F2E2D2C2B2A2928, 0x2726252423222120,
                            0x1F1E1D1C1B1A1918, 0x1716151413121110, 0x0F0E0D0C0B0A0908, 0x0706050403020100);
}

// Byte i takes byte i + by of v (the permute reads the index's low six bits, so a `by` of 63
// moves v up by one).
QIVPCX_TARGET_AVX512 inline __m512i movedDown(__m512i v, uint32_t by) {
    // The masked form, as GCC 12's plain one reads an undefined vector (a false warning).
    return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, _mm512_add_epi8(byteLanes(), _mm512_set1_epi8(static_cast<char>(by))),
                                         v);
}

// The first n bytes of v at out (n <= 64), and nothing past them.
QIVPCX_TARGET_AVX512 inline void storeExact(uint8_t* out, __m512i v, uint32_t n) {
    _mm512_mask_storeu_epi8(out, _cvtu64_mask64(firstBytes(n)), v);
}

// The first n bytes of v at out, where the line has `room` bytes from out: one plain store where
// all 64 fall within the line (the bytes past n are written again by the next store, or by the
// next window), else a masked one, which is several times slower here.
QIVPCX_TARGET_AVX512 inline void storeWithin(uint8_t* out, __m512i v, uint32_t n, uint32_t room) {
    if (room >= kWindow)
        _mm512_storeu_si512(out, v);
    else
        storeExact(out, v, n);
}

// One window, read: its kept bytes C (`keep` says which), its counts of 2 and of 3 or more,
// and the run carried from the window before (`first` is 1 when byte 0 is that run's value).
struct Window {
    __m512i kept;
    uint64_t keep;
    uint64_t twos;
    uint64_t longs;
    uint32_t first;
    uint32_t lead;
};

// The window's bytes taken when the line ends with byte k of C: through the code that gave it,
// a run of 2 clipped after its first byte included.
QIVPCX_TARGET_AVX512 inline uint32_t takenThrough(const Window& w, uint32_t k) {
    const uint32_t q = static_cast<uint32_t>(__builtin_ctzll(_pdep_u64(uint64_t{1} << k, w.keep)));
    return q + 1 + static_cast<uint32_t>(w.twos >> q & 1);
}

// Far from the line's end, every store writing 64 bytes: the carried run, then C, or, where the
// window has long runs, C up to each run's value (for the first run, the store of C itself), then
// 64 bytes of the value, and the rest of C.
QIVPCX_TARGET_AVX512 inline void storeWindowWide(uint8_t*& out, const uint8_t* in, const Window& w) {
    const uint32_t keptCount = static_cast<uint32_t>(__builtin_popcountll(w.keep));
    _mm512_storeu_si512(out, _mm512_set1_epi8(static_cast<char>(in[0])));
    out += w.lead;
    _mm512_storeu_si512(out, w.kept);
    // The first long run without a branch, as about half of the windows of a photo-like file have
    // one: without it, its stores write past C's bytes, which the line has room for and the next
    // window overwrites.
    const uint32_t hasLong = w.longs != 0;
    const uint32_t p = static_cast<uint32_t>(__builtin_ctzll(w.longs | uint64_t{1} << 63));
    const uint32_t valueAt = static_cast<uint32_t>(__builtin_popcountll(_bzhi_u64(w.keep, p + (hasLong ^ 1))));
    out += valueAt;
    _mm512_storeu_si512(out, _mm512_set1_epi8(static_cast<char>(in[p + hasLong])));
    out += in[p] & kRunCountMask & (0 - hasLong);
    uint32_t from = valueAt + hasLong;  // the first byte of C not yet stored
    for (uint64_t rest = w.longs & (w.longs - 1); rest != 0; rest &= rest - 1) {
        const uint32_t q = static_cast<uint32_t>(__builtin_ctzll(rest));
        const uint32_t at = static_cast<uint32_t>(__builtin_popcountll(_bzhi_u64(w.keep, q)));
        _mm512_storeu_si512(out, movedDown(w.kept, from));
        out += at - from;
        _mm512_storeu_si512(out, _mm512_set1_epi8(static_cast<char>(in[q + 1])));
        out += in[q] & kRunCountMask;
        from = at + 1;
    }
    _mm512_storeu_si512(out, movedDown(w.kept, from));
    out += keptCount - from;
}

// Near the line's end, the window's codes with exact stores: the carried run, then C, each long
// run after the part of C before its value; the line may end anywhere in the window, a run
// reaching past it clipped. False where the line ends before the window does; `in` then points
// at the first code not stored.
QIVPCX_TARGET_AVX512 inline bool storeWindowExact(uint8_t*& out, const uint8_t* outEnd, const uint8_t*& in,
                                                  const Window& w) {
    const uint32_t keptCount = static_cast<uint32_t>(__builtin_popcountll(w.keep));
    uint32_t room = static_cast<uint32_t>(outEnd - out);
    if (w.lead >= room) {
        storeWithin(out, _mm512_set1_epi8(static_cast<char>(in[0])), room, room);
        out += room;
        in += 1;
        return false;
    }
    storeWithin(out, _mm512_set1_epi8(static_cast<char>(in[0])), w.lead, room);
    out += w.lead;
    room -= w.lead;
    uint32_t from = 0;  // the first byte of C not yet stored
    for (uint64_t rest = w.longs; rest != 0; rest &= rest - 1) {
        const uint32_t p = static_cast<uint32_t>(__builtin_ctzll(rest));
        const uint32_t valueAt = static_cast<uint32_t>(__builtin_popcountll(w.keep & ((uint64_t{1} << p) - 1)));
        const uint32_t count = in[p] & kRunCountMask;
        const uint32_t part = valueAt - from;
        if (part >= room) {
            storeWithin(out, movedDown(w.kept, from), room, room);
            out += room;
            in += takenThrough(w, from + room - 1);
            return false;
        }
        storeWithin(out, movedDown(w.kept, from), part, room);
        out += part;
        room -= part;
        if (count >= room) {
            storeWithin(out, _mm512_set1_epi8(static_cast<char>(in[p + 1])), room, room);
            out += room;
            in += p + 2;
            return false;
        }
        storeWithin(out, _mm512_set1_epi8(static_cast<char>(in[p + 1])), count, room);
        out += count;
        room -= count;
        from = valueAt + 1;
    }
    const uint32_t n = keptCount - from;
    if (n >= room) {
        storeWithin(out, movedDown(w.kept, from), room, room);
        out += room;
        in += takenThrough(w, from + room - 1);
        return false;
    }
    storeWithin(out, from == 0 ? w.kept : movedDown(w.kept, from), n, room);
    out += n;
    return true;
}

// Moves `in` past a window read whole; a count in its last byte (`allCounts` bit 63) is carried:
// `first` says byte 0 of the next window is its value, and `lead` is the count.
inline void stepPastWindow(const uint8_t*& in, uint64_t& first, uint32_t& lead, uint64_t allCounts) {
    first = allCounts >> 63;
    lead = static_cast<uint32_t>(in[kWindow - 1] & kRunCountMask & (0 - first));
    in += kWindow;
}

// Keeps a mask in a general register (the compiler would otherwise do its arithmetic in mask
// registers, with a move each way per step).
inline void inGeneralRegister(uint64_t& mask) { __asm__("" : "+r"(mask)); }

// Whether the line has room for every byte the window's codes make and 64 more: first by their
// most (a long run making up to 63), then, near the line's end, exactly.
QIVPCX_TARGET_AVX512 inline bool roomForWideStores(size_t room, __m512i v, const Window& w) {
    const size_t kept = w.lead + static_cast<size_t>(__builtin_popcountll(w.keep));
    const size_t longs = static_cast<size_t>(__builtin_popcountll(w.longs));
    if (room >= kept + (kLongestRunWritten - 1) * longs + kWindow) return true;
    if (longs == 0) return false;
    // Each long run's value is already one of C's bytes. Masked extracts, as GCC 12's plain ones
    // read an undefined vector (a false warning).
    const __m512i counts = _mm512_maskz_mov_epi8(_cvtu64_mask64(w.longs),
                                                 _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(kRunCountMask))));
    const __m512i sums8 = _mm512_sad_epu8(counts, _mm512_setzero_si512());
    const __m256i sums4 =
        _mm256_add_epi64(_mm512_maskz_extracti64x4_epi64(0xFF, sums8, 0), _mm512_maskz_extracti64x4_epi64(0xFF, sums8, 1));
    const __m128i sums2 = _mm_add_epi64(_mm256_castsi256_si128(sums4), _mm256_extracti128_si256(sums4, 1));
    const size_t runs = static_cast<size_t>(_mm_cvtsi128_si64(sums2) + _mm_extract_epi64(sums2, 1));
    return room >= kept + runs - longs + kWindow;
}

// Reads a window of `valid` bytes (the last of them `lastByte`) whose byte 0 is the value of a
// carried count when `first` is 1; `allCounts` receives its count bytes, the last included.
QIVPCX_TARGET_AVX512 inline Window readWindow(__m512i v, uint64_t first, uint32_t lead, uint64_t valid,
                                              uint64_t lastByte, uint64_t& allCounts) {
    const __m512i flag = _mm512_set1_epi8(static_cast<char>(kRunFlag));
    // The masks go to general registers at once: the count bytes' arithmetic is shorter there
    // than in mask registers, and the branches on it resolve sooner.
    uint64_t high = _cvtmask64_u64(_mm512_cmpge_epu8_mask(v, flag));
    uint64_t twoBytes = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(kRunFlag | 2))));
    uint64_t zeroBytes = _cvtmask64_u64(_mm512_cmpeq_epi8_mask(v, flag));
    uint64_t longBytes = _cvtmask64_u64(_mm512_cmpge_epu8_mask(v, _mm512_set1_epi8(static_cast<char>(kRunFlag | 3))));
    inGeneralRegister(high);
    inGeneralRegister(twoBytes);
    inGeneralRegister(zeroBytes);
    inGeneralRegister(longBytes);
    // Byte 0, when it is a carried count's value, is left out of the bytes of 0xC0 or more: a
    // stretch of them then starts at byte 1, whose first byte is a count.
    allCounts = generic::countBytesOf(high & ~first);
    // A count in the last byte waits for its value: the next window stores the run before its own
    // codes (or, at a block's end, the count is left pending).
    const uint64_t counts = allCounts & ~lastByte;
    Window w;
    w.twos = counts & twoBytes;
    w.keep = ~(allCounts & ~w.twos) & ~((counts & zeroBytes) << 1) & ~first & valid;
    w.kept = _mm512_maskz_compress_epi8(w.keep, _mm512_mask_mov_epi8(v, w.twos, movedDown(v, 1)));
    w.longs = counts & longBytes;
    w.first = static_cast<uint32_t>(first);
    w.lead = lead;
    return w;
}

// The window after the one at `in` (whose count bytes are `allCounts`), read before that one is
// stored: the loop over a window's long runs ends where the data says, a branch that goes wrong
// about once a window, and the work before it in the program is kept when it does. At the last
// window, the one read is the last again, and not used.
struct NextWindow {
    Window w;
    uint64_t allCounts;
    uint64_t first;
    uint32_t lead;
};

QIVPCX_TARGET_AVX512 inline NextWindow readNextWindow(const uint8_t* in, uint64_t allCounts,
                                                      const uint8_t* lastWindow) {
    NextWindow n;
    const uint8_t* next = in;
    stepPastWindow(next, n.first, n.lead, allCounts);
    n.w = readWindow(_mm512_loadu_si512(next <= lastWindow ? next : lastWindow), n.first, n.lead, ~uint64_t{0},
                     uint64_t{1} << 63, n.allCounts);
    return n;
}

}  // namespace

QIVPCX_TARGET_AVX512 size_t expandCodesAvx512(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src,
                                              size_t srcLen) {
    generic::ExpandCursor c;
    size_t taken;
    if (!generic::startExpansion(c, dst, lineLen, state, src, srcLen, taken)) return taken;
    uint8_t* out = c.out;
    uint8_t* const outEnd = c.outEnd;
    const uint8_t* in = c.in;
    const uint8_t* const inEnd = c.inEnd;
    constexpr uint64_t kLastByte = uint64_t{1} << 63;
    uint64_t first = 0;  // 1 when byte 0 is the value of a count that ended the window before
    uint32_t lead = 0;   // that count
    if (static_cast<size_t>(inEnd - in) >= kWindow && static_cast<size_t>(outEnd - out) >= kMostOut) {
        const uint8_t* const lastWindow = inEnd - kWindow;
        uint8_t* const wideEnd = outEnd - kMostOut;
        uint64_t allCounts;
        Window w = readWindow(_mm512_loadu_si512(in), 0, 0, ~uint64_t{0}, kLastByte, allCounts);
        for (;;) {
            const NextWindow next = readNextWindow(in, allCounts, lastWindow);
            storeWindowWide(out, in, w);
            in += kWindow;
            if (in > lastWindow || out > wideEnd) {
                first = next.first;
                lead = next.lead;
                break;
            }
            w = next.w;
            allCounts = next.allCounts;
        }
    }
    while (static_cast<size_t>(inEnd - in) >= kWindow && out < outEnd) {
        const __m512i v = _mm512_loadu_si512(in);
        uint64_t allCounts;
        const Window w = readWindow(v, first, lead, ~uint64_t{0}, kLastByte, allCounts);
        if (roomForWideStores(static_cast<size_t>(outEnd - out), v, w)) {
            storeWindowWide(out, in, w);
        } else if (!storeWindowExact(out, outEnd, in, w)) {
            first = 0;
            break;
        }
        stepPastWindow(in, first, lead, allCounts);
    }
    // A count that ended the last window is read again with its value.
    in -= first;
    // The block's last bytes (at most a window's, a carried count included): one window read
    // through a masked load and stored exactly; a count in its last byte is left pending.
    const uint32_t left = static_cast<uint32_t>(inEnd - in);
    if (left != 0 && out < outEnd) {
        const uint64_t valid = firstBytes(left);
        const uint64_t lastByte = uint64_t{1} << (left - 1);
        const __m512i v = _mm512_maskz_loadu_epi8(_cvtu64_mask64(valid), in);
        uint64_t allCounts;
        const Window w = readWindow(v, 0, 0, valid, lastByte, allCounts);
        if (storeWindowExact(out, outEnd, in, w)) {
            if (allCounts & lastByte) {
                state.pendingCount = in[left - 1] & kRunCountMask;
                state.countPending = true;
            }
            in += left;
        }
    }
    state.produced = static_cast<uint32_t>(out - dst);
    return static_cast<size_t>(in - src);
}

namespace {

// Whether one of the window's codes ends exactly `at` bytes into its output (0 < at). Each byte of
// the window makes no byte, one, or for a long run's value its count; their running sums, in
// 16-bit lanes, say where each code ends. `codeEnds` marks the window's bytes that end a code (all
// but its count bytes; byte 0 when it is a carried count's value, ending the carried run).
QIVPCX_TARGET_AVX512 inline bool codeEndsAt(__m512i v, const Window& w, uint64_t codeEnds, uint32_t at) {
    if (at <= w.lead) return at == w.lead;
    // Byte i takes the count at i - 1, for the long runs' values (byte 0 is never one).
    const __m512i counts = _mm512_and_si512(v, _mm512_set1_epi8(static_cast<char>(kRunCountMask)));
    const __m512i countsOfValues = movedDown(counts, kWindow - 1);
    const __m512i made = _mm512_mask_mov_epi8(_mm512_maskz_set1_epi8(w.keep, 1), w.longs << 1, countsOfValues);
    __m512i low = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, made, 0));
    __m512i high = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, made, 1));
    const __m512i lanes16 = _mm512_cvtepu8_epi16(_mm512_maskz_extracti64x4_epi64(0xFF, byteLanes(), 0));
    for (uint32_t by = 1; by < 32; by *= 2) {
        const __m512i from = _mm512_sub_epi16(lanes16, _mm512_set1_epi16(static_cast<short>(by)));
        const __mmask32 has = _cvtu32_mask32(~uint32_t{0} << by);
        low = _mm512_add_epi16(low, _mm512_maskz_permutexvar_epi16(has, from, low));
        high = _mm512_add_epi16(high, _mm512_maskz_permutexvar_epi16(has, from, high));
    }
    high = _mm512_add_epi16(high, _mm512_maskz_permutexvar_epi16(~__mmask32{0}, _mm512_set1_epi16(31), low));
    const __m512i target = _mm512_set1_epi16(static_cast<short>(at - w.lead));
    const uint64_t endsThere = uint64_t{_cvtmask32_u32(_mm512_cmpeq_epi16_mask(low, target))} |
                               uint64_t{_cvtmask32_u32(_mm512_cmpeq_epi16_mask(high, target))} << 32;
    return (endsThere & codeEnds) != 0;
}

// The window at `in`, stored wide from `start` up to `out`, passed the scanline's end `lineEnd`
// (the next ones every lineLen bytes): the first of those ends where none of the window's codes
// ends, or the first beyond `out`. Out of line, with the window read again, so that the loop keeps
// neither every window's masks through its stores nor its pointers in memory.
[[gnu::noinline]] QIVPCX_TARGET_AVX512 uint8_t* firstLineEndNotMet(const uint8_t* in, uint64_t first, uint32_t lead,
                                                                   const uint8_t* start, const uint8_t* out,
                                                                   uint8_t* lineEnd, uint32_t lineLen) {
    const __m512i v = _mm512_loadu_si512(in);
    uint64_t allCounts;
    const Window w = readWindow(v, first, lead, ~uint64_t{0}, uint64_t{1} << 63, allCounts);
    while (lineEnd <= out && codeEndsAt(v, w, ~allCounts, static_cast<uint32_t>(lineEnd - start))) lineEnd += lineLen;
    return lineEnd;
}

// The window at `in` again, stored exactly from `out` to the scanline's end `lineEnd`, the run
// that reaches past it clipped; returns where the next scanline's codes start.
[[gnu::noinline]] QIVPCX_TARGET_AVX512 const uint8_t* storeClipped(uint8_t* out, uint8_t* lineEnd, const uint8_t* in,
                                                                   uint64_t first, uint32_t lead) {
    uint64_t allCounts;
    const Window w = readWindow(_mm512_loadu_si512(in), first, lead, ~uint64_t{0}, uint64_t{1} << 63, allCounts);
    storeWindowExact(out, lineEnd, in, w);
    return in;
}

}  // namespace

// Scanlines laid end to end: the wide stores run on across every scanline's end until the last
// scanline's end is near; there, at a block's end, and after a count that ended the block before,
// one scanline at a time as above.
QIVPCX_TARGET_AVX512 size_t expandLinesAvx512(uint8_t* dst, uint32_t lineLen, uint32_t lines, LinesState& state,
                                              const uint8_t* src, size_t srcLen) {
    const uint8_t* in = src;
    const uint8_t* const inEnd = src + srcLen;
    if (state.line < lines && state.within.countPending) {
        in += takePendingValue(dst + size_t{state.line} * lineLen, lineLen, state.within, in, srcLen);
        if (state.within.produced == lineLen) {
            state.line++;
            state.within = ExpandState{};
        }
    }
    const size_t allBytes = size_t{lines} * lineLen;
    if (state.line < lines && !state.within.countPending && srcLen >= kWindow && allBytes >= kMostOut) {
        uint8_t* lineEnd = dst + (size_t{state.line} + 1) * lineLen;
        uint8_t* out = lineEnd - lineLen + state.within.produced;
        // Windows are read while a whole one is left, and stored wide while the last scanline's end
        // is beyond any window's stores.
        const uint8_t* const lastWindow = inEnd - kWindow;
        uint8_t* const wideEnd = dst + (allBytes - kMostOut);
        constexpr uint64_t kLastByte = uint64_t{1} << 63;
        uint64_t first = 0;  // where the loop stops: 1 when the window at `in` starts with a carried count's value
        if (in <= lastWindow && out <= wideEnd) {
            uint64_t allCounts;
            Window w = readWindow(_mm512_loadu_si512(in), 0, 0, ~uint64_t{0}, kLastByte, allCounts);
            for (;;) {
                const NextWindow next = readNextWindow(in, allCounts, lastWindow);
                uint8_t* const start = out;
                storeWindowWide(out, in, w);
                if (out >= lineEnd) {
                    lineEnd = firstLineEndNotMet(in, w.first, w.lead, start, out, lineEnd, lineLen);
                    if (out >= lineEnd) {
                        // A run reaches past this scanline's end: the window again, clipped there.
                        in = storeClipped(start, lineEnd, in, w.first, w.lead);
                        out = lineEnd;
                        lineEnd += lineLen;
                        if (in > lastWindow || out > wideEnd) break;
                        w = readWindow(_mm512_loadu_si512(in), 0, 0, ~uint64_t{0}, kLastByte, allCounts);
                        continue;
                    }
                }
                in += kWindow;
                if (in > lastWindow || out > wideEnd) {
                    first = next.first;
                    break;
                }
                w = next.w;
                allCounts = next.allCounts;
            }
        }
        // A count that ended the last window is read again with its value.
        in -= first;
        state.line = static_cast<uint32_t>(static_cast<size_t>(lineEnd - dst) / lineLen - 1);
        state.within.produced = static_cast<uint32_t>(out - (lineEnd - lineLen));
    }
    return static_cast<size_t>(in - src) +
           expandEachLine<&expandCodesAvx512>(dst, lineLen, lines, state, in, static_cast<size_t>(inEnd - in));
}

}  // namespace pcx
#endif
