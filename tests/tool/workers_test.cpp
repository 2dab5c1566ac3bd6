// The default worker count and the WBSHADERS_JOBS variable.
#include "workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "options.h"
#include "platform/platform.h"

namespace wbshaders {
namespace {

// Sets WBSHADERS_JOBS (or removes it) for one scope and restores the previous state.
class JobsVariable {
public:
    explicit JobsVariable(const char* value) {
        if (const char* old = std::getenv("WBSHADERS_JOBS"))
            saved_ = old;
        if (value != nullptr) {
            setenv("WBSHADERS_JOBS", value, 1);
        } else {
            unsetenv("WBSHADERS_JOBS");
        }
    }
    ~JobsVariable() {
        if (saved_) {
            setenv("WBSHADERS_JOBS", saved_->c_str(), 1);
        } else {
            unsetenv("WBSHADERS_JOBS");
        }
    }

private:
    std::optional<std::string> saved_;
};

unsigned hardwareThreads() {
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned automaticCount() {
    const unsigned allowed = zushaders::platform::processAffinityCount();
    return allowed == 0 ? hardwareThreads() : std::min(allowed, hardwareThreads());
}

TEST(DefaultWorkerCount, AutomaticWhenTheVariableIsUnsetOrUnusable) {
    for (const char* value :
         {static_cast<const char*>(nullptr), "", "0", "-2", "x", "all ", "ALL", " -1"}) {
        SCOPED_TRACE(value == nullptr ? "(unset)" : value);
        JobsVariable jobs(value);
        EXPECT_EQ(defaultWorkerCount(), automaticCount());
        EXPECT_GE(defaultWorkerCount(), 1u);
    }
}

TEST(DefaultWorkerCount, VariableGivesACountOrEveryProcessor) {
    const std::vector<std::pair<const char*, unsigned>> cases = {
        {"3", 3}, {"1", 1}, {" 5 workers", 5}, {"1000", 1000}, {"all", hardwareThreads()}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        JobsVariable jobs(value);
        EXPECT_EQ(defaultWorkerCount(), expected);
    }
}

TEST(DefaultWorkerCount, JobsOptionReplacesTheVariable) {
    JobsVariable jobs("12");
    RunOptions options;
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(parseRunOptions({"wbshaders", "run", "in", "--jobs", "2"}, defaultWorkerCount(),
                                options, err));
    std::fclose(err);
    EXPECT_EQ(options.workerCount, 2u);
}

TEST(WorkerPool, StartsEveryThreadEvenWithoutWorkAndClaimsEachItemOnce) {
    for (unsigned items : {0u, 2u, 1000u}) {
        SCOPED_TRACE(items);
        std::atomic<uint64_t> next{0};
        std::vector<std::atomic<int>> claims(items);
        std::mutex lock;
        std::set<std::thread::id> threads;
        ASSERT_TRUE(runWorkerPool(
            8,
            [&] {
                {
                    std::lock_guard<std::mutex> guard(lock);
                    threads.insert(std::this_thread::get_id());
                }
                for (uint64_t i; (i = next.fetch_add(1)) < items;)
                    claims[i].fetch_add(1);
            },
            nullptr));
        EXPECT_EQ(threads.size(), 8u);
        for (const std::atomic<int>& count : claims)
            EXPECT_EQ(count.load(), 1);
    }
}

}  // namespace
}  // namespace wbshaders
