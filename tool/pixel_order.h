// Pixels of three bytes with their first and third bytes exchanged: red, green, blue to blue,
// green, red and back (the plug-in's true colour rows are blue, green, red).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxtool {

// in and out do not overlap.
void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

}  // namespace pcxtool
