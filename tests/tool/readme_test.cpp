// The README quotes what the quick start prints; the summary lines it quotes, sizes included, are
// held to a real run of the samples, so that the quote cannot drift from the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_process.h"
#include "real_dxc.h"
#include "tool_capture.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;

bool isSummaryLine(const std::string& line) {
    return line.rfind("compiled ", 0) == 0 || line.rfind("  PS ", 0) == 0 ||
           line.rfind("  VS ", 0) == 0 || line.rfind("Sizes: ", 0) == 0;
}

std::vector<std::string> summaryLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (isSummaryLine(line))
            lines.push_back(line);
    }
    return lines;
}

// The lines of the fenced block after the sentence that introduces the quick start's output.
std::string quotedQuickstartOutput() {
    std::ifstream in(std::string(ZU_SOURCE_DIR) + "/README.md");
    const std::string readme{std::istreambuf_iterator<char>(in), {}};
    const size_t intro = readme.find("When things go well, `scripts/quickstart.sh` ends like this");
    const size_t open = readme.find("```\n", intro);
    const size_t close = readme.find("```", open + 4);
    if (intro == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    return readme.substr(open + 4, close - open - 4);
}

TEST(Readme, QuickstartSummaryLinesAreWhatARunPrints) {
    ZU_REQUIRE_REAL_DXC();
    const std::vector<std::string> quoted = summaryLines(quotedQuickstartOutput());
    ASSERT_FALSE(quoted.empty()) << "README.md has no quoted quick start output";
    zutest::inFreshProcess([&] {
        testing::ScratchDir dir;
        // What the quick start runs, with the cache off so that every text is compiled.
        const testing::ToolOutput result =
            testing::runTool({"run", (fs::path(ZU_BINARY_DIR) / "examples").string(), "--out",
                              (dir.path() / "out").string(), "--hlsl", "--dxc",
                              zutest::realDxcDir(), "--quiet", "--no-cache"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::vector<std::string> actual = summaryLines(result.out);
        std::string paste;
        for (const std::string& line : actual)
            paste += line + "\n";
        EXPECT_EQ(quoted, actual) << "README.md's quoted quick start output has drifted from the "
                                     "tool; paste these lines over the same lines there:\n"
                                  << paste;
    });
}

}  // namespace
}  // namespace wbshaders
