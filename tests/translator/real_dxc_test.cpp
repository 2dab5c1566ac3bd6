// The real-compiler harness itself: a broken shader must fail at the right step with the
// compiler's words, and a good one must come back with objects, or every compile test is void.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "real_dxc.h"

namespace {

using zushaders::ShaderStage;

TEST(RealDxcHarness, ReportsTheCompilersErrorAndKeepsTheSource) {
    ZU_REQUIRE_REAL_DXC();
    const char* broken = "float4 main() : SV_Target\n{\n\treturn undeclaredThing;\n}\n";
    for (zutest::DxcTarget target : {zutest::DxcTarget::Dxil, zutest::DxcTarget::Spirv}) {
        zutest::TargetResult r =
            zutest::compileWithRealDxc(broken, ShaderStage::Pixel, target, "broken");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.step, target == zutest::DxcTarget::Dxil ? "dxil" : "spirv");
        EXPECT_NE(r.messages.find("undeclaredThing"), std::string::npos) << r.messages;
        EXPECT_EQ(r.objectSize, 0u);
        EXPECT_NE(r.messages.find("HLSL kept at " + r.keptSource), std::string::npos) << r.messages;
        EXPECT_TRUE(std::filesystem::exists(r.keptSource)) << r.keptSource;
        zutest::removeKeptFiles(r);
        EXPECT_FALSE(std::filesystem::exists(r.keptSource));
    }
    zutest::BothTargetsResult both =
        zutest::compileForBothTargets(broken, ShaderStage::Pixel, "broken");
    EXPECT_FALSE(both.ok());
    zutest::removeKeptFiles(both.dxil);
    zutest::removeKeptFiles(both.spirv);
}

TEST(RealDxcHarness, GoodShadersComeBackWithObjects) {
    ZU_REQUIRE_REAL_DXC();
    struct Case {
        ShaderStage stage;
        const char* hlsl;
    } cases[] = {
        {ShaderStage::Pixel,
         "float4 main(float4 p : SV_Position) : SV_Target\n{\n\treturn p * 0.5;\n}\n"},
        {ShaderStage::Vertex,
         "float4 main(uint id : SV_VertexID) : SV_Position\n{\n\treturn float(id);\n}\n"},
    };
    for (const Case& c : cases) {
        zutest::BothTargetsResult both = zutest::compileForBothTargets(c.hlsl, c.stage, "good");
        EXPECT_TRUE(both.dxil.ok) << both.dxil.messages;
        EXPECT_TRUE(both.spirv.ok) << both.spirv.messages;
        EXPECT_EQ(both.spirv.step, "spirv-val");
        EXPECT_GT(both.dxil.objectSize, 0u);
        EXPECT_GT(both.spirv.objectSize, 0u);
        // A SPIR-V module starts with its magic number; a DXIL container with "DXBC".
        ASSERT_GE(both.spirv.object.size(), 4u);
        EXPECT_EQ(both.spirv.object[0], 0x03);
        EXPECT_EQ(both.spirv.object[3], 0x07);
        ASSERT_GE(both.dxil.object.size(), 4u);
        EXPECT_EQ(std::string(both.dxil.object.begin(), both.dxil.object.begin() + 4), "DXBC");
    }
}

// A vertex shader's SPIR-V is compiled with -fvk-invert-y; the pixel shader's is not.
TEST(RealDxcHarness, InvertsYOnlyForVertexSpirv) {
    auto has = [](const std::vector<std::string>& args, const char* a) {
        return std::find(args.begin(), args.end(), a) != args.end();
    };
    EXPECT_TRUE(
        has(zutest::dxcArguments(ShaderStage::Vertex, zutest::DxcTarget::Spirv), "-fvk-invert-y"));
    EXPECT_FALSE(
        has(zutest::dxcArguments(ShaderStage::Pixel, zutest::DxcTarget::Spirv), "-fvk-invert-y"));
    EXPECT_FALSE(has(zutest::dxcArguments(ShaderStage::Vertex, zutest::DxcTarget::Dxil), "-spirv"));
}

}  // namespace
