// The memory a batch's pictures may take at once, shared by its threads: a thread holds a part of
// the budget for as long as it keeps a picture, and waits for the part before allocating it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pcxtool {

class MemoryBudget;

// A part of a budget, given back when the hold ends; an empty hold (no budget) gives back nothing.
class MemoryHold {
public:
    MemoryHold() = default;
    ~MemoryHold();
    MemoryHold(MemoryHold&& other) noexcept;
    MemoryHold& operator=(MemoryHold&& other) noexcept;
    MemoryHold(const MemoryHold&) = delete;
    MemoryHold& operator=(const MemoryHold&) = delete;

private:
    friend class MemoryBudget;
    MemoryHold(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : limit_(bytes) {}

    // Waits until `bytes` fit beside what the other threads hold. When nothing is held the hold is
    // granted whatever its size, so one picture always goes ahead and no thread waits for ever.
    MemoryHold hold(uint64_t bytes);

private:
    friend class MemoryHold;
    void giveBack(uint64_t bytes);

    std::mutex mutex_;
    std::condition_variable freed_;
    const uint64_t limit_;
    uint64_t held_ = 0;
};

// The budget of a batch unless --memory or PCXTOOL_BATCH_MEMORY_MB gives another, in megabytes
// from 1 to kMostBatchMemoryMb (16 TiB).
constexpr uint64_t kDefaultBatchMemory = uint64_t{4} << 30;
constexpr uint64_t kMostBatchMemoryMb = uint64_t{1} << 24;

}  // namespace pcxtool
