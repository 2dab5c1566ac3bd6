// Checks HLSL with the real DirectX Shader Compiler (the dxc program) and spirv-val.
//
// The compiler folder comes from WBSHADERS_TEST_DXC, else the library's compiler search
// (findCompilerPlace); it must hold bin/dxc.
// Arguments are exactly the ones the tool itself passes, so a shader that passes here
// compiles the same way in `run` and `pack`.
//
// Typical use in a test:
//
//     TEST(Something, Compiles) {
//         ZU_REQUIRE_REAL_DXC();
//         zutest::expectCompilesForBothTargets(hlsl, zushaders::ShaderStage::Pixel, "name");
//     }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zushaders/compiler.h"
#include "zushaders/container.h"

namespace zutest {

using DxcTarget = zushaders::CompileTarget;

// The compiler folder in use (WBSHADERS_TEST_DXC, else the first the search finds, else
// /opt/dxc), and whether bin/dxc is there.
std::string realDxcDir();
bool realDxcAvailable();
// spirv-val used for SPIR-V objects.
inline constexpr const char* kSpirvValPath = "/usr/bin/spirv-val";

// The exact dxc arguments for one compile, without the program, input and -Fo: those the
// library gives the compiler.
std::vector<std::string> dxcArguments(zushaders::ShaderStage stage, DxcTarget target);

struct TargetResult {
    bool ok = false;
    std::string step;      // "dxil", "spirv" or "spirv-val": where it stopped (or last ran)
    std::string messages;  // what dxc (and spirv-val) printed, or the harness's own message
    size_t objectSize = 0;
    std::vector<uint8_t> object;
    std::string keptSource;  // path of the HLSL left behind for a failed compile, else empty
};

// Deletes the HLSL (and SPIR-V) a failed compile left behind, for tests that expect failure.
void removeKeptFiles(const TargetResult& result);

// Compiles one HLSL text for one target. For SPIR-V the object also goes through
// spirv-val --target-env vulkan1.2; ok means both accepted it. `name` only labels the
// temporary files. When the compile fails the HLSL is kept in the temporary folder and
// its path is named in messages.
TargetResult compileWithRealDxc(std::string_view hlsl, zushaders::ShaderStage stage,
                                DxcTarget target, std::string_view name);

struct BothTargetsResult {
    TargetResult dxil;
    TargetResult spirv;
    bool ok() const { return dxil.ok && spirv.ok; }
};
BothTargetsResult compileForBothTargets(std::string_view hlsl, zushaders::ShaderStage stage,
                                        std::string_view name);

// Whether a SPIR-V module has an OpFOrdNotEqual, what DXC makes of a float != (DXIL's is
// unordered: NaN != NaN is true there and false here).
bool hasOrderedNotEqual(const std::vector<uint8_t>& spirv);

// Success when both targets compile, spirv-val accepts the SPIR-V and it has no ordered
// not-equal; otherwise a failure naming the shader, the failing step and the compiler's messages.
::testing::AssertionResult compilesForBothTargets(std::string_view hlsl,
                                                  zushaders::ShaderStage stage,
                                                  std::string_view name);

// EXPECT_TRUE(compilesForBothTargets(...)), reported at the caller's file and line.
#define ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(hlsl, stage, name) \
    EXPECT_TRUE(::zutest::compilesForBothTargets((hlsl), (stage), (name)))

// The same as a function, for call sites that prefer one; failures point into real_dxc.cpp,
// but the message names the shader.
void expectCompilesForBothTargets(std::string_view hlsl, zushaders::ShaderStage stage,
                                  std::string_view name);

// The text a test skips with when there is no compiler: "no real DXC at <dir>".
std::string noRealDxcMessage();

}  // namespace zutest

// Skips the current test when the real compiler is absent. Use at the top of a test body.
#define ZU_REQUIRE_REAL_DXC()                             \
    do {                                                  \
        if (!::zutest::realDxcAvailable()) {              \
            GTEST_SKIP() << ::zutest::noRealDxcMessage(); \
        }                                                 \
    } while (0)
