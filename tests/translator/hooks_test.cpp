// The fixed-function hooks of the library entry translateShader(container, options): the
// ambient-occlusion multiply on each of its targets and the water and ocean reflections. Each
// case translates tests/fixtures/translator/hooks_pixel.fxasm with its options, checks the
// lines the hook adds, and compiles the result with the real DXC for both targets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fxasm.h"
#include "golden.h"
#include "real_dxc.h"
#include "translator/stages.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace zushaders {
namespace {

// The caller's side of the water hooks: a trace record, a planar reflection that blends the
// fetched colour towards the trace, and an ocean tint of colour 0.
constexpr const char* kWaterSource = R"hlsl(struct MRSsr
{
	float4 position;
	float2 argument;
};

MRSsr mr_WaterTrace(float4 position, float2 argument)
{
	MRSsr ssr;
	ssr.position = position;
	ssr.argument = argument;
	return ssr;
}

float4 mr_WaterReflection(float4 colour, MRSsr ssr, float2 uv, bool planar)
{
	if (!planar)
		return colour;
	return lerp(colour, float4(uv + ssr.argument, ssr.position.z, colour.w), 0.25);
}

float4 mr_OceanReflection(float4 colour, MRSsr ssr)
{
	return float4(colour.xyz * (1.0 + ssr.argument.x), colour.w);
})hlsl";

// Slot of the first ALU instruction of hooks_pixel (two control-flow slots, two fetches).
constexpr uint32_t kFirstAluSlot = 4;

TranslationResult failure(std::string message) {
    TranslationResult result;
    result.error = std::move(message);
    return result;
}

TranslationResult translateFixture(const std::string& fixture, const TranslationOptions& options) {
    std::string source;
    const std::string path = zutest::translatorFixtureDir() + "/" + fixture + ".fxasm";
    if (!zutest::readTextFile(path, source))
        return failure("cannot read " + path);
    const fxasm::AssembleResult assembled = fxasm::assemble(source);
    if (!assembled.ok)
        return failure("assemble: " + assembled.error);
    const ContainerParseResult parsed =
        parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    if (!parsed.ok)
        return failure("parse: " + parsed.error);
    return translateShader(parsed.container, options);
}

struct HookCase {
    const char* name;
    std::function<void(TranslationOptions&)> configure;
    std::vector<std::string> present;  // in this order in the text
    std::vector<std::string> absent;
};

class HookTest : public ::testing::TestWithParam<HookCase> {
protected:
    TranslationResult translate() const {
        TranslationOptions options;
        options.guestTextureSize = true;
        GetParam().configure(options);
        return translateFixture("hooks_pixel", options);
    }
};

TEST_P(HookTest, AddsItsLines) {
    const TranslationResult result = translate();
    ASSERT_TRUE(result.ok) << result.error;
    size_t from = 0;
    for (const std::string& text : GetParam().present) {
        const size_t at = result.hlsl.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing (or out of order): " << text;
        from = at + text.size();
    }
    for (const std::string& text : GetParam().absent) {
        EXPECT_EQ(result.hlsl.find(text), std::string::npos) << "unexpected: " << text;
    }
}

TEST_P(HookTest, CompilesForBothTargets) {
    ZU_REQUIRE_REAL_DXC();
    const TranslationResult result = translate();
    ASSERT_TRUE(result.ok) << result.error;
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(result.hlsl, ShaderStage::Pixel,
                                        std::string("hooks_") + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Options, HookTest,
    ::testing::Values(
        HookCase{"OcclusionOnColourOutput",
                 [](TranslationOptions& o) { o.occlusion.target = OcclusionTarget::ColorOutput; },
                 {"cbuffer ZUAmbientOcclusion : register(b4, space0)",
                  "\tfloat zuAo = zu_AmbientOcclusion(iPos);\n",
                  "\tfloat4 zuAoMul = float4(zuAo, zuAo, zuAo, 1.0);\n",
                  "\toC0 = oC0 * zuAoMul;\n\tzu_AlphaTest(oC0.w);\n"},
                 {}},
        // With the alpha in the mask, the occlusion also scales alpha before the alpha test.
        HookCase{"OcclusionOnColourAlpha",
                 [](TranslationOptions& o) {
                     o.occlusion.target = OcclusionTarget::ColorOutput;
                     o.occlusion.mask = 15;
                 },
                 {"\tfloat4 zuAoMul = float4(zuAo, zuAo, zuAo, zuAo);\n",
                  "\toC0 = oC0 * zuAoMul;\n\tzu_AlphaTest(oC0.w);\n"},
                 {}},
        // Colour 2 is not exported: nothing is scaled, the inputs are still declared.
        HookCase{"OcclusionOnMissingColour",
                 [](TranslationOptions& o) {
                     o.occlusion.target = OcclusionTarget::ColorOutput;
                     o.occlusion.index = 2;
                 },
                 {"\tfloat4 zuAoMul = float4(zuAo, zuAo, zuAo, 1.0);\n"},
                 {"oC2", " * zuAoMul;"}},
        HookCase{
            "OcclusionOnConstant",
            [](TranslationOptions& o) {
                o.occlusion.target = OcclusionTarget::FloatConstant;
                o.occlusion.index = 7;
            },
            {"float4 kv2 = (zu_PC[7] * zuAoMul).xyzw;", "float4 kv2 = zu_PSConst(7 + aL).xyzw;"},
            {}},
        HookCase{"OcclusionOnInterpolator",
                 [](TranslationOptions& o) {
                     o.occlusion.target = OcclusionTarget::Interpolator;
                     o.occlusion.usage = 10;
                 },
                 {"\tr0 = iT0;\n\tr1 = iD0 * zuAoMul;\n"},
                 {}},
        HookCase{"OcclusionOnTextureFetch",
                 [](TranslationOptions& o) { o.occlusion.target = OcclusionTarget::TextureFetch; },
                 {"r2.x = (kt * zuAoMul).x;", "r3.x = kt.x;"},
                 {}},
        HookCase{"OcclusionOnRegister",
                 [](TranslationOptions& o) {
                     o.occlusion.target = OcclusionTarget::Register;
                     o.occlusion.index = 4;
                     o.occlusion.address = kFirstAluSlot;
                 },
                 {"\t\tr4.xyzw = kvr.xyzw;\n\t}\n\tr4 = r4 * zuAoMul;\n\t{\n"},
                 {"r2 = r2 * zuAoMul;"}},
        HookCase{"WaterOnFetches",
                 [](TranslationOptions& o) {
                     o.water.fetchMask = 0x3;
                     o.water.traceArgument = "iT0.zw";
                     o.water.source = kWaterSource;
                 },
                 {"struct MRSsr", "\tMRSsr mrSsr = mr_WaterTrace(iPos, iT0.zw);\n",
                  "kt = mr_WaterReflection(kt, mrSsr, mrUv, true);",
                  "kt = mr_WaterReflection(kt, mrSsr, mrUv, false);"},
                 {"mr_OceanReflection(oC0"}},
        // The ocean alone still declares the water source and traces mrSsr.
        HookCase{"OceanOnly",
                 [](TranslationOptions& o) {
                     o.water.oceanReflection = true;
                     o.water.source = kWaterSource;
                 },
                 {"struct MRSsr", "\tMRSsr mrSsr = mr_WaterTrace(iPos, float2(0.0, 0.0));\n",
                  "\toC0 = mr_OceanReflection(oC0, mrSsr);\n\tzu_AlphaTest(oC0.w);\n"},
                 {"mr_WaterReflection(kt"}},
        HookCase{"AllHooks",
                 [](TranslationOptions& o) {
                     o.occlusion.target = OcclusionTarget::ColorOutput;
                     o.occlusion.mask = 15;
                     o.water.fetchMask = 0x1;
                     o.water.oceanReflection = true;
                     o.water.source = kWaterSource;
                 },
                 {"cbuffer ZUAmbientOcclusion", "struct MRSsr",
                  "kt = mr_WaterReflection(kt, mrSsr, mrUv, true);",
                  "\toC0 = oC0 * zuAoMul;\n\toC0 = mr_OceanReflection(oC0, mrSsr);\n"
                  "\tzu_AlphaTest(oC0.w);\n"},
                 {"mr_WaterReflection(kt, mrSsr, mrUv, false)"}}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return info.param.name; });

// The hooks belong to pixel shaders: a vertex shader translated with all of them on is the
// same text as without them.
TEST(HookOptions, LeaveVertexShadersUnchanged) {
    constexpr const char* kVertexShader = R"(shader vertex
code
    exece @body seq=a
@body:
    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=r0 b=r0
)";
    const fxasm::AssembleResult assembled = fxasm::assemble(kVertexShader);
    ASSERT_TRUE(assembled.ok) << assembled.error;
    const ContainerParseResult parsed =
        parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    ASSERT_TRUE(parsed.ok) << parsed.error;

    TranslationOptions off;
    TranslationOptions on;
    on.occlusion.target = OcclusionTarget::Register;
    on.occlusion.address = 1;
    on.water.fetchMask = 0xFFFFFFFF;
    on.water.oceanReflection = true;
    on.water.source = kWaterSource;
    const TranslationResult plain = translateShader(parsed.container, off);
    const TranslationResult hooked = translateShader(parsed.container, on);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(hooked.ok) << hooked.error;
    EXPECT_EQ(hooked.hlsl, plain.hlsl);
}

TEST(OcclusionRegisterHook, MultipliesTheRegisterAfterTheChosenSlotOnly) {
    ShaderProgram program;
    program.isPixel = true;
    program.options.occlusion.target = OcclusionTarget::Register;
    program.options.occlusion.index = 3;
    program.options.occlusion.address = 7;

    TranslationContext context(program);
    const HlslWriter::Indent inEntry(context.out), inBlock(context.out);
    writeHookAfterInstruction(context, 6);
    EXPECT_EQ(context.text(), "");
    writeHookAfterInstruction(context, 7);
    EXPECT_EQ(context.text(), "\t\tr3 = r3 * zuAoMul;\n");

    TranslationContext dynamic(program);
    dynamic.analysis.dynamicRegisters = true;
    writeHookAfterInstruction(dynamic, 7);
    EXPECT_EQ(dynamic.text(), "r[3] = r[3] * zuAoMul;\n");

    program.isPixel = false;
    TranslationContext vertex(program);
    writeHookAfterInstruction(vertex, 7);
    EXPECT_EQ(vertex.text(), "");

    program.isPixel = true;
    program.options.occlusion.target = OcclusionTarget::TextureFetch;
    TranslationContext otherMode(program);
    writeHookAfterInstruction(otherMode, 7);
    EXPECT_EQ(otherMode.text(), "");
}

}  // namespace
}  // namespace zushaders
