// Command dispatch and the usage errors of every command, through the program entry.
#include "commands.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "tool_capture.h"

#include "zushaders/abi.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {
namespace {

using testing::runTool;

const std::string kCacheUsage =
    "  [--cache <dir> | --no-cache] [--cache-max <size>[K|M|G|T]]: the compile cache, default\n"
    "  $WBSHADERS_CACHE (off: none), else $XDG_CACHE_HOME/wbshaders, else ~/.cache/wbshaders\n";

const std::string kHelpNote = "  wbshaders help for every option\n";

struct UsageCase {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << "wbshaders";
    for (const std::string& a : c.args)
        *os << " '" << a << "'";
}

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, WritesOnlyTheExpectedDiagnostic) {
    const UsageCase& c = GetParam();
    testing::ToolOutput result = runTool(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, UsageTest,
    ::testing::Values(UsageCase{{}, 2, "wbshaders run|translate|compile ...\n"},
                      // Command words match whole, exact and case-sensitive.
                      UsageCase{{"Run"}, 2, "unknown command Run\n"},
                      UsageCase{{"RUN", "folder"}, 2, "unknown command RUN\n"},
                      UsageCase{{"runs"}, 2, "unknown command runs\n"},
                      UsageCase{{"Translate", "x.fxo"}, 2, "unknown command Translate\n"},
                      UsageCase{{"--Help"}, 2, "unknown command --Help\n"},
                      UsageCase{{"help", "Run"}, 2, "unknown command Run\n"},
                      UsageCase{{""}, 2, "unknown command \n"},
                      // A command given too little prints its usage.
                      UsageCase{{"translate"}, 2, "translate <file.fxo>\n"},
                      UsageCase{
                          {"compile"}, 2, "compile <file.hlsl> <vs|ps> [--spirv] [--dxc <dir>]\n"},
                      UsageCase{{"compile", "shader.hlsl"},
                                2,
                                "compile <file.hlsl> <vs|ps> [--spirv] [--dxc <dir>]\n"}));

INSTANTIATE_TEST_SUITE_P(
    Run, UsageTest,
    ::testing::Values(
        UsageCase{{"run"},
                  2,
                  "run <fxo-folder> --dxc <dir> --out <dir>\n"
                  "  --jobs <n>: worker threads, at most 4 per logical processor\n" +
                      kCacheUsage + kHelpNote},
        // Options no earlier grammar fixes may come before the folder.
        UsageCase{{"run", "--quiet", "--no-cache"},
                  2,
                  "run <fxo-folder> --dxc <dir> --out <dir>\n"
                  "  --jobs <n>: worker threads, at most 4 per logical processor\n" +
                      kCacheUsage + kHelpNote},
        UsageCase{{"run", "--progress"}, 2, "unknown option --progress\n"},
        UsageCase{{"run", "in", "--dxc"}, 2, "unknown option --dxc\n"},
        UsageCase{{"run", "in", "--out", "o", "--filter"}, 2, "unknown option --filter\n"},
        // A value that reads like --help is the option's value.
        UsageCase{{"run", "in", "--filter", "--help", "--bogus"}, 2, "unknown option --bogus\n"},
        UsageCase{{"run", "in", "--jobs"}, 2, "unknown option --jobs\n"},
        UsageCase{{"run", "in", "--out"}, 2, "unknown option --out\n"},
        // No abbreviations, no equals forms, no short options; pack-only options are unknown.
        UsageCase{{"run", "in", "--dxc=/opt/dxc"}, 2, "unknown option --dxc=/opt/dxc\n"},
        UsageCase{{"run", "in", "-j", "4"}, 2, "unknown option -j\n"},
        UsageCase{{"run", "in", "--HLSL"}, 2, "unknown option --HLSL\n"},
        UsageCase{{"run", "in", "--target", "dxil"}, 2, "unknown option --target\n"},
        UsageCase{{"run", "in", ""}, 2, "unknown option \n"},
        UsageCase{{"run", "in", "--cache"}, 2, "unknown option --cache\n"},
        UsageCase{{"run", "in", "--cache-max", "4X"}, 2, "bad cache size 4X\n"},
        // Scanning stops at the first bad argument.
        UsageCase{{"run", "in", "--hlsl", "extra", "--dxc"}, 2, "unknown option extra\n"}));

INSTANTIATE_TEST_SUITE_P(
    Pack, UsageTest,
    ::testing::Values(
        UsageCase{
            {"pack"},
            2,
            "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv] [--allow-empty] "
            "[--pack-version 1|2]\n"
            "  --jobs <n>: worker threads, at most 4 per logical processor\n" +
                kCacheUsage + kHelpNote},
        UsageCase{{"pack", "in", "--out", "p", "--pack-version", "3"},
                  2,
                  "unknown pack version 3 (1 or 2)\n"},
        UsageCase{{"pack", "in", "--out", "p", "--progress=sometimes"},
                  2,
                  "unknown progress mode sometimes (auto, always or never)\n"},
        UsageCase{{"pack", "in"}, 2, "--out missing\n"},
        UsageCase{{"pack", "in", "--dxc", "/opt/dxc"}, 2, "--out missing\n"},
        UsageCase{{"pack", "in", "--out", ""}, 2, "--out missing\n"},
        UsageCase{{"pack", "in", "--out", "p.pack", "--out", ""}, 2, "--out missing\n"},
        UsageCase{{"pack", "in", "--out", "p", "--target", "SPIRV"}, 2, "unknown target SPIRV\n"},
        UsageCase{{"pack", "in", "--out", "p", "--target", "dxbc"}, 2, "unknown target dxbc\n"},
        UsageCase{{"pack", "in", "--out", "p", "--target", ""}, 2, "unknown target \n"},
        // A bad target ends the command before --out is checked.
        UsageCase{{"pack", "in", "--target", "DXIL"}, 2, "unknown target DXIL\n"},
        UsageCase{{"pack", "in", "--bogus", "--target", "SPIRV"}, 2, "unknown option --bogus\n"},
        UsageCase{{"pack", "in", "--out", "p", "--target"}, 2, "unknown option --target\n"},
        UsageCase{{"pack", "in", "--out"}, 2, "unknown option --out\n"},
        UsageCase{{"pack", "in", "--out", "p", "--hlsl"}, 2, "unknown option --hlsl\n"},
        UsageCase{{"pack", "in", "--out", "p", "--no-dxil"}, 2, "unknown option --no-dxil\n"}));

// Commands that got valid arguments go on to load the compiler; a folder that holds none fails
// with the loader's message behind "DXC: " and exit code 1, before any other output.
TEST(CompilerLoad, FailureIsReportedAfterValidArguments) {
    const std::string missing = "/nonexistent/wbshaders-no-dxc";
    const std::vector<std::vector<std::string>> commands = {
        {"run", "in", "--dxc", missing},
        {"run", "in", "--dxc", missing, "--no-spirv", "--jobs", "0", "--filter", "-x"},
        {"pack", "in", "--dxc", missing, "--out", "p.pack", "--target", "spv"},
        {"compile", "shader.hlsl", "vs", "--dxc", missing, "--spirv", "--unknown"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        testing::ToolOutput result = runTool(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        ASSERT_GT(result.err.size(), 6u);
        EXPECT_EQ(result.err.substr(0, 5), "DXC: ");
        EXPECT_EQ(result.err.back(), '\n');
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line only";
    }
}

// Every way to ask for help gives it on standard output with exit code 0, and each command's help
// names every option that command takes.
TEST(Help, EveryCommandAndEveryOptionIsListed) {
    const std::vector<std::string> commands = {"translate", "compile", "run", "pack", "info"};
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
        testing::ToolOutput result = runTool(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        for (const std::string& command : commands)
            EXPECT_NE(result.out.find("\n  " + command + " "), std::string::npos) << command;
    }
    const std::pair<const char*, std::vector<const char*>> options[] = {
        {"translate", {}},
        {"compile", {"--spirv", "--dxc"}},
        {"run",
         {"--dxc", "--out", "--filter", "--jobs", "--hlsl", "--no-dxil", "--no-spirv", "--cache",
          "--no-cache", "--cache-max", "--progress=auto|always|never", "--quiet"}},
        {"pack",
         {"--dxc", "--out", "--target", "--jobs", "--cache", "--no-cache", "--cache-max",
          "--allow-empty", "--pack-version", "--progress=auto|always|never", "--quiet"}},
        {"info", {"--verify", "--dxc", "--all", "--json"}},
    };
    for (const auto& [command, names] : options) {
        SCOPED_TRACE(command);
        const testing::ToolOutput asked = runTool({"help", command});
        EXPECT_EQ(asked.exitCode, 0);
        EXPECT_EQ(asked.err, "");
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {command, "--help"}, {command, "-h"}, {command, "in", "--jobs", "2", "--help"}}) {
            const testing::ToolOutput direct = runTool(args);
            EXPECT_EQ(direct.exitCode, 0);
            EXPECT_EQ(direct.out, asked.out);
        }
        EXPECT_EQ(asked.out.find(std::string("wbshaders ") + command), asked.out.find('\n') + 1)
            << "the synopsis follows the summary line";
        for (const char* name : names)
            EXPECT_TRUE(asked.out.find(std::string("  ") + name + " ") != std::string::npos ||
                        asked.out.find(std::string("  ") + name + "\n") != std::string::npos)
                << name;
    }
}

TEST(Help, VersionNamesTheTranslatorAndTheAbi) {
    const testing::ToolOutput result = runTool({"--version", "--dxc", "/nonexistent/dxc"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out.rfind("wbshaders ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find(fmt::format("\ntranslator fingerprint: {:016X}\n",
                                          zushaders::preludeFingerprint())),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(fmt::format("\nABI version: {}\n", zushaders::kAbiVersion)),
              std::string::npos);
    // A compiler that cannot be loaded is named with the loader's reason.
    EXPECT_NE(result.out.find("\nDXC: cannot load /nonexistent/dxc: "), std::string::npos)
        << result.out;
    EXPECT_EQ(runTool({"--version", "--fast"}).err, "unknown option --fast\n");
}

}  // namespace
}  // namespace wbshaders
