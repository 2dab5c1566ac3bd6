#include "workers.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>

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

}  // namespace wbshaders
