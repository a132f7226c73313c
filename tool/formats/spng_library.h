// libspng, opened the first time a PNG is read or written. A command that touches no PNG (a
// decode to netpbm or to nowhere, an encode from netpbm) then never maps it, nor the zlib and
// libm it brings. Measured (hyperfine, one core, 1000 runs): `decode small.pcx --to null` of a
// 64 x 48 file takes 0.72 ms, against 0.83 ms with libspng linked; `info` 0.71 against 0.83.
#pragma once

#include <spng.h>

namespace pcxtool {

#define PCXTOOL_SPNG_FUNCTIONS(X)                                                                      \
    X(ctx_new) X(ctx_free) X(strerror) X(set_png_buffer) X(set_png_stream) X(set_chunk_limits)          \
    X(set_crc_action) X(get_ihdr) X(get_plte) X(get_trns) X(get_phys) X(get_row_info)                  \
    X(decoded_image_size) X(decode_image) X(decode_row) X(decode_chunks) X(set_ihdr) X(set_plte) X(set_phys)            \
    X(encode_image) X(encode_row)

// The functions pcxtool calls, each named as libspng names it without its "spng_".
struct SpngLibrary {
#define PCXTOOL_SPNG_MEMBER(name) decltype(&::spng_##name) name;
    PCXTOOL_SPNG_FUNCTIONS(PCXTOOL_SPNG_MEMBER)
#undef PCXTOOL_SPNG_MEMBER
};

// The library, opened on the first call (from any thread); a ToolError when it cannot be.
const SpngLibrary& libspng();

}  // namespace pcxtool
