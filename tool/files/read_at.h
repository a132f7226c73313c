// Positioned reads of a file, shared by the readers of encode inputs and of PCX files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pcxtool {

// Reads up to n bytes at offset from fd, retrying short reads; the bytes read (fewer at the end
// of the file), or -1 and errno.
int64_t readAt(int fd, uint8_t* into, size_t n, uint64_t offset);

}  // namespace pcxtool
