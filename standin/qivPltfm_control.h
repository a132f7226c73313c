// Test-only control of the platform stand-in: counters of what is alive, and injected failures.
// Never used by the plug-in; a host that supplies its own platform library has none of this.
#pragma once

#include <stdint.h>

#include "host/callconv.h"
#include "host/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QivHeapStats {
    uint32_t liveBlocks;   // allocated and not yet freed
    uint32_t liveLocks;    // locked and not yet unlocked
    uint64_t liveBytes;    // bytes of the live blocks
    uint64_t peakBytes;    // most live bytes since the last reset
    uint64_t allocCalls;   // qivHeapAlloc calls since the last reset
    uint64_t lockCalls;    // qivHeapLock calls since the last reset
} QivHeapStats;

// Exact whenever no heap call is in flight, however many threads made the calls before.
QIV_PLATFORM_API void QIV_CALL qivTestStats(QivHeapStats* out);
// Restarts peakBytes at the live bytes and the call counters at 0; live blocks stay.
QIV_PLATFORM_API void QIV_CALL qivTestResetStats(void);
// Makes the Nth qivHeapAlloc (or qivHeapLock) from now fail, 1 being the next; 0 disarms.
QIV_PLATFORM_API void QIV_CALL qivTestFailAlloc(uint32_t nth);
QIV_PLATFORM_API void QIV_CALL qivTestFailLock(uint32_t nth);

typedef void(QIV_CALL* QivTestStatsFn)(QivHeapStats* out);
typedef void(QIV_CALL* QivTestResetStatsFn)(void);
typedef void(QIV_CALL* QivTestFailFn)(uint32_t nth);

#ifdef __cplusplus
}
#endif
