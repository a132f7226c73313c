// Stand-in for the host's platform library: heap blocks behind real 32-bit handles, plus the
// copying helpers. Handles come from a table and are never reused, so a stale or unknown handle
// is refused instead of dereferenced. Newly locked blocks are filled with a non-zero pattern so
// that nothing comes to rely on zeroed memory.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "standin/qivPltfm_control.h"

namespace {

constexpr unsigned char kFreshBlockPattern = 0xCD;

struct Block {
    void* memory;
    uint32_t size;
    uint32_t locks;
    bool everLocked;
};

struct Heap {
    std::mutex mutex;
    std::unordered_map<uint32_t, Block> blocks;
    uint32_t nextHandle = 1;
    QivHeapStats stats{};
    uint32_t failAllocIn = 0;  // counts down; the call that reaches 0 fails
    uint32_t failLockIn = 0;
};

Heap& heap() {
    static Heap instance;
    return instance;
}

// Counts an injected failure down; true when this call is the one that must fail.
bool takeInjectedFailure(uint32_t& countdown) {
    if (countdown == 0) return false;
    return --countdown == 0;
}

uint32_t issueHandle(Heap& h) {
    for (;;) {
        uint32_t handle = h.nextHandle++;
        if (handle != 0 && h.blocks.find(handle) == h.blocks.end()) return handle;
    }
}

}  // namespace

extern "C" {

QIV_PLATFORM_API uint32_t QIV_CALL qivHeapAlloc(uint32_t, uint32_t size, uint32_t) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.stats.allocCalls++;
    if (takeInjectedFailure(h.failAllocIn)) return 0;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return 0;
    uint32_t handle = issueHandle(h);
    h.blocks[handle] = Block{memory, size, 0, false};
    h.stats.liveBlocks++;
    h.stats.liveBytes += size;
    if (h.stats.liveBytes > h.stats.peakBytes) h.stats.peakBytes = h.stats.liveBytes;
    return handle;
}

QIV_PLATFORM_API void* QIV_CALL qivHeapLock(uint32_t, uint32_t handle, uint32_t) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.stats.lockCalls++;
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) return nullptr;
    if (takeInjectedFailure(h.failLockIn)) return nullptr;
    Block& block = it->second;
    if (!block.everLocked) {
        std::memset(block.memory, kFreshBlockPattern, block.size);
        block.everLocked = true;
    }
    block.locks++;
    h.stats.liveLocks++;
    return block.memory;
}

QIV_PLATFORM_API int32_t QIV_CALL qivHeapUnlock(uint32_t, uint32_t handle, uint32_t) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end() || it->second.locks == 0) return 0;
    it->second.locks--;
    h.stats.liveLocks--;
    return 1;
}

QIV_PLATFORM_API int32_t QIV_CALL qivHeapFree(uint32_t, uint32_t handle) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    auto it = h.blocks.find(handle);
    if (it == h.blocks.end()) return 0;
    h.stats.liveBlocks--;
    h.stats.liveBytes -= it->second.size;
    h.stats.liveLocks -= it->second.locks;
    std::free(it->second.memory);
    h.blocks.erase(it);
    return 1;
}

QIV_PLATFORM_API void QIV_CALL qivMemZero(void* dst, uint32_t count) {
    if (count != 0) std::memset(dst, 0, count);
}

QIV_PLATFORM_API void QIV_CALL qivMemCopy(void* dst, const void* src, uint32_t count) {
    if (count != 0) std::memcpy(dst, src, count);
}

QIV_PLATFORM_API void QIV_CALL qivStrCopy(char16_t* dst, const char16_t* src) {
    do {
        *dst++ = *src;
    } while (*src++ != 0);
}

QIV_PLATFORM_API void QIV_CALL qivTestStats(QivHeapStats* out) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    *out = h.stats;
}

QIV_PLATFORM_API void QIV_CALL qivTestResetStats(void) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.stats.peakBytes = h.stats.liveBytes;
    h.stats.allocCalls = 0;
    h.stats.lockCalls = 0;
}

QIV_PLATFORM_API void QIV_CALL qivTestFailAlloc(uint32_t nth) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.failAllocIn = nth;
}

QIV_PLATFORM_API void QIV_CALL qivTestFailLock(uint32_t nth) {
    Heap& h = heap();
    std::lock_guard<std::mutex> guard(h.mutex);
    h.failLockIn = nth;
}

}  // extern "C"
