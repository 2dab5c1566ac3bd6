// The translate command end to end: reading, parsing, translating and what goes where.
#include <gtest/gtest.h>

#include "tool_capture.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {
namespace {

using testing::runTool;
using testing::ScratchDir;
using testing::writeBytes;

TEST(TranslateCommand, UnreadableInputIsAParseFailureOfNoData) {
    ScratchDir dir;
    const std::string missing = (dir.path() / "missing.fxo").string();
    // A missing file, the same with an ignored extra argument, and a folder all hand the reader
    // no data at all.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"translate", missing},
          std::vector<std::string>{"translate", missing, "--extra"},
          std::vector<std::string>{"translate", dir.path().string()}}) {
        SCOPED_TRACE(args.back());
        testing::ToolOutput result = runTool(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "parse: null container\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(TranslateCommand, ReportsTheReadersMessageForABadContainer) {
    ScratchDir dir;
    const std::string bytes("\x10\x2A\x11\x00 not a container", 21);
    writeBytes(dir.path() / "bad.fxo", bytes);
    zushaders::ContainerParseResult expected =
        zushaders::parseShaderContainer(bytes.data(), bytes.size());
    ASSERT_FALSE(expected.ok);

    testing::ToolOutput result = runTool({"translate", (dir.path() / "bad.fxo").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "parse: " + expected.error + "\n");
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace wbshaders
