// Program assembly: interpolator slots, vertex output mapping and its errors, the constant
// comment, literals, and the hook declarations that only library callers switch on (the
// golden fixtures cover the rest of the program text).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translator/stages.h"

namespace zushaders {
namespace {

constexpr std::string_view kPrelude = "PRELUDE\n";

// One slot: an exec-end with an empty clause, then a no-op.
const std::vector<uint32_t> kEmptyProgram = {0, 0x00002000, 0};

struct Assembled {
    ShaderProgram program;
    AnalysisResult result;
    TranslationContext context{program};
    bool ok = false;
};

void assemble(Assembled& a) {
    if (a.program.microcode.empty())
        a.program.microcode = kEmptyProgram;
    a.result = analyzeProgram(a.program);
    a.ok = a.result.ok();
    a.context.analysis = a.result.analysis;
    if (a.ok)
        emitShader(a.context, kPrelude);
}

// The text from the first `from` up to and including the next `to`.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
    const size_t start = text.find(from);
    if (start == std::string::npos)
        return "<missing " + std::string(from) + ">";
    const size_t end = text.find(to, start);
    if (end == std::string::npos)
        return "<missing " + std::string(to) + ">";
    return text.substr(start, end + to.size() - start);
}

TEST(InterpolatorSlots, SlotsNamesAndSemantics) {
    struct Case {
        uint32_t usage, usageIndex;
        int slot;
        const char* input;
        const char* output;
        const char* semantic;
    } cases[] = {
        {5, 0, 0, "iT0", "oT0", "TEXCOORD0"},      {5, 15, 15, "iT15", "oT15", "TEXCOORD15"},
        {11, 0, 15, "iT15", "oT15", "TEXCOORD15"}, {10, 0, 16, "iD0", "oD0", "COLOR0"},
        {10, 1, 17, "iD1", "oD1", "COLOR1"},       {0, 1, 18, "iP1", "oP1", "WBPOS1"},
        {0, 2, 19, "iP2", "oP2", "WBPOS2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(interpolatorSlot(c.usage, c.usageIndex), c.slot)
            << c.usage << " " << c.usageIndex;
        EXPECT_EQ(interpolatorName('i', c.slot), c.input);
        EXPECT_EQ(interpolatorName('o', c.slot), c.output);
        EXPECT_EQ(interpolatorSemantic(c.slot), c.semantic);
    }
    const std::pair<uint32_t, uint32_t> unsupported[] = {{5, 16}, {10, 2}, {0, 0}, {0, 3},
                                                         {11, 1}, {3, 0},  {14, 0}};
    for (auto [usage, usageIndex] : unsupported)
        EXPECT_EQ(interpolatorSlot(usage, usageIndex), -1) << usage << " " << usageIndex;
}

TEST(VertexOutputs, SlotMapAndErrors) {
    struct Case {
        const char* what;
        std::vector<ProgramInterpolator> interpolators;
        const char* error;
        uint32_t exported;
    } cases[] = {
        {"every group",
         {{5, 0, 0}, {10, 1, 1}, {0, 1, 2}, {0, 2, 3}, {11, 0, 4}},
         "",
         (1u << 0) | (1u << 17) | (1u << 18) | (1u << 19) | (1u << 15)},
        {"fog shares TEXCOORD15", {{5, 15, 0}, {11, 0, 1}}, "interpolator slot collision FOG0", 0},
        {"position 0 is not an interpolator",
         {{0, 0, 0}},
         "unsupported interpolator semantic POSITION0",
         0},
        {"TEXCOORD16", {{5, 16, 0}}, "unsupported interpolator semantic TEXCOORD16", 0},
        {"normal", {{5, 1, 0}, {3, 0, 1}}, "unsupported interpolator semantic NORMAL0", 0},
        {"usage above 13", {{14, 2, 0}}, "unsupported interpolator semantic UNKNOWN2", 0},
    };
    for (const Case& c : cases) {
        Assembled a;
        a.program.interpolators = c.interpolators;
        assemble(a);
        EXPECT_EQ(a.result.error, c.error) << c.what;
        EXPECT_EQ(a.ok, std::string_view(c.error).empty()) << c.what;
        if (a.ok) {
            EXPECT_EQ(a.context.analysis.exportedInterpolators, c.exported) << c.what;
            for (const ProgramInterpolator& entry : c.interpolators)
                EXPECT_EQ(a.context.analysis.slotByOutputRegister[entry.reg],
                          static_cast<uint32_t>(interpolatorSlot(entry.usage, entry.usageIndex)));
        } else {
            EXPECT_EQ(a.context.text(), "")
                << c.what << ": the error ends assembly before any text";
        }
    }
}

TEST(VertexOutputs, BareMicrocodeMapsRegistersToTexcoords) {
    Assembled a;
    a.program.rawInterpolators = true;
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    EXPECT_EQ(a.context.analysis.exportedInterpolators, 0u);
    ASSERT_EQ(a.context.analysis.slotByOutputRegister.size(), 16u);
    for (const auto& [reg, slot] : a.context.analysis.slotByOutputRegister)
        EXPECT_EQ(reg, slot);
}

TEST(PixelInputs, UnsupportedSemanticFails) {
    Assembled a;
    a.program.isPixel = true;
    a.program.interpolators = {{5, 0, 0}, {10, 2, 1}};
    assemble(a);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.result.error, "unsupported interpolator semantic COLOR2");
}

TEST(ProgramHead, ConstantTableLiteralsAndRelativeConstants) {
    Assembled a;
    a.program.constants = {{"gWorldViewProj", 2, 12, 4},
                           {"gSampler", 3, 0, 1},
                           {"gFlags", 0, 3, 2},
                           {"a_name_that_is_longer_than_thirty_two_chars", 1, 5, 0}};
    a.program.floatLiterals[3] = {0x3F800000, 0, 0xBF000000, 0x40490FDB};
    a.program.floatLiterals[1] = {1, 2, 3, 4};
    a.program.options.guestTextureSize = true;
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    const std::string expected =
        "#define ZU_VERTEX_SHADER 1\n"
        "PRELUDE\n"
        "\n"
        "// Constant table:\n"
        "//   gWorldViewProj" +
        std::string(19, ' ') +
        "float4  c12-15\n"
        "//   gSampler" +
        std::string(25, ' ') +
        "sampler s0\n"
        "//   gFlags" +
        std::string(27, ' ') +
        "bool    b3-4\n"
        "//   a_name_that_is_longer_than_thirty_two_chars int4    i5\n"
        "\n"
        "static const float4 zuLiteral1 = float4(asfloat(0x00000001u), asfloat(0x00000002u), "
        "asfloat(0x00000003u), asfloat(0x00000004u));\n"
        "static const float4 zuLiteral3 = float4(asfloat(0x3F800000u), asfloat(0x00000000u), "
        "asfloat(0xBF000000u), asfloat(0x40490FDBu));\n"
        "cbuffer ZUScaleConstants : register(b3, space0)\n"
        "{\n"
        "\tfloat4 zu_RenderScale;\n"
        "\tfloat4 zu_TexInvScale[32];\n"
        "};\n"
        "\n"
        "uint2 zu_GuestSize(uint2 hostSize, uint slot)\n"
        "{\n"
        "\treturn uint2(float2(hostSize) * zu_TexInvScale[slot].xy + 0.5);\n"
        "}\n"
        "\n"
        "float4 zuConstRel(int index)\n"
        "{\n"
        "\tfloat4 v = zu_VSConst(index);\n"
        "\tv = select(index == 1, zuLiteral1, v);\n"
        "\tv = select(index == 3, zuLiteral3, v);\n"
        "\treturn v;\n"
        "}\n"
        "\n"
        "void main(\n";
    EXPECT_EQ(a.context.text().substr(0, expected.size()), expected);
}

// Names come from the container: none may end its comment line or reach the code.
TEST(ProgramHead, ConstantNamesAreEscapedInsideTheirComment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"x\n#error injected", "x\\x0A#error injected"},
        {"cr\rlf\r\n", "cr\\x0Dlf\\x0D\\x0A"},
        {"a*/b*c/", "a*\\x2Fb*c/"},
        {"ends\\", "ends\\x5C"},
        {std::string("nu\0l", 4), "nu\\x00l"},
        {"\x01\t\x1F\x7F\xC3\xA9", "\\x01\\x09\\x1F\\x7F\\xC3\\xA9"},
        {"plain_Name[3].x <ok>", "plain_Name[3].x <ok>"},
    };
    for (const auto& [name, shown] : cases) {
        SCOPED_TRACE(shown);
        Assembled a;
        a.program.constants = {{name, 2, 0, 1}};
        assemble(a);
        ASSERT_TRUE(a.ok) << a.result.error;
        const std::string padding(shown.size() < 32 ? 32 - shown.size() : 0, ' ');
        EXPECT_EQ(between(a.context.text(), "// Constant table:\n", "\n\n"),
                  "// Constant table:\n//   " + shown + padding + " float4  c0\n\n");
    }
}

TEST(ProgramHead, NothingOptionalWhenAbsent) {
    Assembled a;
    a.program.isPixel = true;
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    const std::string head = "#define ZU_PIXEL_SHADER 1\nPRELUDE\n\nvoid main(\n";
    EXPECT_EQ(a.context.text().substr(0, head.size()), head);
    for (const char* absent : {"Constant table", "zuLiteral", "zuConstRel", "ZUScaleConstants",
                               "zuAo", "ZUAmbientOcclusion", "mrSsr"})
        EXPECT_EQ(a.context.text().find(absent), std::string::npos) << absent;
}

// Occlusion and water hooks in a pixel shader: declarations before main, prologue lines
// after the state variables, the occlusion multiply on the chosen input.
TEST(Hooks, OcclusionAndWaterInPixelShaders) {
    Assembled a;
    a.program.isPixel = true;
    a.program.interpolators = {{5, 1, 0}, {5, 2, 1}};
    a.program.vposRegister = 2;
    a.program.options.occlusion.target = OcclusionTarget::Interpolator;
    a.program.options.occlusion.usage = 5;
    a.program.options.occlusion.index = 1;
    a.program.options.occlusion.mask = 0xB;
    a.program.options.water.fetchMask = 1;
    a.program.options.water.source = "WATER_SOURCE";
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    const std::string& text = a.context.text();
    EXPECT_EQ(between(text, "cbuffer ZUAmbientOcclusion", "void main("),
              "cbuffer ZUAmbientOcclusion : register(b4, space0)\n"
              "{\n"
              "\tuint4 zu_AoTexture;\n"
              "\tfloat4 zu_AoParams;\n"
              "};\n"
              "\n"
              "float zu_AmbientOcclusion(float4 pos)\n"
              "{\n"
              "\tint2 p = int2(pos.xy) - int2(zu_AoTexture.yz);\n"
              "\tif (zu_AoTexture.x == 0u || zu_AoParams.x <= 0.0 || any(p < int2(0, 0)) || "
              "any(p >= int2(zu_AoParams.zw)))\n"
              "\t\treturn 1.0;\n"
              "\treturn zu_Tex2D[zu_AoTexture.x].Load(int3(p, 0)).x;\n"
              "}\n"
              "\n"
              "WATER_SOURCE\n"
              "void main(");
    EXPECT_EQ(between(text, "\tfloat4 oMemExport", "\n\n"),
              "\tfloat4 oMemExport = 0.0;\n"
              "\tfloat zuAo = zu_AmbientOcclusion(iPos);\n"
              "\tfloat4 zuAoMul = float4(zuAo, zuAo, 1.0, zuAo);\n"
              "\tfloat4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);\n"
              "\tr0 = iT1 * zuAoMul;\n"
              "\tr1 = iT2;\n"
              "\tr2 = float4((iPos.xy - 0.5) * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);\n"
              "\tMRSsr mrSsr = mr_WaterTrace(iPos, float2(0.0, 0.0));\n\n");
}

TEST(Hooks, VertexShadersIgnoreThem) {
    Assembled a;
    a.program.options.occlusion.target = OcclusionTarget::ColorOutput;
    a.program.options.water.oceanReflection = true;
    a.program.options.water.source = "WATER_SOURCE";
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    for (const char* absent : {"zuAo", "ZUAmbientOcclusion", "WATER_SOURCE", "mrSsr"})
        EXPECT_EQ(a.context.text().find(absent), std::string::npos) << absent;
}

TEST(PixelInputs, BareMicrocodeLoadsTexcoordsWithScaledPosition) {
    Assembled a;
    a.program.isPixel = true;
    a.program.rawInterpolators = true;
    a.program.vposRegister = 16;
    a.program.options.guestTextureSize = true;
    a.program.options.occlusion.target = OcclusionTarget::Interpolator;
    a.program.options.occlusion.usage = 5;
    a.program.options.occlusion.index = 4;
    a.program.options.water.traceArgument = "float2(1.0, 2.0)";
    a.program.options.water.oceanReflection = true;
    assemble(a);
    ASSERT_TRUE(a.ok) << a.result.error;
    std::string loads;
    for (int n = 0; n < 16; ++n)
        loads += "\tr" + std::to_string(n) + " = iT" + std::to_string(n) +
                 (n == 4 ? " * zuAoMul" : "") + ";\n";
    EXPECT_EQ(between(a.context.text(), "\tr0 = iT0", "\n\n"),
              loads +
                  "\tr16 = float4((iPos.xy * zu_RenderScale.zw - 0.5) * float2(select(iFace, 1.0, "
                  "-1.0), 1.0), 0.0, 0.0);\n"
                  "\tMRSsr mrSsr = mr_WaterTrace(iPos, float2(1.0, 2.0));\n\n");
}

}  // namespace
}  // namespace zushaders
