// Stand-in for the host's platform library: heap blocks behind real 32-bit handles, plus the
// copying helpers. Handles come from a table and are not reused (until a shard's serial numbers
// wrap), so a stale or unknown handle is refused instead of dereferenced. Newly locked blocks are
// filled with a non-zero pattern so that nothing comes to rely on zeroed memory.
//
// The table is split into shards, each with its own lock, and each thread allocates from a shard of
// its own, so threads that decode files side by side do not wait for one another: with one lock
// for the whole heap, 15 threads converting 5,000 small files spent 46% of their samples waiting
// on it. A handle names its shard in its low bits. The test counters are atomics, exact at any
// moment the threads are quiet.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "standin/qivPltfm_control.h"

namespace {

constexpr unsigned char kFreshBlockPattern = 0xCD;
constexpr uint32_t kShardBits = 5;
constexpr uint32_t kShards = uint32_t{1} << kShardBits;
constexpr uint32_t kSerials = uint32_t{1} << (32 - kShardBits);  // serial numbers a shard issues, 0 unused

struct Block {
    void* memory;
    uint32_t size;
    uint32_t locks;
    bool everLocked;
};

// Its own cache line, so one thread's lock does not slow another shard's.
struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<uint32_t, Block> blocks;
    uint32_t nextSerial = 1;
};

struct Counters {
    std::atomic<uint32_t> liveBlocks{0};
    std::atomic<uint32_t> liveLocks{0};
    std::atomic<uint64_t> liveBytes{0};
    std::atomic<uint64_t> peakBytes{0};
    std::atomic<uint64_t> allocCalls{0};
    std::atomic<uint64_t> lockCalls{0};
    std::atomic<uint32_t> failAllocIn{0};  // counts down; the call that reaches 0 fails
    std::atomic<uint32_t> failLockIn{0};
    std::atomic<uint32_t> threadsSeen{0};  // deals out the shards to threads in turn
};

struct Heap {
    Shard shards[kShards];
    Counters counters;
};

Heap& heap() {
    static Heap instance;
    return instance;
}

Shard& shardOf(Heap& h, uint32_t handle) { return h.shards[handle & (kShards - 1)]; }

// The shard this thread allocates from, dealt when the thread first allocates.
uint32_t ownShard(Heap& h) {
    thread_local uint32_t dealt = 0;  // the shard plus one; 0 until dealt
    if (dealt == 0) dealt = h.counters.threadsSeen.fetch_add(1, std::memory_order_relaxed) % kShards + 1;
    return dealt - 1;
}

// Counts an injected failure down; true when this call is the one that must fail.
bool takeInjectedFailure(std::atomic<uint32_t>& countdown) {
    uint32_t left = countdown.load();
    while (left != 0)
        if (countdown.compare_exchange_weak(left, left - 1)) return left == 1;
    return false;
}

// A handle of this shard not in use; the caller holds the shard's lock.
uint32_t issueHandle(Shard& s, uint32_t shard) {
    for (;;) {
        const uint32_t serial = s.nextSerial;
        s.nextSerial = serial + 1 == kSerials ? 1 : serial + 1;
        const uint32_t handle = serial << kShardBits | shard;
        if (s.blocks.find(handle) == s.blocks.end()) return handle;
    }
}

void raisePeak(Counters& c, uint64_t live) {
    uint64_t peak = c.peakBytes.load();
    while (live > peak && !c.peakBytes.compare_exchange_weak(peak, live)) {
    }
}

}  // namespace

extern "C" {

QIV_PLATFORM_API uint32_t QIV_CALL qivHeapAlloc(uint32_t, uint32_t size, uint32_t) {
    Heap& h = heap();
    Counters& c = h.counters;
    c.allocCalls++;
    if (takeInjectedFailure(c.failAllocIn)) return 0;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) return 0;
    const uint32_t shard = ownShard(h);
    Shard& s = h.shards[shard];
    uint32_t handle;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        handle = issueHandle(s, shard);
        s.blocks[handle] = Block{memory, size, 0, false};
    }
    c.liveBlocks++;
    raisePeak(c, c.liveBytes += size);
    return handle;
}

QIV_PLATFORM_API void* QIV_CALL qivHeapLock(uint32_t, uint32_t handle, uint32_t) {
    Heap& h = heap();
    Counters& c = h.counters;
    c.lockCalls++;
    Shard& s = shardOf(h, handle);
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.blocks.find(handle);
    if (it == s.blocks.end()) return nullptr;
    if (takeInjectedFailure(c.failLockIn)) return nullptr;
    Block& block = it->second;
    if (!block.everLocked) {
        std::memset(block.memory, kFreshBlockPattern, block.size);
        block.everLocked = true;
    }
    block.locks++;
    c.liveLocks++;
    return block.memory;
}

QIV_PLATFORM_API int32_t QIV_CALL qivHeapUnlock(uint32_t, uint32_t handle, uint32_t) {
    Heap& h = heap();
    Shard& s = shardOf(h, handle);
    std::lock_guard<std::mutex> guard(s.mutex);
    auto it = s.blocks.find(handle);
    if (it == s.blocks.end() || it->second.locks == 0) return 0;
    it->second.locks--;
    h.counters.liveLocks--;
    return 1;
}

QIV_PLATFORM_API int32_t QIV_CALL qivHeapFree(uint32_t, uint32_t handle) {
    Heap& h = heap();
    Counters& c = h.counters;
    Block block;
    {
        Shard& s = shardOf(h, handle);
        std::lock_guard<std::mutex> guard(s.mutex);
        auto it = s.blocks.find(handle);
        if (it == s.blocks.end()) return 0;
        block = it->second;
        s.blocks.erase(it);
    }
    c.liveBlocks--;
    c.liveBytes -= block.size;
    c.liveLocks -= block.locks;
    std::free(block.memory);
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
    const Counters& c = heap().counters;
    QivHeapStats s{};
    s.liveBlocks = c.liveBlocks.load();
    s.liveLocks = c.liveLocks.load();
    s.liveBytes = c.liveBytes.load();
    s.peakBytes = c.peakBytes.load();
    s.allocCalls = c.allocCalls.load();
    s.lockCalls = c.lockCalls.load();
    *out = s;
}

QIV_PLATFORM_API void QIV_CALL qivTestResetStats(void) {
    Counters& c = heap().counters;
    c.peakBytes = c.liveBytes.load();
    c.allocCalls = 0;
    c.lockCalls = 0;
}

QIV_PLATFORM_API void QIV_CALL qivTestFailAlloc(uint32_t nth) { heap().counters.failAllocIn = nth; }

QIV_PLATFORM_API void QIV_CALL qivTestFailLock(uint32_t nth) { heap().counters.failLockIn = nth; }

}  // extern "C"
