// The batches' progress: the status text, the redraw limit, and what run shows on a terminal, in a
// file, and with --quiet or --progress=always.
#include "progress.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_test_support.h"
#include "tool_capture.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

TEST(Progress, StatusNamesDoneFailuresRateAndTimeLeft) {
    struct Case {
        uint64_t done, total, failed;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, 1200, 0, 0, "[0/1200] 0 failed"},
        {300, 1200, 2, 5, "[300/1200] 2 failed, 60.0/s, 15 s left"},
        {100, 1200, 0, 10, "[100/1200] 0 failed, 10.0/s, 1 min 50 s left"},
        {1, 10000, 0, 1, "[1/10000] 0 failed, 1.0/s, 2 h 46 min left"},
        // At the end the time taken instead of the time left.
        {1200, 1200, 3, 20, "[1200/1200] 3 failed, 60.0/s, 20 s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressStatus(c.done, c.total, c.failed, c.seconds), c.text);
}

// Redraws are limited in time, whatever the number of containers; the end draws the last state.
TEST(Progress, RedrawsAtMostOncePerInterval) {
    std::FILE* stream = std::tmpfile();
    {
        LiveProgress progress(stream, 1000, uint64_t{3600} * 1'000'000'000);
        for (int i = 0; i < 1000; ++i)
            progress.finished(i % 100 == 0);
        progress.end();
    }
    const std::string text = testing::readBack(stream);
    EXPECT_EQ(text.rfind("\r[0/1000] 0 failed\x1b[K\r[1000/1000] 10 failed, ", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2);
}

// A message erases the status line, stands on a line of its own, and the status is drawn again.
TEST(Progress, AMessageGoesAboveTheStatusLine) {
    std::FILE* stream = std::tmpfile();
    {
        LiveProgress progress(stream, 2, uint64_t{3600} * 1'000'000'000);
        progress.finished(false);
        progress.note("cannot write x: No space left on device");
        progress.end();
    }
    const std::string text = testing::readBack(stream);
    EXPECT_EQ(text.rfind("\r[0/2] 0 failed\x1b[K\r\x1b[Kcannot write x: No space left on device\n"
                         "\r[1/2] 0 failed, ",
                         0),
              0u)
        << text;
}

std::vector<std::string> runArgs(const fs::path& in, const fs::path& out) {
    return {"run", in.string(), "--out", out.string(), "--no-dxil", "--no-spirv", "--jobs", "2"};
}

// A file gets the plain lines and the last one at 100%; --progress=always draws the status line
// into it; --quiet and --progress=never show nothing.
TEST(Progress, RunShowsWhatTheModeAsksFor) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    testing::writeContainer(in / "a.fxo", testing::kPixelSource);
    testing::writeContainer(in / "b.fxo", testing::kUntranslatableSource);
    struct Case {
        std::vector<std::string> extra;
        std::string start;  // what standard error starts with
        std::string end;    // and ends with
    };
    const Case cases[] = {
        {{}, "  2/2\n", "  2/2\n"},
        {{"--progress=auto"}, "  2/2\n", "  2/2\n"},
        {{"--progress=always"}, "\r[0/2] 0 failed\x1b[K", " 1 failed, "},
        {{"--progress", "always"}, "\r[0/2] 0 failed\x1b[K", " 1 failed, "},
        {{"--quiet"}, "", ""},
        {{"--progress=never"}, "", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = runArgs(in, dir.path() / "out");
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        SCOPED_TRACE(c.extra.empty() ? "default" : c.extra.back());
        const testing::ToolOutput result = testing::runTool(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err.rfind(c.start, 0), 0u) << result.err;
        if (c.start.empty())
            EXPECT_EQ(result.err, "");
        if (c.end.empty() || c.end == c.start)
            continue;
        // The status line's last state, then its line end.
        const size_t last = result.err.rfind('\r');
        EXPECT_EQ(result.err.substr(last, 6), "\r[2/2]") << result.err;
        EXPECT_NE(result.err.find(c.end, last), std::string::npos) << result.err;
        EXPECT_EQ(result.err.back(), '\n');
    }
}

// Without a terminal the plain lines come every 250 containers, and the last one at 100% once.
TEST(Progress, PlainLinesEndAtOneHundredPercentOnce) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    for (int i = 0; i < 251; ++i)
        testing::writeContainer(in / ("s" + std::to_string(1000 + i) + ".fxo"),
                                testing::kPixelSource);
    const testing::ToolOutput all = testing::runTool(runArgs(in, dir.path() / "out"));
    EXPECT_EQ(all.err, "  250/251\n  251/251\n");
    fs::remove(in / "s1250.fxo");
    const testing::ToolOutput even = testing::runTool(runArgs(in, dir.path() / "out"));
    EXPECT_EQ(even.err, "  250/250\n");
}

#ifdef ZU_WBSHADERS_PROGRAM
// On a terminal the default is the live line, redrawn in place, and no plain lines.
TEST(Progress, ATerminalGetsTheLiveLine) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    testing::writeContainer(in / "a.fxo", testing::kPixelSource);
    const std::vector<std::string> args = runArgs(in, dir.path() / "out");
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<char*> argv = {const_cast<char*>(ZU_WBSHADERS_PROGRAM)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(ZU_WBSHADERS_PROGRAM, argv.data());
        _exit(127);
    }
    std::string seen;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(n));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\r[0/1] 0 failed\x1b[K"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r[1/1] 0 failed, "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("  1/1\r\n"), std::string::npos) << seen;
}
#endif

}  // namespace
}  // namespace wbshaders
