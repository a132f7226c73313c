/*
 * Scans the plane once, greedily coding the longest run at each position.
 */
#include "pcx/rle.h"

namespace pcx {

size_t encodePlane(const uint8_t* s, size_t len, uint8_t* out) {
    uint8_t* o = out;
    size_t j = 0;
    while (j < len) {
        uint8_t v = s[j];
        size_t n = 1;
        while (n < kLongestRunWritten && j + n < len && s[j + n] == v) n++;
        // At most 63, n fits below the flag bits: three equal bytes give 0xC3.
        if (n >= 2 || isCountByte(v)) *o++ = static_cast<uint8_t>(kRunFlag | n);
        *o++ = v;
        j += n;
    }
    return static_cast<size_t>(o - out);
}

}  // namespace pcx
