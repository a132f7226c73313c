// The hot loops of decoding and encoding, as one table of function pointers. The simple table
// is portable code; the vector tables give the same bytes for the same inputs. An instance takes
// its table when it is created and keeps it, so nothing global is chosen or written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/cpu_features.h"
#include "pcx/rle.h"
#include "reader/unpack.h"

namespace pcx {

struct Kernels {
    const char* name;
    size_t (*expandCodes)(uint8_t* dst, uint32_t lineLen, ExpandState& state, const uint8_t* src, size_t srcLen);
    size_t (*encodePlane)(const uint8_t* plane, size_t len, uint8_t* out);
    void (*unpackScanline)(UnpackKind kind, const ScanlineShape& shape, const uint8_t* line, uint8_t* row);
    void (*packTrueColour)(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* planes);
    void (*packMonochrome)(const uint8_t* row, uint32_t width, uint32_t planeBytes, bool invert, uint8_t* plane);
    void (*packColours16)(const uint8_t* row, uint32_t width, uint32_t planeBytes, uint8_t* plane);
};

// The portable table.
const Kernels& simpleKernels();

// The fastest table this build holds that a processor with these features runs.
const Kernels& chooseKernels(const CpuFeatures& cpu);

// Every table this build holds that such a processor runs, the simple one first; returns how
// many were stored in out (at most capacity).
size_t usableKernels(const CpuFeatures& cpu, const Kernels** out, size_t capacity);

}  // namespace pcx
