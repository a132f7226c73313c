// The hot loops of decoding and encoding, as tables of function pointers. The simple table is
// portable code; each vector table gives the same bytes for the same inputs and names, entry by
// entry, what it runs: its own vector function or the fallback it shares with a slower table.
// An instance takes its table when it is created and keeps it, so nothing global is chosen or
// written; the read and write plans pick their row functions from it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pcx/cpu_features.h"
#include "pcx/pack.h"
#include "pcx/rle.h"
#include "pcx/unpack.h"

namespace pcx {

using EncodeFn = size_t (*)(const uint8_t* plane, size_t len, uint8_t* out);

struct Kernels {
    const char* name;
    ExpandFn expandCodes;
    // The same codes into scanlines laid end to end (a host's rows with no gap between them):
    // expandEachLine over expandCodes, or a form that runs on across the scanlines' ends.
    ExpandLinesFn expandLines;
    EncodeFn encodePlane;
    // One unpacker per layout that has a faster form; other splits of the bits take
    // unpackGeneralPlanes, and 8 bits in 1 plane is expanded straight into the row.
    UnpackFn unpackRgb24;
    // The same rows, written with stores that skip the cache, for a call whose rows are too many
    // to stay there; a table without that form names its unpackRgb24 again.
    UnpackFn unpackRgb24Streaming;
    UnpackFn unpackMono1;
    UnpackFn unpackPacked4;
    UnpackFn unpackPlanar1x4;
    // One packer per layout that has a faster form; 256 colours take the row itself or
    // packColours256.
    PackFn packTrueColour;
    PackFn packMonochrome;
    PackFn packColours16;
};

// Orders the streaming stores of the rows before everything stored after: called once after the
// last row an unpacker of the streaming kind wrote (a fence for every row would cost a tenth of
// the decode).
void orderStreamingStores();

// The portable table.
const Kernels& simpleKernels();

// The fastest table this build holds that a processor with these features runs.
const Kernels& chooseKernels(const CpuFeatures& cpu);

// Every table this build holds that such a processor runs, the simple one first; returns how
// many were stored in out (at most capacity).
size_t usableKernels(const CpuFeatures& cpu, const Kernels** out, size_t capacity);

}  // namespace pcx
