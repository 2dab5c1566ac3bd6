// Every texture kind at every mip level, and the sampler modes, read by a shader that uses the
// prelude's arrays and index helpers the way translated shaders do.
#include <gtest/gtest.h>

#include <string>

#include "vkhost_test_support.h"

namespace {

using zushaders::kInterpolatorSlotCount;
using zushaders::ShaderStage;
using zushaders::execution::AddressMode;
using zushaders::execution::BorderColor;
using zushaders::execution::DrawInputs;
using zushaders::execution::DrawOutputs;
using zushaders::execution::Filter;
using zushaders::execution::Float4;
using zushaders::execution::SamplerDesc;
using zushaders::execution::TextureImage;
using zushaders::execution::TextureKind;
using zushaders::vkhost::DrawShaders;

// Texture constants 0-3 hold one texture of each kind; slots 0-3 carry their coordinates, and
// c0.x is the explicit LOD.
constexpr const char kSampleEveryKind[] = R"(
void main(float4 iPos : SV_Position, float4 iT0 : TEXCOORD0, float4 iT1 : TEXCOORD1,
          float4 iT2 : TEXCOORD2, float4 iT3 : TEXCOORD3,
          out float4 oC0 : SV_Target0, out float4 oC1 : SV_Target1,
          out float4 oC2 : SV_Target2, out float4 oC3 : SV_Target3)
{
	SamplerState s = zu_PSSamplerState(0);
	float lod = zu_PC[0].x;
	oC0 = zu_Tex2D[zu_TexIndex(0)].SampleLevel(s, iT0.xy, lod);
	oC1 = zu_Tex3D[zu_TexIndex(1)].SampleLevel(s, iT1.xyz, lod);
	oC2 = zu_TexCube[zu_TexIndex(2)].SampleLevel(s, iT2.xyz, lod);
	oC3 = zu_Tex2DArray[zu_TexIndex(3) & 0x7FFFFFFFu].SampleLevel(s, iT3.xyz, lod);
}
)";

// Texel values name their place: (x + 10 y, layer, level, kind + 1).
TextureImage numbered(TextureKind kind, uint32_t size, uint32_t depth, uint32_t levels = 3) {
    TextureImage t;
    t.kind = kind;
    t.width = t.height = size;
    t.depth = depth;
    t.mipLevels = levels;
    for (uint32_t level = 0; level < t.mipLevels; ++level) {
        for (uint32_t layer = 0; layer < t.levelDepth(level); ++layer) {
            for (uint32_t y = 0; y < t.levelHeight(level); ++y) {
                for (uint32_t x = 0; x < t.levelWidth(level); ++x)
                    t.texels.insert(t.texels.end(), {float(x + 10 * y), float(layer), float(level),
                                                     float(int(kind) + 1)});
            }
        }
    }
    return t;
}

Float4 texel(TextureKind kind, uint32_t level, uint32_t layer, uint32_t x, uint32_t y) {
    return {float(x + 10 * y), float(layer), float(level), float(int(kind) + 1)};
}

class HostTextures : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        host_ = vkhosttest::sharedHost(&why);
        if (host_ == nullptr)
            GTEST_SKIP() << why;
        if (!zutest::realDxcAvailable())
            GTEST_SKIP() << zutest::noRealDxcMessage();
        static const std::vector<uint32_t> pixel = vkhosttest::spirvFromHlsl(
            "#define ZU_PIXEL_SHADER 1\n" + std::string(zushaders::preludeText()) + "\n" +
                kSampleEveryKind,
            ShaderStage::Pixel, "sample_every_kind");
        ASSERT_FALSE(pixel.empty());
        shaders_.pixel = pixel;

        inputs_.width = inputs_.height = 1;
        // Some unused descriptors in front, so the indices the shader reads matter.
        inputs_.textures2D = {numbered(TextureKind::Texture2D, 1, 1, 1)};
        inputs_.textures2D.push_back(numbered(TextureKind::Texture2D, 4, 1));
        inputs_.textures3D = {numbered(TextureKind::Texture3D, 4, 4)};
        inputs_.texturesCube = {numbered(TextureKind::TextureCube, 4, 1)};
        inputs_.textures2DArray = {numbered(TextureKind::Texture2DArray, 4, 3),
                                   numbered(TextureKind::Texture2DArray, 4, 3)};
        inputs_.draw.textureIndex[0] = 1;
        inputs_.draw.textureIndex[1] = 0;
        inputs_.draw.textureIndex[2] = 0;
        inputs_.draw.textureIndex[3] = 1 | zushaders::kStackedTextureBit;
        inputs_.samplers = {SamplerDesc{}, SamplerDesc{}};
        inputs_.draw.psSampler[0] = 1;
    }

    // One pixel with the same coordinates everywhere: slot n holds coords[n].
    DrawOutputs drawAt(const Float4 (&coords)[4]) {
        Float4 topLeft[kInterpolatorSlotCount] = {}, none[kInterpolatorSlotCount] = {};
        for (uint32_t n = 0; n < 4; ++n)
            topLeft[n] = coords[n];
        shaders_.replayVertices = zushaders::vkhost::fullScreenTriangle(1, 1, topLeft, none, none);
        DrawOutputs out;
        std::string error;
        EXPECT_TRUE(host_->draw(shaders_, inputs_, out, &error)) << error;
        return out;
    }

    static Float4 at(const DrawOutputs& out, uint32_t target) {
        if (out.colorTargets[target].size() < 4)
            return {};
        const float* f = out.colorTargets[target].data();
        return {f[0], f[1], f[2], f[3]};
    }

    zushaders::vkhost::Host* host_ = nullptr;
    DrawShaders shaders_;
    DrawInputs inputs_;
};

TEST_F(HostTextures, EveryKindAtEveryLevel) {
    // 2D and array: texel (1, 2); 3D: texel (1, 2) of slice 3; cube: the +X face, where the
    // direction (1, -0.1, -0.2) lands at u 0.6, v 0.55 (texel (2, 2)); array layer 2.
    const Float4 coords[4] = {{0.375f, 0.625f, 0.0f, 0.0f},
                              {0.375f, 0.625f, 0.875f, 0.0f},
                              {1.0f, -0.1f, -0.2f, 0.0f},
                              {0.375f, 0.625f, 2.0f, 0.0f}};
    struct Case {
        float lod;
        Float4 expected[4];
    };
    const Case cases[] = {
        {0.0f,
         {texel(TextureKind::Texture2D, 0, 0, 1, 2), texel(TextureKind::Texture3D, 0, 3, 1, 2),
          texel(TextureKind::TextureCube, 0, 0, 2, 2),
          texel(TextureKind::Texture2DArray, 0, 2, 1, 2)}},
        {1.0f,
         {texel(TextureKind::Texture2D, 1, 0, 0, 1), texel(TextureKind::Texture3D, 1, 1, 0, 1),
          texel(TextureKind::TextureCube, 1, 0, 1, 1),
          texel(TextureKind::Texture2DArray, 1, 2, 0, 1)}},
        {2.0f,
         {texel(TextureKind::Texture2D, 2, 0, 0, 0), texel(TextureKind::Texture3D, 2, 0, 0, 0),
          texel(TextureKind::TextureCube, 2, 0, 0, 0),
          texel(TextureKind::Texture2DArray, 2, 2, 0, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("lod " + std::to_string(c.lod));
        inputs_.pixelConstants[0] = {c.lod, 0.0f, 0.0f, 0.0f};
        const DrawOutputs out = drawAt(coords);
        for (uint32_t target = 0; target < 4; ++target)
            EXPECT_EQ(at(out, target), c.expected[target]) << "target " << target;
    }
}

TEST_F(HostTextures, SamplerModes) {
    const auto sampler = [](AddressMode mode, BorderColor border = BorderColor::TransparentBlack) {
        SamplerDesc s;
        s.addressU = mode;
        s.border = border;
        return s;
    };
    SamplerDesc linear;
    linear.magFilter = linear.minFilter = Filter::Linear;
    SamplerDesc biased;
    biased.mipLodBias = 1.0f;
    SamplerDesc minLod;
    minLod.minLod = 2.0f;
    SamplerDesc maxLod;
    maxLod.maxLod = 1.0f;
    SamplerDesc linearMips;
    linearMips.mipFilter = Filter::Linear;

    // The 2D texture at v = 0.625 (row 2), level 0 unless the case says otherwise.
    struct Case {
        const char* name;
        SamplerDesc sampler;
        float u;
        float lod;
        Float4 expected;
    };
    const Float4 row2Texel0 = texel(TextureKind::Texture2D, 0, 0, 0, 2);
    const Float4 row2Texel3 = texel(TextureKind::Texture2D, 0, 0, 3, 2);
    const Case cases[] = {
        {"repeat left", sampler(AddressMode::Repeat), -0.125f, 0.0f, row2Texel3},
        {"repeat right", sampler(AddressMode::Repeat), 1.375f, 0.0f,
         texel(TextureKind::Texture2D, 0, 0, 1, 2)},
        {"mirrored repeat left", sampler(AddressMode::MirroredRepeat), -0.125f, 0.0f, row2Texel0},
        {"mirrored repeat right", sampler(AddressMode::MirroredRepeat), 1.375f, 0.0f,
         texel(TextureKind::Texture2D, 0, 0, 2, 2)},
        {"clamp left", sampler(AddressMode::ClampToEdge), -0.125f, 0.0f, row2Texel0},
        {"clamp right", sampler(AddressMode::ClampToEdge), 1.375f, 0.0f, row2Texel3},
        {"mirror clamp left", sampler(AddressMode::MirrorClampToEdge), -0.125f, 0.0f, row2Texel0},
        {"mirror clamp far left", sampler(AddressMode::MirrorClampToEdge), -1.375f, 0.0f,
         row2Texel3},
        {"border transparent",
         sampler(AddressMode::ClampToBorder),
         -0.125f,
         0.0f,
         {0.0f, 0.0f, 0.0f, 0.0f}},
        {"border opaque black",
         sampler(AddressMode::ClampToBorder, BorderColor::OpaqueBlack),
         -0.125f,
         0.0f,
         {0.0f, 0.0f, 0.0f, 1.0f}},
        {"border opaque white",
         sampler(AddressMode::ClampToBorder, BorderColor::OpaqueWhite),
         1.375f,
         0.0f,
         {1.0f, 1.0f, 1.0f, 1.0f}},
        // Halfway between texels 1 and 2 of row 2: their mean.
        {"linear", linear, 0.5f, 0.0f, {21.5f, 0.0f, 0.0f, 1.0f}},
        {"lod bias", biased, 0.375f, 0.0f, texel(TextureKind::Texture2D, 1, 0, 0, 1)},
        {"min lod", minLod, 0.375f, 0.0f, texel(TextureKind::Texture2D, 2, 0, 0, 0)},
        {"max lod", maxLod, 0.375f, 2.0f, texel(TextureKind::Texture2D, 1, 0, 0, 1)},
        // Halfway between texel (3, 2) of level 0 and texel (1, 1) of level 1.
        {"linear mips", linearMips, 0.875f, 0.5f, {17.0f, 0.0f, 0.5f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs_.samplers[1] = c.sampler;
        inputs_.pixelConstants[0] = {c.lod, 0.0f, 0.0f, 0.0f};
        const Float4 coords[4] = {{c.u, 0.625f, 0.0f, 0.0f}, {}, {1.0f, 0.0f, 0.0f, 0.0f}, {}};
        EXPECT_EQ(at(drawAt(coords), 0), c.expected);
    }
}

// Implicit derivatives come from real 2x2 quads: texcoords that move two level-0 texels per
// pixel sample level 1, each pixel its own texel.
TEST(HostDerivatives, ImplicitLodFollowsTheCoordinates) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    DrawShaders shaders;
    shaders.pixel = vkhosttest::spirvFromHlsl(
        "#define ZU_PIXEL_SHADER 1\n" + std::string(zushaders::preludeText()) + R"(
void main(float4 iPos : SV_Position, float4 iT0 : TEXCOORD0, out float4 oC0 : SV_Target0)
{
	oC0 = zu_Tex2D[zu_TexIndex(0)].Sample(zu_PSSamplerState(0), iT0.xy);
}
)",
        ShaderStage::Pixel, "implicit_lod");
    ASSERT_FALSE(shaders.pixel.empty());
    constexpr uint32_t kPixels = 4;
    Float4 topLeft[kInterpolatorSlotCount] = {}, dx[kInterpolatorSlotCount] = {},
           dy[kInterpolatorSlotCount] = {};
    dx[0] = {1.0f / kPixels, 0.0f, 0.0f, 0.0f};
    dy[0] = {0.0f, 1.0f / kPixels, 0.0f, 0.0f};
    shaders.replayVertices =
        zushaders::vkhost::fullScreenTriangle(kPixels, kPixels, topLeft, dx, dy);
    DrawInputs inputs;
    inputs.width = inputs.height = kPixels;
    inputs.textures2D = {numbered(TextureKind::Texture2D, 2 * kPixels, 1, 4)};
    inputs.samplers.emplace_back();
    DrawOutputs out;
    std::string error;
    ASSERT_TRUE(host->draw(shaders, inputs, out, &error)) << error;
    for (uint32_t y = 0; y < kPixels; ++y) {
        for (uint32_t x = 0; x < kPixels; ++x) {
            const float* f = &out.colorTargets[0][(y * kPixels + x) * 4];
            EXPECT_EQ((Float4{f[0], f[1], f[2], f[3]}), texel(TextureKind::Texture2D, 1, 0, x, y))
                << "pixel " << x << "," << y;
        }
    }
}

}  // namespace
