// How far an encode input that comes as a stream is read: a PNG through its IEND chunk, read
// chunk by chunk; a raw netpbm image through the data its header gives; a plain one through its
// last sample; anything else (a raw header the first 4 KiB do not hold) to its end. What follows
// the picture (more bytes, or a stream that never ends) is never read.
#pragma once

#include "tool/files/spooled_input.h"

namespace pcxtool {

// Reads `in` on to where its picture ends, and returns that length (less when the stream ends
// first); ToolError as readUpTo. The first bytes may be read a little past a small picture.
uint64_t readPictureOf(SpooledInput& in);

}  // namespace pcxtool
