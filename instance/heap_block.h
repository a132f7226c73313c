// Heap blocks as the platform gives them: a handle and, while locked, a pointer.
#pragma once

#include <cstdint>

#include "host/platform.h"

// Allocates and locks size bytes. On failure nothing stays allocated and false is returned.
inline bool allocLockedBlock(uint64_t size, uint32_t& handle, uint8_t*& memory) {
    handle = 0;
    memory = nullptr;
    if (size == 0 || size > UINT32_MAX) return false;
    uint32_t h = qivHeapAlloc(0, static_cast<uint32_t>(size), 0);
    if (h == 0) return false;
    void* p = qivHeapLock(0, h, 0);
    if (p == nullptr) {
        qivHeapFree(0, h);
        return false;
    }
    handle = h;
    memory = static_cast<uint8_t*>(p);
    return true;
}

// Unlocks and frees a block taken by allocLockedBlock; clears both fields.
inline void releaseBlock(uint32_t& handle, uint8_t*& memory) {
    if (memory != nullptr) qivHeapUnlock(0, handle, 0);
    if (handle != 0) qivHeapFree(0, handle);
    handle = 0;
    memory = nullptr;
}
