// Well-formed UTF-8, for names that may hold any bytes.
#pragma once

#include <cstddef>
#include <string>

namespace pcxtool {

// The length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none
// (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF).
size_t utf8SequenceAt(const std::string& s, size_t i);

}  // namespace pcxtool
