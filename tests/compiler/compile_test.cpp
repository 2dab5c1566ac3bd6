#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "zushaders/compiler.h"

namespace {

using zushaders::CompileTarget;
using zushaders::ShaderStage;
using zutest::inFreshProcess;
using zutest::kStandinLibrary;
using zutest::Scratch;
using zutest::Standin;

const std::string kStandinObject = std::string("DXBC") + std::string(16, '\x5a') + "STANDIN";

TEST(CompileHlsl, PassesTheExactArgumentsForEachStageAndTarget) {
    struct Case {
        ShaderStage stage;
        CompileTarget target;
        const char* args;
    };
    const std::string common = "-E main -HV 2021 -O3 -Gis -Qstrip_debug";
    const Case cases[] = {
        {ShaderStage::Pixel, CompileTarget::Dxil, "count=10 args=-T ps_6_0 $ -Qstrip_reflect"},
        {ShaderStage::Vertex, CompileTarget::Dxil, "count=10 args=-T vs_6_0 $ -Qstrip_reflect"},
        {ShaderStage::Vertex, static_cast<CompileTarget>(7),
         "count=10 args=-T vs_6_0 $ -Qstrip_reflect"},
        {ShaderStage::Pixel, CompileTarget::Spirv,
         "count=12 args=-T ps_6_0 $ -spirv -fspv-target-env=vulkan1.2 -fvk-use-dx-layout"},
        {ShaderStage::Vertex, CompileTarget::Spirv,
         "count=13 args=-T vs_6_0 $ -spirv -fspv-target-env=vulkan1.2 -fvk-use-dx-layout "
         "-fvk-invert-y"},
    };
    Scratch scratch;
    inFreshProcess([&] {
        Standin standin(scratch);
        ASSERT_TRUE(zushaders::loadCompilerLibrary(kStandinLibrary, nullptr));
        zushaders::ShaderCompiler compiler;
        standin.takeLog();
        // The source goes over with its length: an embedded NUL does not cut it short.
        const std::string source("float4 main() : SV_Target { return 0; }\0tail", 44);
        for (const Case& c : cases) {
            std::string expected = c.args;
            expected.replace(expected.find('$'), 1, common);
            const auto result = zushaders::compileHlsl(compiler, source, c.stage, c.target);
            EXPECT_TRUE(result.ok);
            EXPECT_EQ(
                standin.takeLog(),
                std::vector<std::string>{
                    "compile encoding=65001 size=44 include=none result=IDxcResult " + expected});
            // The list that callers key compiled objects on is the one the compiler got.
            const std::vector<std::string> listed = zushaders::compileArguments(c.stage, c.target);
            std::string joined = "count=" + std::to_string(listed.size()) + " args=";
            for (size_t i = 0; i < listed.size(); ++i)
                joined += (i > 0 ? " " : "") + listed[i];
            EXPECT_EQ(joined, expected);
        }
    });
}

// Every way a compilation can end, as the library reports it.
TEST(CompileHlsl, ResultFollowsWhatTheCompilerReports) {
    struct Case {
        const char* mode;
        const char* messages;  // the compiler's error output; null: none
        bool ok;
        std::string expected;
        size_t objectSize;
    };
    const size_t full = kStandinObject.size();
    const Case cases[] = {
        {"", nullptr, true, "", full},
        {"", "", true, "", full},
        {"", "warning: implicit truncation\n", true, "warning: implicit truncation\n", full},
        {"compile-fails", "error: ignored", false, "DXC Compile call failed", 0},
        {"compile-no-result", nullptr, false, "DXC Compile call failed", 0},
        {"status-fails", "error: bad\n", false, "error: bad\n", 0},
        {"status-fails", nullptr, false, "", 0},
        {"no-object", "warning: w\n", false, "warning: w\nno object produced", 0},
        {"no-object", nullptr, false, "no object produced", 0},
        {"empty-object", "warning: w\n", false, "warning: w\n", 0},
    };
    Scratch scratch;
    inFreshProcess([&] {
        Standin standin(scratch);
        ASSERT_TRUE(zushaders::loadCompilerLibrary(kStandinLibrary, nullptr));
        zushaders::ShaderCompiler compiler;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + " / " + (c.messages ? c.messages : "(none)"));
            Standin::mode(c.mode);
            if (c.messages != nullptr)
                Standin::messages(c.messages);
            else
                unsetenv("ZU_STANDIN_MESSAGES");
            const auto result =
                zushaders::compileHlsl(compiler, "x", ShaderStage::Pixel, CompileTarget::Dxil);
            EXPECT_EQ(result.ok, c.ok);
            EXPECT_EQ(result.messages, c.expected);
            EXPECT_EQ(result.object.size(), c.objectSize);
            if (c.ok) {
                EXPECT_EQ(std::string(result.object.begin(), result.object.end()), kStandinObject);
            }
        }
    });
}

}  // namespace
