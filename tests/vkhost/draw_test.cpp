// Draws of translated shaders on the device, checked against values worked out by hand.
#include <gtest/gtest.h>

#include "vkhost_test_support.h"

namespace {

using zushaders::kInterpolatorSlotCount;
using zushaders::ShaderStage;
using zushaders::execution::DrawInputs;
using zushaders::execution::DrawOutputs;
using zushaders::execution::Float4;
using zushaders::execution::PixelInputs;
using zushaders::execution::TextureImage;
using zushaders::vkhost::DrawShaders;
using zushaders::vkhost::fullScreenTriangle;

constexpr uint32_t kSize = 4;

// Slot 0 runs from (0, 0) at the top-left corner to (1, 1) at the bottom-right one.
std::vector<zushaders::execution::VertexExports> unitCoordinates(uint32_t width, uint32_t height) {
    Float4 topLeft[kInterpolatorSlotCount] = {}, dx[kInterpolatorSlotCount] = {},
           dy[kInterpolatorSlotCount] = {};
    dx[0] = {1.0f / width, 0.0f, 0.0f, 0.0f};
    dy[0] = {0.0f, 1.0f / height, 0.0f, 0.0f};
    return fullScreenTriangle(width, height, topLeft, dx, dy);
}

// A 4x4 texture whose texel (x, y) is (x, y, 10 x + y, 1).
TextureImage numberedTexture() {
    TextureImage t;
    t.width = t.height = kSize;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x)
            t.texels.insert(t.texels.end(), {float(x), float(y), float(10 * x + y), 1.0f});
    }
    return t;
}

// textured_ps samples texture constant 0 at texcoord 0 and multiplies by c0.
DrawInputs texturedInputs() {
    DrawInputs inputs;
    inputs.width = inputs.height = kSize;
    inputs.textures2D.push_back(numberedTexture());
    inputs.samplers.emplace_back();  // point filtering, clamped
    inputs.pixelConstants[0] = {2.0f, 0.5f, -1.0f, 4.0f};
    inputs.clearColor = {7.0f, 7.0f, 7.0f, 7.0f};
    return inputs;
}

// textured_ps over the built-in triangle with unitCoordinates in slot 0.
DrawShaders texturedOverUnitCoordinates() {
    DrawShaders shaders;
    shaders.pixel = vkhosttest::exampleSpirv("textured_ps", ShaderStage::Pixel);
    shaders.replayVertices = unitCoordinates(kSize, kSize);
    return shaders;
}

Float4 texelAt(const std::vector<float>& target, uint32_t width, uint32_t x, uint32_t y) {
    const float* f = &target[(size_t{y} * width + x) * 4];
    return {f[0], f[1], f[2], f[3]};
}

TEST(HostDraw, TranslatedPixelShaderOverBuiltInTriangle) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    const DrawShaders shaders = texturedOverUnitCoordinates();
    ASSERT_FALSE(shaders.pixel.empty());
    const DrawInputs inputs = texturedInputs();

    DrawOutputs out;
    std::string error;
    ASSERT_TRUE(host->draw(shaders, inputs, out, &error)) << error;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const Float4 expected = {2.0f * x, 0.5f * y, -float(10 * x + y), 4.0f};
            EXPECT_EQ(texelAt(out.colorTargets[0], kSize, x, y), expected);
            // Targets the shader does not write keep the clear colour; depth is the triangle's.
            EXPECT_EQ(texelAt(out.colorTargets[1], kSize, x, y), inputs.clearColor);
            EXPECT_EQ(out.depth[y * kSize + x], 0.5f);
        }
    }
}

// depth_export kills texels whose alpha is below c0.y and writes depth = alpha * c0.x + the z
// of texcoord 0.
TEST(HostDraw, KilledPixelsAndExportedDepth) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    DrawShaders shaders;
    shaders.pixel = vkhosttest::exampleSpirv("depth_export", ShaderStage::Pixel);
    ASSERT_FALSE(shaders.pixel.empty());
    Float4 topLeft[kInterpolatorSlotCount] = {}, dx[kInterpolatorSlotCount] = {},
           dy[kInterpolatorSlotCount] = {};
    topLeft[0] = {0.0f, 0.0f, 0.25f, 0.0f};
    dx[0] = {1.0f / kSize, 0.0f, 0.0f, 0.0f};
    dy[0] = {0.0f, 1.0f / kSize, 0.0f, 0.0f};
    shaders.replayVertices = fullScreenTriangle(kSize, kSize, topLeft, dx, dy);

    DrawInputs inputs = texturedInputs();
    // Alpha 0.25 on odd texels (killed), else 0.5 + x / 8.
    TextureImage& t = inputs.textures2D[0];
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x)
            t.texels[(y * kSize + x) * 4 + 3] = (x + y) % 2 ? 0.25f : 0.5f + x / 8.0f;
    }
    inputs.pixelConstants[0] = {0.25f, 0.5f, 0.0f, 0.0f};
    inputs.clearDepth = 0.875f;

    DrawOutputs out;
    std::string error;
    ASSERT_TRUE(host->draw(shaders, inputs, out, &error)) << error;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const bool killed = (x + y) % 2 != 0;
            const Float4 texel = {float(x), float(y), float(10 * x + y), 0.5f + x / 8.0f};
            EXPECT_EQ(texelAt(out.colorTargets[0], kSize, x, y),
                      killed ? inputs.clearColor : texel);
            EXPECT_EQ(out.depth[y * kSize + x], killed ? 0.875f : 0.375f + x / 32.0f);
        }
    }
}

TEST(HostDraw, PixelInputsAreWhatTheRasterizerGave) {
    ZU_REQUIRE_VULKAN(host);
    DrawShaders shaders;
    shaders.replayVertices = unitCoordinates(kSize, kSize);
    DrawInputs inputs = texturedInputs();
    PixelInputs pixels;
    std::string error;
    ASSERT_TRUE(host->capturePixelInputs(shaders, inputs, pixels, &error)) << error;
    ASSERT_EQ(pixels.width, kSize);
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const size_t p = y * kSize + x;
            EXPECT_EQ(pixels.covered[p], 1);
            EXPECT_EQ(pixels.frontFacing[p], 1);
            EXPECT_EQ(pixels.position[p], (Float4{x + 0.5f, y + 0.5f, 0.5f, 1.0f}));
            const Float4& t0 = pixels.slot(x, y, 0);
            EXPECT_NEAR(t0[0], (x + 0.5f) / kSize, 1e-6);
            EXPECT_NEAR(t0[1], (y + 0.5f) / kSize, 1e-6);
            EXPECT_EQ(pixels.slot(x, y, 19), (Float4{0.0f, 0.0f, 0.0f, 0.0f}));
        }
    }

    // The other winding is the back face.
    std::swap(shaders.replayVertices[1], shaders.replayVertices[2]);
    ASSERT_TRUE(host->capturePixelInputs(shaders, inputs, pixels, &error)) << error;
    EXPECT_EQ(pixels.frontFacing[0], 0);
    EXPECT_EQ(pixels.covered[0], 1);
}

// A draw with its pixel inputs looks up two pipelines; the second lookup may empty a full
// cache, and the first pipeline must still be alive when the passes run.
TEST(HostDraw, PipelinesOutliveTheCacheThatHandedThemOut) {
    ZU_REQUIRE_VULKAN(shared);
    ZU_REQUIRE_REAL_DXC();
    const DrawShaders shaders = texturedOverUnitCoordinates();
    ASSERT_FALSE(shaders.pixel.empty());
    const DrawInputs inputs = texturedInputs();
    std::string error;
    std::unique_ptr<zushaders::vkhost::Host> host = zushaders::vkhost::Host::create(&error);
    ASSERT_NE(host, nullptr) << error;
    for (const size_t limit : {size_t{1}, size_t{0}}) {
        SCOPED_TRACE("cache limit " + std::to_string(limit));
        host->setPipelineCacheLimit(limit);
        for (int round = 0; round < 2; ++round) {
            DrawOutputs out;
            PixelInputs pixels;
            ASSERT_TRUE(host->drawWithPixelInputs(shaders, inputs, out, pixels, &error)) << error;
            for (uint32_t y = 0; y < kSize; ++y) {
                for (uint32_t x = 0; x < kSize; ++x) {
                    SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
                    EXPECT_EQ(pixels.covered[y * kSize + x], 1);
                    EXPECT_NEAR(pixels.slot(x, y, 0)[0], (x + 0.5f) / kSize, 1e-6);
                    const Float4 expected = {2.0f * x, 0.5f * y, -float(10 * x + y), 4.0f};
                    EXPECT_EQ(texelAt(out.colorTargets[0], kSize, x, y), expected);
                }
            }
        }
    }
}

TEST(HostDraw, RefusesInputsItCannotBind) {
    ZU_REQUIRE_VULKAN(host);
    DrawShaders shaders;
    shaders.replayVertices = unitCoordinates(kSize, kSize);
    PixelInputs pixels;
    std::string error;

    DrawInputs shortTexture = texturedInputs();
    shortTexture.textures2D[0].texels.pop_back();
    EXPECT_FALSE(host->capturePixelInputs(shaders, shortTexture, pixels, &error));
    EXPECT_EQ(error, "textures2D[0] holds 63 floats where its size needs 64");

    DrawInputs hugeTexture = texturedInputs();
    hugeTexture.textures2D[0].width = 1u << 30;
    EXPECT_FALSE(host->capturePixelInputs(shaders, hugeTexture, pixels, &error));
    EXPECT_EQ(error, "textures2D[0] is larger than the device allows");

    DrawInputs tooFewVertices = texturedInputs();
    tooFewVertices.vertexCount = 6;
    EXPECT_FALSE(host->capturePixelInputs(shaders, tooFewVertices, pixels, &error));
    EXPECT_EQ(error, "the built-in vertex shader has 3 vertices for a draw of 6");

    DrawInputs farBias = texturedInputs();
    farBias.samplers[0].mipLodBias = 100.0f;
    EXPECT_FALSE(host->capturePixelInputs(shaders, farBias, pixels, &error));
    EXPECT_EQ(error.rfind("sampler 0: LOD bias 100 is beyond the device's limit ", 0), 0u) << error;
    // Without a place for the message the call still fails, and nothing else happens.
    EXPECT_FALSE(host->capturePixelInputs(shaders, farBias, pixels, nullptr));

    DrawOutputs out;
    EXPECT_FALSE(host->draw(shaders, texturedInputs(), out, &error));
    EXPECT_EQ(error, "the pixel shader is not SPIR-V");
}

}  // namespace
