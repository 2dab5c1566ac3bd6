// Runs a test body in a forked child process, for tests that change process-wide state that
// cannot be undone, such as loading the compiler library.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace zutest {

// Expectations that fail in the child are printed there and make the child exit with 1, which
// fails the test here.
inline void inFreshProcess(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) {
        // Only the child's own failures count: the parent's earlier ones are in the copy too.
        const ::testing::TestResult* result =
            ::testing::UnitTest::GetInstance()->current_test_info()->result();
        const int before = result->total_part_count();
        body();
        bool failed = false;
        for (int i = before; i < result->total_part_count(); ++i)
            failed = failed || result->GetTestPartResult(i).failed();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(failed ? 1 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child process failed (its messages are above)";
}

// The id of a process that has ended and been reaped, for names that claim a dead writer.
inline pid_t endedProcessId() {
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    while (pid > 0 && waitpid(pid, nullptr, 0) < 0) {
    }
    return pid;
}

}  // namespace zutest
