// The fxdis command: the text on standard output, exit status 1 for an unreadable file and 2
// for bad usage.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fxasm.h"
#include "fxdis.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

TEST(FxdisCommand, PrintsTheDisassemblyAndReportsBadInput) {
    const fs::path tool = fs::path(ZU_BINARY_DIR) / "tools" / "fxdis" / "fxdis";
    if (!fs::exists(tool))
        GTEST_SKIP() << "the fxdis command is not built at " << tool;
    const fs::path dir =
        fs::temp_directory_path() /
        ("fxdis-command-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(dir);

    fxasm::AssembleResult shader =
        fxasm::assemble("shader pixel\ncode\nexece addr=1 seq=a\nalu vop=add sop=adds vdst=r1\n");
    ASSERT_TRUE(shader.ok) << shader.error;
    const fs::path in = dir / "shader.fxo";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(shader.bytes.data()),
               static_cast<std::streamsize>(shader.bytes.size()));
    auto printed = zushaders::platform::runProgram({tool.string(), in.string()});
    EXPECT_EQ(printed.exitCode, 0) << printed.output;
    EXPECT_EQ(printed.output, fxdis::disassemble(shader.bytes).text);

    auto missing = zushaders::platform::runProgram({tool.string(), (dir / "absent.fxo").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output.rfind("fxdis: cannot read ", 0), 0u) << missing.output;

    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {tool.string()}, {tool.string(), in.string(), in.string()}, {tool.string(), "-x"}}) {
        auto usage = zushaders::platform::runProgram(args);
        EXPECT_EQ(usage.exitCode, 2) << usage.output;
        EXPECT_EQ(usage.output, "usage: fxdis FILE.fxo\n");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
