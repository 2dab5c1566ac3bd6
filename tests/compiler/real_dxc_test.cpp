// The binding against the real DirectX Shader Compiler library.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "compiler_test_support.h"
#include "zushaders/compiler.h"

// Under AddressSanitizer: the released compiler library frees some of its own objects through
// a base type of another size, which the sanitizer would stop on. That is inside the library,
// not in the binding.
extern "C" const char* __asan_default_options() {
    return "new_delete_type_mismatch=0";
}

namespace {

using zushaders::CompileResult;
using zushaders::CompileTarget;
using zushaders::ShaderStage;
using zutest::inFreshProcess;

const char* const kPixelShader = R"(
Texture2D<float4> tex : register(t0);
SamplerState samp : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {
    return tex.Sample(samp, uv) * pos.w;
}
)";

const char* const kVertexShader = R"(
cbuffer Transform : register(b0) { float4x4 world; };
struct Out { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
Out main(float3 pos : POSITION, float2 uv : TEXCOORD0) {
    Out o;
    o.pos = mul(float4(pos, 1.0), world);
    o.uv = uv;
    return o;
}
)";

const char* const kWarningShader = R"(
float4 main(float4 pos : SV_Position) : SV_Target {
    float2 v = pos;
    return v.xyxy;
}
)";

void loadRealCompiler() {
    std::string error;
    ASSERT_TRUE(zushaders::loadCompilerLibrary(zutest::realDxcDir(), &error)) << error;
}

TEST(RealDxc, VersionAndDescriptionTexts) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        const std::string version = zushaders::compilerVersion();
        const std::string description = zushaders::compilerDescription();
        std::smatch parts;
        ASSERT_TRUE(
            std::regex_match(version, parts, std::regex(R"((\d+\.\d+), validator \d+\.\d+)")))
            << version;
        EXPECT_TRUE(std::regex_match(description, std::regex("dxcompiler " + parts[1].str() +
                                                             R"(( commit \d+ [0-9a-f]+)?)")))
            << description;
    });
}

TEST(RealDxc, CompilesBothStagesToBothTargets) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        zushaders::ShaderCompiler compiler;
        const struct {
            const char* source;
            ShaderStage stage;
        } shaders[] = {{kPixelShader, ShaderStage::Pixel}, {kVertexShader, ShaderStage::Vertex}};
        for (const auto& shader : shaders) {
            SCOPED_TRACE(shader.stage == ShaderStage::Vertex ? "vertex" : "pixel");
            const CompileResult dxil =
                zushaders::compileHlsl(compiler, shader.source, shader.stage, CompileTarget::Dxil);
            EXPECT_TRUE(dxil.ok) << dxil.messages;
            EXPECT_EQ(dxil.messages, "");
            // The compiler signs DXIL with its own validator.
            EXPECT_TRUE(zushaders::isSignedDxil(dxil.object));
            std::string error;
            const std::vector<uint8_t> before = dxil.object;
            EXPECT_TRUE(zushaders::validateDxil(compiler, dxil.object, &error)) << error;
            EXPECT_EQ(dxil.object, before);

            const CompileResult spirv =
                zushaders::compileHlsl(compiler, shader.source, shader.stage, CompileTarget::Spirv);
            EXPECT_TRUE(spirv.ok) << spirv.messages;
            ASSERT_GE(spirv.object.size(), 4u);
            EXPECT_EQ(spirv.object[0], 0x03);  // SPIR-V magic, little-endian
            EXPECT_EQ(spirv.object[3], 0x07);
            EXPECT_FALSE(zushaders::isSignedDxil(spirv.object));
            std::error_code ec;
            if (std::filesystem::is_regular_file(zutest::kSpirvValPath, ec)) {
                std::string output;
                EXPECT_TRUE(zushaders::validateSpirv(zutest::kSpirvValPath, spirv.object, &output))
                    << output;
            }
        }
    });
}

TEST(RealDxc, ReportsErrorsAndWarnings) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        zushaders::ShaderCompiler compiler;
        for (CompileTarget target : {CompileTarget::Dxil, CompileTarget::Spirv}) {
            SCOPED_TRACE(target == CompileTarget::Spirv ? "spirv" : "dxil");
            const CompileResult syntax = zushaders::compileHlsl(
                compiler, "float4 main( : SV_Target { return 0 }", ShaderStage::Pixel, target);
            EXPECT_FALSE(syntax.ok);
            EXPECT_NE(syntax.messages.find("error"), std::string::npos) << syntax.messages;
            EXPECT_TRUE(syntax.object.empty());

            const CompileResult warned =
                zushaders::compileHlsl(compiler, kWarningShader, ShaderStage::Pixel, target);
            EXPECT_TRUE(warned.ok) << warned.messages;
            EXPECT_NE(warned.messages.find("warning"), std::string::npos) << warned.messages;
            EXPECT_FALSE(warned.object.empty());

            // There is no include handler: nothing outside the source can be read.
            const CompileResult included = zushaders::compileHlsl(
                compiler, std::string("#include \"prelude.hlsl\"\n") + kPixelShader,
                ShaderStage::Pixel, target);
            EXPECT_FALSE(included.ok);
            EXPECT_NE(included.messages.find("prelude.hlsl"), std::string::npos)
                << included.messages;
        }
    });
}

TEST(RealDxc, BadSourcesFailOrCompileWithoutHarm) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        zushaders::ShaderCompiler compiler;
        std::string binary;
        for (int i = 0; i < 4096; ++i)
            binary.push_back(static_cast<char>((i * 167 + 13) & 0xff));
        for (const std::string& source : {std::string(), binary, std::string("\xff\xfe\0\0", 4)}) {
            const CompileResult result =
                zushaders::compileHlsl(compiler, source, ShaderStage::Pixel, CompileTarget::Dxil);
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.object.empty());
        }
        // Eight megabytes of comment after a valid shader.
        std::string huge = kPixelShader;
        const std::string line = "// padding padding padding padding padding padding padding\n";
        while (huge.size() < (8u << 20))
            huge += line;
        const CompileResult result =
            zushaders::compileHlsl(compiler, huge, ShaderStage::Pixel, CompileTarget::Spirv);
        EXPECT_TRUE(result.ok) << result.messages.substr(0, 400);
    });
}

TEST(RealDxc, ValidatorRejectsADamagedObject) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        zushaders::ShaderCompiler compiler;
        const CompileResult dxil =
            zushaders::compileHlsl(compiler, kPixelShader, ShaderStage::Pixel, CompileTarget::Dxil);
        ASSERT_TRUE(dxil.ok) << dxil.messages;
        // Damage the bitcode near the end of the container, past its part table.
        std::vector<uint8_t> damaged = dxil.object;
        for (size_t i = damaged.size() - 64; i < damaged.size() - 32; ++i)
            damaged[i] ^= 0x5a;
        std::string error = "stale";
        EXPECT_FALSE(zushaders::validateDxil(compiler, damaged, &error));
        EXPECT_NE(error, "stale");
        EXPECT_EQ(error.find('\0'), std::string::npos);
        EXPECT_FALSE(zushaders::validateDxil(compiler, damaged, nullptr));
        EXPECT_FALSE(zushaders::validateDxil(compiler, {}, nullptr));
    });
}

TEST(RealDxc, ManyThreadsCompileAtOnceWithTheirOwnCompilers) {
    ZU_REQUIRE_REAL_COMPILER_LIBRARY();
    inFreshProcess([] {
        loadRealCompiler();
        zushaders::ShaderCompiler reference;
        const CompileResult expectedPixel = zushaders::compileHlsl(
            reference, kPixelShader, ShaderStage::Pixel, CompileTarget::Dxil);
        const CompileResult expectedVertex = zushaders::compileHlsl(
            reference, kVertexShader, ShaderStage::Vertex, CompileTarget::Spirv);
        ASSERT_TRUE(expectedPixel.ok && expectedVertex.ok);

        constexpr int kThreads = 8;
        std::vector<int> matches(kThreads, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                zushaders::ShaderCompiler compiler;
                for (int i = 0; i < 4; ++i) {
                    const CompileResult pixel = zushaders::compileHlsl(
                        compiler, kPixelShader, ShaderStage::Pixel, CompileTarget::Dxil);
                    const CompileResult vertex = zushaders::compileHlsl(
                        compiler, kVertexShader, ShaderStage::Vertex, CompileTarget::Spirv);
                    if (pixel.object == expectedPixel.object &&
                        vertex.object == expectedVertex.object)
                        ++matches[t];
                }
            });
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(matches, std::vector<int>(kThreads, 4));
    });
}

}  // namespace
