#include "workers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "options.h"
#include "platform/platform.h"

namespace wbshaders {

unsigned defaultWorkerCount() {
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    if (const char* env = std::getenv("WBSHADERS_JOBS"); env != nullptr && *env != '\0') {
        if (std::string_view(env) == "all")
            return hw;
        // The variable does not clamp: zero, negative or no digits select the automatic count.
        int jobs = readLeadingInteger(env);
        if (jobs > 0)
            return static_cast<unsigned>(jobs);
    }
    // Without an affinity answer every logical processor counts.
    const unsigned allowed = zushaders::platform::processAffinityCount();
    return allowed == 0 ? hw : std::min(allowed, hw);
}

bool runWorkerPool(unsigned count, const std::function<void()>& body, std::string* error) {
    // The list grows as threads start, so a count far beyond what the system can run fails at
    // the thread that cannot be made, not at an allocation for all of them.
    std::vector<std::thread> threads;
    bool started = true;
    for (unsigned i = 0; i < count; ++i) {
        try {
            threads.emplace_back(body);
        } catch (const std::exception& failure) {
            if (error != nullptr)
                *error = failure.what();
            started = false;
            break;
        }
    }
    for (std::thread& thread : threads)
        thread.join();
    return started;
}

uint64_t monotonicNanoseconds() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace wbshaders
