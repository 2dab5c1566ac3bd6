// Taking the float-preservation mode out of SPIR-V: on the compiler's own output, on small
// modules with and without other float controls, on words it must refuse, and on the device,
// where the stripped shader is allowed the folds that a module without the mode gets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "vkhost/spirv_float_modes.h"
#include "vkhost_test_support.h"
#include "zushaders/compiler.h"

namespace {

using zushaders::ShaderStage;
using zushaders::vkhost::hasFloatPreservation;
using zushaders::vkhost::removeFloatPreservation;

constexpr uint32_t kMagic = 0x07230203u;

// The first word of an instruction holds its length in the high half, counting that word itself,
// and the opcode in the low half: op(2, 17) is 0x00020011.
uint32_t op(uint32_t count, uint32_t opcode) {
    return (count << 16) | opcode;
}

// OpExtension with its name as a nul-terminated literal string.
std::vector<uint32_t> extension(const std::string& name) {
    // Adding 4 before dividing rounds the length plus its nul up to whole words. The 22 characters
    // of SPV_KHR_float_controls need 23 bytes, so six words, and seven with the leading one.
    std::vector<uint32_t> words(1 + (name.size() + 4) / 4, 0u);
    words[0] = op(static_cast<uint32_t>(words.size()), 10);
    // Characters fill each word from the lowest byte up. The uint8_t cast stops a negative char
    // from spreading sign bits over its neighbours, and the bytes left at zero end the string.
    for (size_t i = 0; i < name.size(); ++i)
        words[1 + i / 4] |= uint32_t(uint8_t(name[i])) << (8 * (i % 4));
    return words;
}

std::vector<uint32_t> join(std::initializer_list<std::vector<uint32_t>> parts) {
    // The five header words are magic, version 1.3, generator, id bound and schema. The bound of 8
    // means ids used in the parts must stay below 8.
    std::vector<uint32_t> words = {kMagic, 0x00010300u, 0, 8, 0};
    for (const std::vector<uint32_t>& part : parts)
        words.insert(words.end(), part.begin(), part.end());
    return words;
}

const std::vector<uint32_t> kShader = {op(2, 17), 1};  // OpCapability Shader
const std::vector<uint32_t> kPreserveCapability = {op(2, 17), 4466};
const std::vector<uint32_t> kDenormCapability = {op(2, 17), 4464};
const std::vector<uint32_t> kFloatControls = extension("SPV_KHR_float_controls");
// This name differs from the one above only by its last character and takes the same number of
// words, so a comparison by prefix or by length would remove it wrongly.
const std::vector<uint32_t> kOtherExtension = extension("SPV_KHR_float_controls2");
const std::vector<uint32_t> kMemoryModel = {op(3, 14), 0, 1};
// The name needs two words: its four letters fill the first, and the nul goes in the second.
const std::vector<uint32_t> kEntry = {op(5, 15), 4, 1, 0x6E69616D, 0};  // Fragment %1 "main"
const std::vector<uint32_t> kOrigin = {op(3, 16), 1, 7};                // OriginUpperLeft
// The mode is set for one float width at a time, so a module that wants it for 32 and 16 bits
// carries two of these instructions.
const std::vector<uint32_t> kPreserve32 = {op(4, 16), 1, 4461, 32};
const std::vector<uint32_t> kPreserve16 = {op(4, 16), 1, 4461, 16};
const std::vector<uint32_t> kDenorm32 = {op(4, 16), 1, 4459, 32};

TEST(SpirvFloatModes, RemovesTheModeAndWhatOnlyItNeeds) {
    struct Case {
        const char* name;
        std::vector<uint32_t> module;
        std::vector<uint32_t> expected;
    };
    // The capability goes along with the mode in each case that has them, but the extension goes
    // only when no other float control remains. In the last case the extension stays although a
    // mode-free module is given, since there was nothing to remove.
    const Case cases[] = {
        {"mode of two widths, its capability and the extension",
         join({kShader, kPreserveCapability, kFloatControls, kMemoryModel, kEntry, kOrigin,
               kPreserve32, kPreserve16}),
         join({kShader, kMemoryModel, kEntry, kOrigin})},
        {"another float control keeps the extension",
         join({kShader, kPreserveCapability, kDenormCapability, kFloatControls, kMemoryModel,
               kEntry, kPreserve32, kDenorm32}),
         join({kShader, kDenormCapability, kFloatControls, kMemoryModel, kEntry, kDenorm32})},
        {"another extension stays",
         join({kShader, kPreserveCapability, kOtherExtension, kMemoryModel, kEntry, kPreserve32}),
         join({kShader, kOtherExtension, kMemoryModel, kEntry})},
        {"no mode: unchanged", join({kShader, kFloatControls, kMemoryModel, kEntry, kDenorm32}),
         join({kShader, kFloatControls, kMemoryModel, kEntry, kDenorm32})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> stripped;
        std::string error;
        ASSERT_TRUE(removeFloatPreservation(c.module, stripped, &error)) << error;
        EXPECT_EQ(stripped, c.expected);
        // The query must agree with the rewriter, also for the module that never had the mode.
        EXPECT_FALSE(hasFloatPreservation(stripped));
    }
    // This shows that the query can return true, without which the checks in the loop would prove
    // little.
    EXPECT_TRUE(hasFloatPreservation(cases[0].module));
}

TEST(SpirvFloatModes, RefusesWordsItCannotRead) {
    // Word 5 is the first one after the header. The third case claims five words where two are
    // left; the fourth has a count of zero, which would keep a walk through the instructions from
    // ever moving on.
    const std::pair<std::vector<uint32_t>, const char*> cases[] = {
        {{}, "not a SPIR-V module"},
        {{0x03022307u, 0x10000, 0, 8, 0}, "not a SPIR-V module"},
        {{kMagic, 0x10000, 0, 8, 0, op(5, 17), 1},
         "SPIR-V instruction at word 5 runs past the module"},
        {{kMagic, 0x10000, 0, 8, 0, 17u}, "SPIR-V instruction at word 5 runs past the module"},
    };
    for (const auto& [words, message] : cases) {
        std::vector<uint32_t> stripped;
        std::string error;
        EXPECT_FALSE(removeFloatPreservation(words, stripped, &error));
        EXPECT_EQ(error, message);
        // The query has no error to return, so it answers false for words it can't read.
        EXPECT_FALSE(hasFloatPreservation(words));
    }
}

TEST(SpirvFloatModes, CompilerOutputStaysValidWithoutTheMode) {
    ZU_REQUIRE_REAL_DXC();
    if (!std::filesystem::exists(zutest::kSpirvValPath))
        GTEST_SKIP() << "no spirv-val at " << zutest::kSpirvValPath;
    for (const auto& [name, stage] : {std::pair{"passthrough_vs", ShaderStage::Vertex},
                                      std::pair{"textured_ps", ShaderStage::Pixel}}) {
        SCOPED_TRACE(name);
        const std::vector<uint32_t> module = vkhosttest::exampleSpirv(name, stage);
        // If the compiler stopped emitting the mode, the rest of the test would have nothing to
        // remove, so that is checked first.
        ASSERT_TRUE(hasFloatPreservation(module));
        std::vector<uint32_t> stripped;
        std::string error;
        ASSERT_TRUE(removeFloatPreservation(module, stripped, &error)) << error;
        EXPECT_FALSE(hasFloatPreservation(stripped));
        // The mode (four words) and its capability (two); nothing else.
        EXPECT_EQ(stripped.size(), module.size() - 6);
        std::string output;
        EXPECT_TRUE(
            zushaders::validateSpirv(zutest::kSpirvValPath, vkhosttest::bytesOf(stripped), &output))
            << output;
    }
}

// With the mode, the device must keep IEEE results for special operands; without it, it may
// fold them, and what it does is printed (it is what a shader from vkd3d meets on this device).
TEST(SpirvFloatModes, DeviceKeepsSpecialResultsOnlyWithTheMode) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    // The operands come from a constant buffer, so their values are unknown when the HLSL is
    // compiled and any folding is left to the device.
    const std::string hlsl = R"(
cbuffer ZUPixelConstants : register(b1, space0) { float4 zu_PC[256]; };
float4 main() : SV_Target0
{
	float4 c = zu_PC[0];
	return float4(c.x - c.x, c.x * c.y, c.z + c.y, max(c.y, c.z));
}
)";
    const std::vector<uint32_t> module =
        vkhosttest::spirvFromHlsl(hlsl, ShaderStage::Pixel, "folds");
    ASSERT_FALSE(module.empty());
    std::vector<uint32_t> stripped;
    ASSERT_TRUE(removeFloatPreservation(module, stripped, nullptr));

    zushaders::execution::DrawInputs inputs;
    inputs.width = inputs.height = 2;
    const float inf = INFINITY;
    // These make the four outputs inf - inf, inf * 0, -0 + 0 and max(0, -0), in that order.
    inputs.pixelConstants[0] = {inf, 0.0f, -0.0f, 0.0f};
    zushaders::vkhost::DrawShaders shaders;
    // The shader reads no interpolators, so the triangle carries zeros in all 20 slots.
    zushaders::execution::Float4 topLeft[20] = {}, dx[20] = {}, dy[20] = {};
    shaders.replayVertices = zushaders::vkhost::fullScreenTriangle(2, 2, topLeft, dx, dy);
    // Only the pixel shader changes between calls, so a difference in results comes from the
    // module. If the target holds fewer than four floats, zeros are returned, which fail the NaN
    // checks instead of reading past the end.
    auto drawn = [&](const std::vector<uint32_t>& words) {
        shaders.pixel = words;
        zushaders::execution::DrawOutputs out;
        std::string error;
        EXPECT_TRUE(host->draw(shaders, inputs, out, &error)) << error;
        return out.colorTargets[0].size() >= 4 ? std::vector<float>(out.colorTargets[0].begin(),
                                                                    out.colorTargets[0].begin() + 4)
                                               : std::vector<float>(4, 0.0f);
    };
    const std::vector<float> kept = drawn(module);
    EXPECT_TRUE(std::isnan(kept[0])) << kept[0];                 // inf - inf
    EXPECT_TRUE(std::isnan(kept[1])) << kept[1];                 // inf * 0
    // The bits are compared because -0 and +0 are equal as floats, while -0 has the bits
    // 0x80000000.
    EXPECT_EQ(std::bit_cast<uint32_t>(kept[2]), 0u) << kept[2];  // -0 + +0 is +0
    // Nothing is expected of these values, since both folded and IEEE results are allowed; only
    // the draw itself must succeed.
    const std::vector<float> folded = drawn(stripped);
    std::printf(
        "without the mode: inf - inf = %g, inf * 0 = %g, -0 + 0 = %g (0x%08X), max(0, -0) = %g\n",
        folded[0], folded[1], folded[2], std::bit_cast<uint32_t>(folded[2]), folded[3]);
}

}  // namespace
