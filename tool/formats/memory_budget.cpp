/*
 * Counts held bytes against a limit under a mutex; hold() blocks until a request fits, and its
 * MemoryHold returns the bytes when destroyed.
 */
#include "tool/formats/memory_budget.h"

#include <utility>

namespace pcxtool {

MemoryHold::~MemoryHold() {
    if (budget_) budget_->giveBack(bytes_);
}

MemoryHold::MemoryHold(MemoryHold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryHold& MemoryHold::operator=(MemoryHold&& other) noexcept {
    if (this != &other) {
        MemoryHold released(std::move(*this));
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryHold MemoryBudget::hold(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    // held_ can pass limit_ after an oversized grant (150 held of 100), so it is compared first to
    // keep the unsigned subtraction from wrapping.
    freed_.wait(lock, [&] { return held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_); });
    held_ += bytes;
    return MemoryHold(this, bytes);
}

void MemoryBudget::giveBack(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
    }
    // Waiters may need different sizes, so waking just one could pick one that still does not fit.
    freed_.notify_all();
}

}  // namespace pcxtool
