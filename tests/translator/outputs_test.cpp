// Export register names and the epilogue of both stages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "translator/stages.h"

namespace zushaders {
namespace {

struct ExportCase {
    bool pixel;
    uint32_t reg;
    const char* name;  // nullptr: no name, an error
};

class ExportNameTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportNameTest, NamesTheRegisterOrNothing) {
    const ExportCase& c = GetParam();
    ShaderProgram program;
    program.isPixel = c.pixel;
    TranslationContext context(program);
    context.analysis.slotByOutputRegister = {{5, 16}, {2, 3}, {7, 19}};

    const std::optional<std::string> name = exportName(context, c.reg);
    if (c.name != nullptr)
        EXPECT_EQ(name, std::optional<std::string>(c.name));
    else
        EXPECT_EQ(name, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    BothStages, ExportNameTest,
    ::testing::Values(ExportCase{true, 0, "oC0"}, ExportCase{true, 3, "oC3"},
                      ExportCase{true, 61, "oDepthV"}, ExportCase{true, 32, "oMemExport"},
                      ExportCase{true, 37, "oMemExport"}, ExportCase{true, 4, nullptr},
                      ExportCase{true, 62, nullptr}, ExportCase{false, 62, "oPos"},
                      ExportCase{false, 63, "oMisc"}, ExportCase{false, 35, "oMemExport"},
                      ExportCase{false, 5, "oD0"}, ExportCase{false, 2, "oT3"},
                      ExportCase{false, 7, "oP2"}, ExportCase{false, 0, "oUnlinked"},
                      ExportCase{false, 15, "oUnlinked"}, ExportCase{false, 16, nullptr},
                      ExportCase{false, 38, nullptr}, ExportCase{false, 61, nullptr}),
    [](const ::testing::TestParamInfo<ExportCase>& info) {
        return std::string(info.param.pixel ? "Pixel" : "Vertex") + std::to_string(info.param.reg);
    });

std::string pixelEpilogue(uint32_t pixelOutputs, const TranslationOptions& options = {}) {
    ShaderProgram program;
    program.isPixel = true;
    program.options = options;
    TranslationContext context(program);
    context.analysis.pixelOutputs = pixelOutputs;
    context.epilogue.line("stale");
    buildEpilogue(context);
    return context.epilogue.text();
}

TEST(Epilogue, PixelShaderLinesFollowTheExportedOutputs) {
    EXPECT_EQ(pixelEpilogue(0x1), "zu_AlphaTest(oC0.w);\n");
    EXPECT_EQ(pixelEpilogue(0x2), "");
    EXPECT_EQ(pixelEpilogue(0x10), "oDepth = oDepthV.x;\n");
    EXPECT_EQ(pixelEpilogue(0x13), "zu_AlphaTest(oC0.w);\noDepth = oDepthV.x;\n");
}

TEST(Epilogue, OcclusionAndOceanComeBeforeTheAlphaTest) {
    TranslationOptions options;
    options.occlusion.target = OcclusionTarget::ColorOutput;
    options.occlusion.index = 0;
    options.water.oceanReflection = true;
    EXPECT_EQ(pixelEpilogue(0x1, options),
              "oC0 = oC0 * zuAoMul;\n"
              "oC0 = mr_OceanReflection(oC0, mrSsr);\n"
              "zu_AlphaTest(oC0.w);\n");

    // Colour 2 is scaled only when the shader exports it.
    options = {};
    options.occlusion.target = OcclusionTarget::ColorOutput;
    options.occlusion.index = 2;
    EXPECT_EQ(pixelEpilogue(0x5, options), "oC2 = oC2 * zuAoMul;\nzu_AlphaTest(oC0.w);\n");
    EXPECT_EQ(pixelEpilogue(0x3, options), "zu_AlphaTest(oC0.w);\n");

    // Other occlusion modes leave the outputs alone.
    options.occlusion.target = OcclusionTarget::FloatConstant;
    EXPECT_EQ(pixelEpilogue(0x5, options), "zu_AlphaTest(oC0.w);\n");
}

TEST(Epilogue, VertexShaderClipsThenMovesIntoHostClipSpace) {
    ShaderProgram program;
    TranslationContext context(program);
    buildEpilogue(context);
    EXPECT_EQ(context.epilogue.text(),
              "oClip0 = float4(zu_ClipDistance(oPos, 0), zu_ClipDistance(oPos, 1), "
              "zu_ClipDistance(oPos, 2), zu_ClipDistance(oPos, 3));\n"
              "oClip1 = float2(zu_ClipDistance(oPos, 4), zu_ClipDistance(oPos, 5));\n"
              "oPos.xyz = oPos.xyz * zu_NdcScale.xyz + zu_NdcOffset.xyz * oPos.w;\n");
}

}  // namespace
}  // namespace zushaders
