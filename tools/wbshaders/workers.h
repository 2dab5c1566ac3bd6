// How many worker threads the batch commands start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wbshaders {

// The count used when no --jobs option is given; always at least 1. WBSHADERS_JOBS may name a
// positive count or "all" (every logical processor); otherwise the processors this process may
// run on, capped at the hardware concurrency.
unsigned defaultWorkerCount();

// Starts exactly count threads, one after another, each running body, and joins them in the
// order they were created. Returns false with the system's reason when a thread cannot be
// started; the threads already running are joined first, so the work is still done by them.
bool runWorkerPool(unsigned count, const std::function<void()>& body, std::string* error);

// Monotonic clock in nanoseconds, and a duration between two readings in milliseconds.
uint64_t monotonicNanoseconds();
inline double millisecondsBetween(uint64_t start, uint64_t end) {
    return static_cast<double>(end - start) / 1e6;
}

}  // namespace wbshaders
