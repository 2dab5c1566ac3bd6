// Texture fetch emission driven directly on a TranslationContext with hand-built words.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fxasm.h"
#include "real_dxc.h"
#include "translator/stages.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace zushaders {
namespace {

constexpr uint32_t kXYZ = 0 | (1 << 2) | (2 << 4);  // coordinate swizzle x, y, z

// Hand-assembled texture fetch words, field by field.
struct TfetchBuilder {
    xenos::InstructionWords w{0, 0xFF8, 0};  // destination r0.x from kt.x

    explicit TfetchBuilder(uint32_t opcode, uint32_t dim) {
        w.w0 = opcode | (3u << 20) | (kXYZ << 26) | (1u << 12);  // fetch constant 3, into r1
        w.w2 = dim << 14;
    }
    TfetchBuilder& source(uint32_t reg, uint32_t swizzle) {
        w.w0 = (w.w0 & ~((63u << 5) | (63u << 26))) | (reg << 5) | (swizzle << 26);
        return *this;
    }
    TfetchBuilder& fetchConstant(uint32_t c) {
        w.w0 = (w.w0 & ~(31u << 20)) | (c << 20);
        return *this;
    }
    TfetchBuilder& destSwizzle(uint32_t swizzle) {
        w.w1 = (w.w1 & ~0xFFFu) | swizzle;
        return *this;
    }
    TfetchBuilder& unnormalized() {
        w.w0 |= 1u << 25;
        return *this;
    }
    TfetchBuilder& computedLod() {
        w.w1 |= 1u << 28;
        return *this;
    }
    TfetchBuilder& registerLod() {
        w.w1 |= 1u << 29;
        return *this;
    }
    TfetchBuilder& registerGradients() {
        w.w2 |= 1u;
        return *this;
    }
    TfetchBuilder& bias(int32_t sixteenths) {
        w.w2 |= (static_cast<uint32_t>(sixteenths) & 127u) << 2;
        return *this;
    }
    TfetchBuilder& offsets(int32_t x, int32_t y, int32_t z) {
        w.w2 |= ((static_cast<uint32_t>(x) & 31u) << 16) |
                ((static_cast<uint32_t>(y) & 31u) << 21) | ((static_cast<uint32_t>(z) & 31u) << 26);
        return *this;
    }
    TfetchBuilder& predicated(bool condition) {
        w.w1 |= 1u << 31;
        w.w2 |= uint32_t{condition} << 31;
        return *this;
    }
};

// Expected texts are written with four spaces per indent level; the writer uses tabs.
std::string tabs(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart && text.substr(i, 4) == "    ") {
            out.push_back('\t');
            i += 3;
            continue;
        }
        lineStart = text[i] == '\n';
        out.push_back(text[i]);
    }
    return out;
}

// Options for the cases below (one switch each; everything else at its default).
TranslationOptions guestSize() {
    TranslationOptions o;
    o.guestTextureSize = true;
    return o;
}
TranslationOptions water(uint32_t fetchConstant) {
    TranslationOptions o;
    o.water.fetchMask = 1u << fetchConstant;
    return o;
}
TranslationOptions aoTexture(uint32_t fetchConstant) {
    TranslationOptions o;
    o.occlusion.target = OcclusionTarget::TextureFetch;
    o.occlusion.index = fetchConstant;
    return o;
}

struct TfetchCase {
    const char* name;
    bool pixel;
    TranslationOptions options;
    xenos::InstructionWords words;
    const char* expected;
};

std::string runFetch(bool pixel, const TranslationOptions& options, xenos::InstructionWords words) {
    ShaderProgram program;
    program.isPixel = pixel;
    program.options = options;
    TranslationContext context(program);
    context.analysis.samplerByFetch[7] = pixel ? 0 : 2;
    emitTextureFetch(context, words, 7);
    return context.text();
}

class TextureFetchText : public ::testing::TestWithParam<TfetchCase> {};

TEST_P(TextureFetchText, EmitsExpectedLines) {
    const TfetchCase& c = GetParam();
    EXPECT_EQ(runFetch(c.pixel, c.options, c.words), tabs(c.expected));
}

// ---- Sampling (opcode 1) by level-of-detail source, 1D and 2D ----
const TfetchCase kSampleCases[] = {
    {"PixelComputedLodSamples",
     true,
     {},
     TfetchBuilder(1, 1).computedLod().destSwizzle(0x688).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.Sample(kts, kc);
    r1.x = kt.x;
    r1.y = kt.y;
    r1.z = kt.z;
    r1.w = kt.w;
}
)"},
    {"VertexSamplesLevelZero",
     false,
     {},
     TfetchBuilder(1, 1).computedLod().w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_VSSamplerState(2);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.SampleLevel(kts, kc, 0.0);
    r1.x = kt.x;
}
)"},
    {"BiasOnShaderLodClamped",
     true,
     {},
     TfetchBuilder(1, 1).computedLod().registerLod().bias(8).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.SampleBias(kts, kc, zu_LodBias(zuTexLod + 0.5));
    r1.x = kt.x;
}
)"},
    {"ShaderLodWithoutComputedLod",
     true,
     {},
     TfetchBuilder(1, 1).registerLod().w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.SampleLevel(kts, kc, zuTexLod);
    r1.x = kt.x;
}
)"},
    // Shader gradients win over every level source; the bias scales both gradients.
    {"GradientsScaledByBias",
     true,
     {},
     TfetchBuilder(1, 1).computedLod().registerLod().registerGradients().bias(-16).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.SampleGrad(kts, kc, zuGradH.xy * 0.5, zuGradV.xy * 0.5);
    r1.x = kt.x;
}
)"},
    {"UnnormalizedThenOffsets",
     true,
     {},
     TfetchBuilder(1, 1).unnormalized().offsets(1, -2, 5).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    kc /= float2(ktd);
    kc += float2(0.5, -1) / float2(ktd);
    kt = kto.SampleLevel(kts, kc, 0.0);
    r1.x = kt.x;
}
)"},
    {"GuestSizeAfterGetDimensions", true, guestSize(),
     TfetchBuilder(1, 1).unnormalized().bias(-64).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    ktd.xy = zu_GuestSize(ktd.xy, 3);
    kc /= float2(ktd);
    kt = kto.SampleLevel(kts, kc, -4);
    r1.x = kt.x;
}
)"},
    // A 1D texture is sampled in the middle of its single row; offset y and z do not apply.
    {"OneDimensionalWithOffset",
     true,
     {},
     TfetchBuilder(1, 0).source(2, 3).offsets(-1, 4, 4).computedLod().bias(63).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float kc = r2.w;
    Texture2D<float4> kto = zu_Tex2D[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    kc += -0.5 / float(ktd.x);
    float2 kc2 = float2(kc, 0.5);
    kt = kto.SampleBias(kts, kc2, zu_LodBias(3.9375));
    r1.x = kt.x;
}
)"},
    {"OneDimensionalOnlyOffsetYHasNoOffsets",
     false,
     {},
     TfetchBuilder(1, 0).offsets(0, 4, 4).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_VSSamplerState(2);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float kc = r0.x;
    Texture2D<float4> kto = zu_Tex2D[kti];
    float2 kc2 = float2(kc, 0.5);
    kt = kto.SampleLevel(kts, kc2, 0.0);
    r1.x = kt.x;
}
)"},
};
INSTANTIATE_TEST_SUITE_P(Sample, TextureFetchText, ::testing::ValuesIn(kSampleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Level of detail (17) and weights (19) in 1D and 2D ----
const TfetchCase kQueryCases[] = {
    {"LodPixel2D",
     true,
     {},
     TfetchBuilder(17, 1).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
    r1.x = kt.x;
}
)"},
    {"LodVertexIsZero",
     false,
     {},
     TfetchBuilder(17, 1).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_VSSamplerState(2);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt.x = 0.0;
    r1.x = kt.x;
}
)"},
    {"WeightsPixel2D",
     true,
     {},
     TfetchBuilder(19, 1).offsets(2, 0, 0).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    kc += float2(1, 0) / float2(ktd);
    kt.xy = frac(kc * float2(ktd) - 0.5);
    kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    r1.x = kt.x;
}
)"},
    {"WeightsPixel1D",
     true,
     {},
     TfetchBuilder(19, 0).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float kc = r0.x;
    Texture2D<float4> kto = zu_Tex2D[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    float2 kc2 = float2(kc, 0.5);
    kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc2));
    kt.x = frac(kc * float(ktd.x) - 0.5);
    r1.x = kt.x;
}
)"},
};
INSTANTIATE_TEST_SUITE_P(Query, TextureFetchText, ::testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- 3D: the stacked-array and the real 3D branch ----
const TfetchCase kVolumeCases[] = {
    {"SampleBothBranches", false, guestSize(), TfetchBuilder(1, 2).offsets(0, 0, 1).bias(4).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_VSSamplerState(2);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    [branch] if ((kti & 0x80000000u) != 0)
    {
        Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x7FFFFFFFu];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        ktd.xy = zu_GuestSize(ktd.xy, 3);
        kc += float3(0, 0, 0.5) / float3(ktd);
        float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
        kt = kto.SampleLevel(kts, kcl, 0.25);
    }
    else
    {
        Texture3D<float4> kto = zu_Tex3D[kti];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        ktd.xy = zu_GuestSize(ktd.xy, 3);
        kc += float3(0, 0, 0.5) / float3(ktd);
        kt = kto.SampleLevel(kts, kc, 0.25);
    }
    r1.x = kt.x;
}
)"},
    // Gradients of the stacked form keep two components; the real 3D form takes three.
    {"GradientsUnnormalized",
     true,
     {},
     TfetchBuilder(1, 2).unnormalized().registerGradients().w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    [branch] if ((kti & 0x80000000u) != 0)
    {
        Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x7FFFFFFFu];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        kc /= float3(ktd);
        float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
        kt = kto.SampleGrad(kts, kcl, zuGradH.xy, zuGradV.xy);
    }
    else
    {
        Texture3D<float4> kto = zu_Tex3D[kti];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        kc /= float3(ktd);
        kt = kto.SampleGrad(kts, kc, zuGradH.xyz, zuGradV.xyz);
    }
    r1.x = kt.x;
}
)"},
    {"LodVertexIsZero",
     false,
     {},
     TfetchBuilder(17, 2).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_VSSamplerState(2);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    [branch] if ((kti & 0x80000000u) != 0)
    {
        Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x7FFFFFFFu];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
        kt.x = 0.0;
    }
    else
    {
        Texture3D<float4> kto = zu_Tex3D[kti];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        kt.x = 0.0;
    }
    r1.x = kt.x;
}
)"},
    {"LodPixel",
     true,
     {},
     TfetchBuilder(17, 2).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    [branch] if ((kti & 0x80000000u) != 0)
    {
        Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x7FFFFFFFu];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
        kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc.xy);
    }
    else
    {
        Texture3D<float4> kto = zu_Tex3D[kti];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
    }
    r1.x = kt.x;
}
)"},
    {"WeightsPixel",
     true,
     {},
     TfetchBuilder(19, 2).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    [branch] if ((kti & 0x80000000u) != 0)
    {
        Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x7FFFFFFFu];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);
        kt.xyz = frac(kc * float3(ktd) - 0.5);
        kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc.xy));
    }
    else
    {
        Texture3D<float4> kto = zu_Tex3D[kti];
        uint3 ktd;
        kto.GetDimensions(ktd.x, ktd.y, ktd.z);
        kt.xyz = frac(kc * float3(ktd) - 0.5);
        kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    }
    r1.x = kt.x;
}
)"},
};
INSTANTIATE_TEST_SUITE_P(Volume, TextureFetchText, ::testing::ValuesIn(kVolumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Cube: (S, T, face) turned into a direction ----
const TfetchCase kCubeCases[] = {
    {"UnnormalizedOffsetsAndFace",
     true,
     {},
     TfetchBuilder(1, 3).unnormalized().offsets(1, 2, -2).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    TextureCube<float4> kto = zu_TexCube[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    kc.xy = (kc.xy + float2(0.5, 1)) / float2(ktd);
    kc.z += -1;
    kc = zu_CubeDirection(kc);
    kt = kto.SampleLevel(kts, kc, 0.0);
    r1.x = kt.x;
}
)"},
    {"OffsetsWithGradients", true, guestSize(),
     TfetchBuilder(1, 3).offsets(1, 0, 0).computedLod().registerGradients().w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    TextureCube<float4> kto = zu_TexCube[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    ktd.xy = zu_GuestSize(ktd.xy, 3);
    kc.xy += float2(0.5, 0) / float2(ktd);
    kc = zu_CubeDirection(kc);
    kt = kto.SampleGrad(kts, kc, zuGradH.xyz, zuGradV.xyz);
    r1.x = kt.x;
}
)"},
    // Only the sampling opcode applies cube offsets.
    {"WeightsIgnoreOffsets",
     true,
     {},
     TfetchBuilder(19, 3).offsets(1, 1, 1).destSwizzle(0x688).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    TextureCube<float4> kto = zu_TexCube[kti];
    kc = zu_CubeDirection(kc);
    kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc));
    r1.x = kt.x;
    r1.y = kt.y;
    r1.z = kt.z;
    r1.w = kt.w;
}
)"},
    {"LodUnnormalized",
     true,
     {},
     TfetchBuilder(17, 3).unnormalized().offsets(0, 0, 2).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float3 kc = r0.xyz;
    TextureCube<float4> kto = zu_TexCube[kti];
    uint2 ktd;
    kto.GetDimensions(ktd.x, ktd.y);
    kc.xy /= float2(ktd);
    kc = zu_CubeDirection(kc);
    kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc);
    r1.x = kt.x;
}
)"},
};
INSTANTIATE_TEST_SUITE_P(Cube, TextureFetchText, ::testing::ValuesIn(kCubeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Opcodes without a sampler: 16, 18, 24, 25, 26 ----
const TfetchCase kOtherCases[] = {
    // Swizzle codes x, 0, 1 and 0 (code 6).
    {"BorderColorFractionIsZero",
     true,
     {},
     TfetchBuilder(16, 1).destSwizzle(0xD60).w,
     R"(r1.x = float4(0.0, 0.0, 0.0, 0.0).x;
r1.y = 0.0;
r1.z = 1.0;
r1.w = 0.0;
)"},
    {"GradientsPixel",
     true,
     {},
     TfetchBuilder(18, 1).source(4, 2 | (1 << 2)).w,
     R"({
    float2 kc = r4.zy;
    float4 kt = float4(ddx(kc.x), ddy(kc.x), ddx(kc.y), ddy(kc.y));
    r1.x = kt.x;
}
)"},
    {"GradientsVertex",
     false,
     {},
     TfetchBuilder(18, 1).w,
     R"({
    float2 kc = r0.xy;
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    r1.x = kt.x;
}
)"},
    {"SetLod", true, {}, TfetchBuilder(24, 1).source(4, 2).w, "zuTexLod = r4.z;\n"},
    {"SetGradientsH",
     false,
     {},
     TfetchBuilder(25, 1).source(4, 2 | (1 << 2)).w,
     "zuGradH = r4.zyx;\n"},
    {"SetGradientsV",
     true,
     {},
     TfetchBuilder(26, 1).source(5, 3 | (3 << 2) | (1 << 4)).w,
     "zuGradV = r5.wwy;\n"},
    {"PredicatedOpensBlock",
     true,
     {},
     TfetchBuilder(24, 1).predicated(true).w,
     R"(if (p0)
{
    zuTexLod = r0.x;
)"},
};
INSTANTIATE_TEST_SUITE_P(Other, TextureFetchText, ::testing::ValuesIn(kOtherCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Water and ambient-occlusion hooks ----
const TfetchCase kHookCases[] = {
    {"Water2DPassesCoordinate", true, water(3), TfetchBuilder(1, 1).computedLod().w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 mrUv = float2(0.0, 0.0);
    float2 kc = r0.xy;
    Texture2D<float4> kto = zu_Tex2D[kti];
    kt = kto.Sample(kts, kc);
    mrUv = kc;
    kt = mr_WaterReflection(kt, mrSsr, mrUv, true);
    r1.x = kt.x;
}
)"},
    {"WaterCubeKeepsZeroCoordinate", true, water(3), TfetchBuilder(1, 3).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float2 mrUv = float2(0.0, 0.0);
    float3 kc = r0.xyz;
    TextureCube<float4> kto = zu_TexCube[kti];
    kc = zu_CubeDirection(kc);
    kt = kto.SampleLevel(kts, kc, 0.0);
    kt = mr_WaterReflection(kt, mrSsr, mrUv, false);
    r1.x = kt.x;
}
)"},
    {"AoMultipliesTextureResult", true, aoTexture(3), TfetchBuilder(1, 0).destSwizzle(0xFD0).w,
     R"({
    uint kti = zu_TexIndex(3);
    SamplerState kts = zu_PSSamplerState(0);
    float4 kt = float4(0.0, 0.0, 0.0, 0.0);
    float kc = r0.x;
    Texture2D<float4> kto = zu_Tex2D[kti];
    float2 kc2 = float2(kc, 0.5);
    kt = kto.SampleLevel(kts, kc2, 0.0);
    r1.x = (kt * zuAoMul).x;
    r1.y = (kt * zuAoMul).z;
}
)"},
};
INSTANTIATE_TEST_SUITE_P(Hooks, TextureFetchText, ::testing::ValuesIn(kHookCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The hooks apply only to sampling (opcode 1) in pixel shaders, of the chosen fetch constant.
TEST(TextureFetchHooks, ApplyOnlyToChosenPixelSamples) {
    TranslationOptions options;
    options.occlusion.target = OcclusionTarget::TextureFetch;
    options.occlusion.index = 3;
    options.water.fetchMask = 1u << 3;
    struct {
        const char* what;
        bool pixel;
        xenos::InstructionWords words;
    } const untouched[] = {
        {"other fetch constant", true, TfetchBuilder(1, 1).fetchConstant(4).w},
        {"vertex shader", false, TfetchBuilder(1, 1).w},
        {"weights", true, TfetchBuilder(19, 1).w},
        {"level of detail", true, TfetchBuilder(17, 1).w},
    };
    for (const auto& c : untouched) {
        const std::string text = runFetch(c.pixel, options, c.words);
        EXPECT_EQ(text.find("zuAoMul"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("mrUv"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("mr_Water"), std::string::npos) << c.what;
        EXPECT_NE(text.find("r1.x = kt.x;"), std::string::npos) << c.what;
    }
}

// The analysis refuses these; emitting them anyway writes nothing past the predicate and
// reads nothing it was not given.
TEST(TextureFetchErrors, RefusedFetchesWriteNothing) {
    for (uint32_t opcode : {2u, 15u, 20u, 23u, 27u, 31u}) {
        const std::string text = runFetch(true, {}, TfetchBuilder(opcode, 1).predicated(false).w);
        EXPECT_EQ(text, "if (!p0)\n{\n") << opcode;
    }
    ShaderProgram program;
    program.isPixel = true;
    TranslationContext context(program);
    emitTextureFetch(context, TfetchBuilder(1, 1).w, 12);
    EXPECT_EQ(context.text(), "");
}

// The hooks through the whole translator: a water reflection on a 2D, a cube and a 1D fetch, and
// the occlusion multiply of a texture result give a program the real compiler accepts.
TEST(TextureFetchHooks, HookedPixelShaderCompiles) {
    const fxasm::AssembleResult assembled = fxasm::assemble(R"(
shader pixel
interpolator TEXCOORD 0 r0
code
    exec @fetch seq=fff
    alloc colors
    exece @combine seq=aa
@fetch:
    tfetch sample dst=r1 src=r0.xy const=0 dim=2d computed_lod
    tfetch sample dst=r2 src=r0.xyz const=1 dim=cube computed_lod
    tfetch sample dst=r3 src=r0.x const=2 dim=1d computed_lod
@combine:
    alu vop=add sop=retain_prev vdst=r1 a=r1 b=r2
    alu vop=mul sop=retain_prev export=oC0 vmask=xyzw a=r1 b=r3
)");
    ASSERT_TRUE(assembled.ok) << assembled.error;
    const ContainerParseResult parsed =
        parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    ASSERT_TRUE(parsed.ok) << parsed.error;

    TranslationOptions options;
    options.guestTextureSize = true;
    options.water.fetchMask = (1u << 0) | (1u << 1) | (1u << 2);
    options.occlusion.target = OcclusionTarget::TextureFetch;
    options.occlusion.index = 2;
    options.water.source =
        "struct MRSsr { float4 tint; };\n"
        "MRSsr mr_WaterTrace(float4 pos, float2 arg) { MRSsr s; s.tint = float4(pos.xy * arg, "
        "0.0, 1.0); return s; }\n"
        "float4 mr_WaterReflection(float4 c, MRSsr s, float2 uv, bool planar) { return planar ? "
        "lerp(c, s.tint, uv.x) : c * s.tint; }\n"
        "float4 mr_OceanReflection(float4 c, MRSsr s) { return c + s.tint; }\n";
    const TranslationResult result = translateShader(parsed.container, options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_NE(result.hlsl.find("kt = mr_WaterReflection(kt, mrSsr, mrUv, true);"),
              std::string::npos);
    EXPECT_NE(result.hlsl.find("kt = mr_WaterReflection(kt, mrSsr, mrUv, false);"),
              std::string::npos);
    EXPECT_NE(result.hlsl.find("mrUv = kc2;"), std::string::npos);
    EXPECT_NE(result.hlsl.find("r3.x = (kt * zuAoMul).x;"), std::string::npos);

    ZU_REQUIRE_REAL_DXC();
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(result.hlsl, ShaderStage::Pixel, "tfetch_hooks");
}

}  // namespace
}  // namespace zushaders
