// The compile command, run as its own program so that each run loads its compiler afresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostile_inputs.h"
#include "real_dxc.h"
#include "tool_capture.h"
#include "zushaders/compiler.h"

namespace {

using wbshaders::testing::ScratchDir;
using wbshaders::testing::ToolOutput;
using wbshaders::testing::writeBytes;

std::string readFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the wbshaders program with the arguments after its name and extra environment entries.
ToolOutput runProgram(const ScratchDir& scratch, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) {
    const std::filesystem::path outPath = scratch.path() / "stdout.txt";
    const std::filesystem::path errPath = scratch.path() / "stderr.txt";
    std::vector<std::string> argv = {ZU_WBSHADERS_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        // Under AddressSanitizer: the released compiler library frees some of its own objects
        // through a base type of another size; that is inside the library, not in the tool.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan != nullptr ? asan : "") + ":new_delete_type_mismatch=0").c_str(),
               1);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ToolOutput result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFileText(outPath);
    result.err = readFileText(errPath);
    return result;
}

const char* const kPixelShader =
    "float4 main(float4 pos : SV_Position) : SV_Target { return pos * 0.5; }\n";
const char* const kVertexShader =
    "float4 main(float3 pos : POSITION) : SV_Position {\n"
    "    return float4(pos, 1.0);\n}\n";
const char* const kWarningShader =
    "float4 main(float4 pos : SV_Position) : SV_Target { float2 v = pos; return v.xyxy; }\n";

TEST(CompileCommand, FewerThanTwoArgumentsIsAUsageError) {
    for (const auto& args : {std::vector<std::string>{"compile"},
                             std::vector<std::string>{"compile", "shader.hlsl"}}) {
        const ToolOutput result = wbshaders::testing::runTool(args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "compile <file.hlsl> <vs|ps> [--spirv] [--dxc <dir>]\n");
    }
}

TEST(CompileCommand, ALibraryThatCannotBeLoadedStopsTheCommand) {
    ScratchDir scratch;
    const std::string source = (scratch.path() / "a.hlsl").string();
    writeBytes(source, kPixelShader);
    const std::string missing = (scratch.path() / "nowhere").string();
    const ToolOutput result = runProgram(scratch, {"compile", source, "ps", "--dxc", missing});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "DXC: cannot load " + missing +
                              ": cannot open shared object file: No such file or directory\n");
}

// With the stand-in compiler: what the command hands the compiler, and how it reports.
TEST(CompileCommand, ArgumentRulesAndReportWithTheStandinCompiler) {
    ScratchDir scratch;
    const std::filesystem::path libFolder = scratch.path() / "search";
    std::filesystem::create_directories(libFolder);
    std::filesystem::copy_file(ZU_STANDIN_LIBRARY, libFolder / "libdxcompiler.so");
    const std::string source = (scratch.path() / "a.hlsl").string();
    writeBytes(source, "abc");
    const std::string log = (scratch.path() / "standin.log").string();

    struct Case {
        std::vector<std::string> args;  // after the source file
        const char* messages;           // the stand-in's compiler text, or null
        const char* mode;
        int exitCode;
        std::string out;
        std::string profileAndTail;  // what the logged arguments start and end with
    };
    const Case cases[] = {
        // --dxc as the last argument is ignored: the bare name goes through the system search.
        {{"ps", "--dxc"}, nullptr, "", 0, "\nok: 27 bytes\n", "ps_6_0|-Qstrip_reflect"},
        {{"VS", "--frobnicate", "--dxc"},
         nullptr,
         "",
         0,
         "\nok: 27 bytes\n",
         "ps_6_0|-Qstrip_reflect"},
        {{"vs", "--spirv", "--dxc"},
         "warning: w",
         "",
         0,
         "warning: w\nok: 27 bytes\n",
         "vs_6_0|-fvk-invert-y"},
        {{"vs", "--dxc"},
         "error: e\n",
         "status-fails",
         1,
         "error: e\n\nERROR: 0 bytes\n",
         "vs_6_0|-Qstrip_reflect"},
        {{"ps", "--dxc"},
         nullptr,
         "empty-object",
         1,
         "\nERROR: 0 bytes\n",
         "ps_6_0|-Qstrip_reflect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"compile", source};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::pair<std::string, std::string>> env = {
            {"LD_LIBRARY_PATH", libFolder.string()},
            {"ZU_STANDIN_LOG", log},
            {"ZU_STANDIN_MODE", c.mode}};
        if (c.messages != nullptr)
            env.emplace_back("ZU_STANDIN_MESSAGES", c.messages);
        std::filesystem::remove(log);
        const ToolOutput result = runProgram(scratch, args, env);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, "");
        const std::string logged = readFileText(log);
        const std::string first = c.profileAndTail.substr(0, c.profileAndTail.find('|'));
        const std::string last = c.profileAndTail.substr(c.profileAndTail.find('|') + 1);
        EXPECT_NE(logged.find("size=3 include=none"), std::string::npos) << logged;
        EXPECT_NE(logged.find("args=-T " + first + " "), std::string::npos) << logged;
        EXPECT_NE(logged.find(" " + last + "\n"), std::string::npos) << logged;
    }
}

// A source that cannot be read is never compiled: its path and the reason on standard error.
TEST(CompileCommand, UnreadableSourceStopsBeforeTheCompilerWithThePathAndTheReason) {
    ScratchDir scratch;
    const std::string log = (scratch.path() / "standin.log").string();
    for (const wbshaders::testing::HostileInput& input :
         wbshaders::testing::makeHostileFiles(scratch.path())) {
        SCOPED_TRACE(input.path);
        const ToolOutput result =
            runProgram(scratch, {"compile", input.path.string(), "ps", "--dxc", ZU_STANDIN_LIBRARY},
                       {{"ZU_STANDIN_LOG", log}});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, input.error + "\n");
        EXPECT_EQ(readFileText(log).find("args="), std::string::npos);
    }
}

TEST(CompileCommand, CompilesWithTheRealCompiler) {
    if (zushaders::compilerLibraryInFolder(zutest::realDxcDir()).empty())
        GTEST_SKIP() << "no real DXC library in " << zutest::realDxcDir();
    ScratchDir scratch;
    const std::string pixel = (scratch.path() / "pixel.hlsl").string();
    const std::string vertex = (scratch.path() / "vertex.hlsl").string();
    const std::string warning = (scratch.path() / "warning.hlsl").string();
    const std::string broken = (scratch.path() / "broken.hlsl").string();
    writeBytes(pixel, kPixelShader);
    writeBytes(vertex, kVertexShader);
    writeBytes(warning, kWarningShader);
    writeBytes(broken, "float4 main( : SV_Target { return 0 }\n");
    const std::string dxc = zutest::realDxcDir();

    const std::regex okReport("\nok: [1-9][0-9]* bytes\n");
    for (const auto& args :
         {std::vector<std::string>{pixel, "ps"}, std::vector<std::string>{pixel, "ps", "--spirv"},
          std::vector<std::string>{vertex, "vs"},
          std::vector<std::string>{vertex, "vs", "--spirv"}}) {
        std::vector<std::string> full = {"compile"};
        full.insert(full.end(), args.begin(), args.end());
        full.insert(full.end(), {"--dxc", dxc});
        const ToolOutput result = runProgram(scratch, full);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_TRUE(std::regex_match(result.out, okReport)) << result.out;
        EXPECT_EQ(result.err, "");
    }

    ToolOutput result = runProgram(scratch, {"compile", warning, "ps", "--dxc", dxc});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("warning"), std::string::npos) << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\nok: [1-9][0-9]* bytes\n$")));

    result = runProgram(scratch, {"compile", broken, "ps", "--dxc", dxc});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.out.find("error"), std::string::npos) << result.out;
    EXPECT_TRUE(result.out.ends_with("\nERROR: 0 bytes\n")) << result.out;
}

}  // namespace
