// Translated vertex shaders on the device: guest vertex data read through the fetch rows, every
// export captured per vertex, and clip distances that cull.
#include <gtest/gtest.h>

#include <cmath>

#include "vkhost/spirv_xfb.h"
#include "vkhost_test_support.h"

namespace {

using zushaders::kInterpolatorSlotCount;
using zushaders::ShaderStage;
using zushaders::VertexEndian;
using zushaders::VertexFormatWord;
using zushaders::execution::DrawInputs;
using zushaders::execution::DrawOutputs;
using zushaders::execution::Float4;
using zushaders::execution::PixelInputs;
using zushaders::execution::VertexExports;
using zushaders::vkhost::DrawShaders;

// passthrough_vs: position xyz and texcoord uv from one interleaved stream of five floats,
// exported as oPos (w 1) and slot 0.
struct Vertex {
    float x, y, z, u, v;
};

DrawInputs passthroughInputs(const std::vector<Vertex>& vertices) {
    DrawInputs inputs;
    std::vector<uint8_t> bytes;
    for (const Vertex& v : vertices) {
        for (float f : {v.x, v.y, v.z, v.u, v.v})
            vkhosttest::appendBigEndian(bytes, f);
    }
    // Something else in buffer 0, so the row's buffer index matters.
    inputs.buffers = {std::vector<uint8_t>(64, 0xFF), bytes};
    const VertexFormatWord position = VertexFormatWord::make(57).setEndian(VertexEndian::Swap8In32);
    const VertexFormatWord texcoord = VertexFormatWord::make(37).setEndian(VertexEndian::Swap8In32);
    inputs.draw.vertexFetch[0] = {1, 0, 20, position.value};
    inputs.draw.vertexFetch[1] = {1, 12, 20, texcoord.value};
    inputs.draw.ndcScale[0] = inputs.draw.ndcScale[1] = inputs.draw.ndcScale[2] = 1.0f;
    inputs.vertexCount = static_cast<uint32_t>(vertices.size());
    return inputs;
}

const std::vector<uint32_t>& passthroughShader() {
    static const std::vector<uint32_t> words =
        vkhosttest::exampleSpirv("passthrough_vs", ShaderStage::Vertex);
    return words;
}

TEST(HostVertices, ExportsOfEveryVertexThroughTheFetchRows) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    if (!host->canCaptureVertices())
        GTEST_SKIP() << "the device lacks transformFeedback (VK_EXT_transform_feedback)";
    ASSERT_FALSE(passthroughShader().empty());
    const std::vector<Vertex> vertices = {{0.25f, -0.5f, 0.75f, 2.0f, -3.0f},
                                          {-1.5f, 8.0f, 0.0f, 0.125f, 1e30f},
                                          {3.0f, 0.0625f, -2.0f, -0.0f, 7.0f},
                                          {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}};
    DrawInputs inputs = passthroughInputs(vertices);
    // Plane 0 gives x + 0.5 w; plane 2 gives -y; the others are off.
    inputs.draw.flags.clipPlaneMask = 0b101;
    inputs.draw.clipPlane[0][0] = 1.0f;
    inputs.draw.clipPlane[0][3] = 0.5f;
    inputs.draw.clipPlane[2][1] = -1.0f;
    // The position transform of the epilogue applies: z is halved and offset by w.
    inputs.draw.ndcScale[2] = 0.5f;
    inputs.draw.ndcOffset[2] = 0.25f;

    std::vector<VertexExports> exports;
    std::string error;
    ASSERT_TRUE(host->captureVertices(passthroughShader(), inputs, exports, &error)) << error;
    ASSERT_EQ(exports.size(), vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        SCOPED_TRACE("vertex " + std::to_string(i));
        const Vertex& v = vertices[i];
        const VertexExports& e = exports[i];
        EXPECT_EQ(e.position, (Float4{v.x, v.y, v.z * 0.5f + 0.25f, 1.0f}));
        EXPECT_EQ(e.interpolators[0], (Float4{v.u, v.v, 0.0f, 0.0f}));
        for (uint32_t slot = 1; slot < kInterpolatorSlotCount; ++slot)
            EXPECT_EQ(e.interpolators[slot], (Float4{0.0f, 0.0f, 0.0f, 0.0f})) << slot;
        EXPECT_EQ(e.clipDistances[0], v.x + 0.5f);
        EXPECT_EQ(e.clipDistances[1], 1.0f);
        EXPECT_EQ(e.clipDistances[2], -v.y);
        for (uint32_t plane = 3; plane < 6; ++plane)
            EXPECT_EQ(e.clipDistances[plane], 1.0f) << plane;
    }
    // -0.0 comes back with its sign.
    EXPECT_TRUE(std::signbit(exports[2].interpolators[0][0]));
}

TEST(HostVertices, TranslatedShadersTogetherAndClipPlanesCull) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    DrawShaders shaders;
    shaders.vertex = passthroughShader();
    shaders.pixel = vkhosttest::exampleSpirv("textured_ps", ShaderStage::Pixel);
    ASSERT_FALSE(shaders.vertex.empty());
    ASSERT_FALSE(shaders.pixel.empty());

    // One triangle over the whole 8x8 area, texcoords 0-1 across it; plane 0 keeps x >= 0, the
    // right half.
    constexpr uint32_t kSize = 8;
    DrawInputs inputs = passthroughInputs({{-1.0f, 1.0f, 0.5f, 0.0f, 0.0f},
                                           {3.0f, 1.0f, 0.5f, 2.0f, 0.0f},
                                           {-1.0f, -3.0f, 0.5f, 0.0f, 2.0f}});
    inputs.width = inputs.height = kSize;
    inputs.draw.flags.clipPlaneMask = 1;
    inputs.draw.clipPlane[0][0] = 1.0f;
    zushaders::execution::TextureImage texture;
    texture.width = texture.height = kSize;
    for (uint32_t i = 0; i < kSize * kSize; ++i)
        texture.texels.insert(texture.texels.end(), {float(i), 1.0f, 2.0f, 3.0f});
    inputs.textures2D = {texture};
    inputs.samplers.emplace_back();
    inputs.pixelConstants[0] = {1.0f, 1.0f, 1.0f, 1.0f};
    inputs.clearColor = {-1.0f, -1.0f, -1.0f, -1.0f};

    DrawOutputs out;
    PixelInputs pixels;
    std::string error;
    ASSERT_TRUE(host->drawWithPixelInputs(shaders, inputs, out, pixels, &error)) << error;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            const size_t p = y * kSize + x;
            const bool kept = x >= kSize / 2;
            EXPECT_EQ(pixels.covered[p], kept ? 1 : 0);
            const float* c = &out.colorTargets[0][p * 4];
            const Float4 colour = {c[0], c[1], c[2], c[3]};
            const Float4 texel = {float(p), 1.0f, 2.0f, 3.0f};
            EXPECT_EQ(colour, kept ? texel : inputs.clearColor);
            EXPECT_EQ(out.depth[p], kept ? 0.5f : inputs.clearDepth);
        }
    }
}

}  // namespace
