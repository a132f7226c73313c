// Reading a fixed number of bytes from the host's stream. A stream may deliver fewer bytes than
// asked in one call, so small fixed-size reads (header, trailer) loop until they have all bytes or
// the stream delivers nothing; every call that continues has delivered at least one byte.
#pragma once

#include <cstdint>

#include "host/host_records.h"

inline uint32_t readFully(HostStream* stream, uint8_t* buf, uint32_t count) {
    uint32_t got = 0;
    while (got < count) {
        int32_t n = stream->read(stream, buf + got, static_cast<int32_t>(count - got));
        if (n <= 0) break;
        got += n > static_cast<int32_t>(count - got) ? count - got : static_cast<uint32_t>(n);
    }
    return got;
}
