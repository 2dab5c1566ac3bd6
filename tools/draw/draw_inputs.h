// What one draw of a translated shader reads and what it produces, in the host's terms of the
// binding model (zushaders/abi.h). The Vulkan host turns a DrawInputs into real resources and a
// draw; the microcode interpreter reads the same values to compute what the console computes,
// so the two can be compared value by value.
//
// Plain data only: no Vulkan types, so the interpreter and the tests need no Vulkan headers.
#pragma once

#include <zushaders/abi.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zushaders::execution {

using Float4 = std::array<float, 4>;

// ---------------------------------------------------------------------------------------------
// Textures: every texel is RGBA32F, so what the shader reads is exactly what the test wrote.

enum class TextureKind : uint8_t {
    Texture2D,       // zu_Tex2D (a 1D texture is a width x 1 2D texture)
    Texture3D,       // zu_Tex3D
    TextureCube,     // zu_TexCube: six faces in the order +X, -X, +Y, -Y, +Z, -Z
    Texture2DArray,  // zu_Tex2DArray: a stacked 3D texture, `depth` slices
};

struct TextureImage {
    TextureKind kind = TextureKind::Texture2D;
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;  // 3D depth or array slices; 1 for 2D, and for a cube (6 faces implied)
    uint32_t mipLevels = 1;
    // Level by level from level 0; inside a level, layer (slice or face) by layer, rows top
    // down, texels left to right, four floats each. Level n has max(1, size >> n) texels on
    // each axis (3D depth too; array slices and cube faces stay).
    std::vector<float> texels;

    uint32_t layers() const;  // 6 for a cube, depth for 3D and arrays, else 1
    uint32_t levelWidth(uint32_t level) const;
    uint32_t levelHeight(uint32_t level) const;
    uint32_t levelDepth(uint32_t level) const;  // 3D shrinks, arrays and cubes keep their layers
    size_t levelOffset(uint32_t level) const;   // in floats
    size_t floatCount() const;                  // floats of all levels together
};

// ---------------------------------------------------------------------------------------------
// Samplers, with the Vulkan sampler's meaning.

enum class Filter : uint8_t { Point, Linear };

enum class AddressMode : uint8_t {
    Repeat,
    MirroredRepeat,
    ClampToEdge,
    ClampToBorder,
    MirrorClampToEdge,
};

enum class BorderColor : uint8_t { TransparentBlack, OpaqueBlack, OpaqueWhite };

struct SamplerDesc {
    Filter magFilter = Filter::Point;
    Filter minFilter = Filter::Point;
    Filter mipFilter = Filter::Point;
    AddressMode addressU = AddressMode::ClampToEdge;
    AddressMode addressV = AddressMode::ClampToEdge;
    AddressMode addressW = AddressMode::ClampToEdge;
    BorderColor border = BorderColor::TransparentBlack;
    float mipLodBias = 0.0f;
    float minLod = 0.0f;
    float maxLod = 1000.0f;
};

// ---------------------------------------------------------------------------------------------
// Constant buffers beyond abi.h's ZUDrawConstants, as the prelude and the program declare them.

struct ScaleConstants {  // b3, ZUScaleConstants
    Float4 renderScale = {1.0f, 1.0f, 1.0f, 1.0f};
    Float4 texInvScale[32] = {};
};

struct AmbientOcclusionConstants {  // b4, ZUAmbientOcclusion
    uint32_t aoTexture[4] = {};
    Float4 aoParams = {};
};

// ---------------------------------------------------------------------------------------------
// One draw.

enum class Topology : uint8_t { PointList, TriangleList, TriangleStrip };

struct DrawInputs {
    Float4 vertexConstants[kFloatConstantCount] = {};  // b0
    Float4 pixelConstants[kFloatConstantCount] = {};   // b1
    ZUDrawConstants draw = {};                         // b2
    ScaleConstants scale = {};                         // b3
    AmbientOcclusionConstants ambientOcclusion = {};   // b4

    // The descriptor arrays, by space: the index into each vector is the descriptor index the
    // shader reads from zu_TextureIndex (with kStackedTextureBit for the 2D arrays).
    std::vector<TextureImage> textures2D;       // space 1
    std::vector<TextureImage> textures3D;       // space 2
    std::vector<TextureImage> texturesCube;     // space 3
    std::vector<TextureImage> textures2DArray;  // space 4
    std::vector<SamplerDesc> samplers;          // space 5
    std::vector<std::vector<uint8_t>> buffers;  // space 6: zu_Buffer, guest bytes as stored

    Topology topology = Topology::TriangleList;
    uint32_t vertexCount = 3;

    // The render area: every colour target is RGBA32F of this size, the depth buffer D32.
    uint32_t width = 16;
    uint32_t height = 16;
    float clearDepth = 1.0f;
    Float4 clearColor = {0.0f, 0.0f, 0.0f, 0.0f};
};

// What a vertex shader exported for one vertex: every output of its signature.
struct VertexExports {
    Float4 position = {};
    Float4 interpolators[kInterpolatorSlotCount] = {};  // TEXCOORD0-15, COLOR0-1, WBPOS1-2
    float clipDistances[6] = {};
    float pointSize = 0.0f;
};

// What the rasterizer handed the pixel shader at every pixel of the render area (rows top
// down): the exact inputs a translated pixel shader of the same draw read there.
struct PixelInputs {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<Float4>
        interpolators;  // width * height * kInterpolatorSlotCount: the slots of each pixel
    std::vector<Float4> position;      // SV_Position: pixel centre, depth, 1/w
    std::vector<uint8_t> frontFacing;  // SV_IsFrontFace, 0 or 1
    std::vector<uint8_t> covered;      // 1 where the draw produced a fragment at all

    const Float4& slot(uint32_t x, uint32_t y, uint32_t slotIndex) const {
        return interpolators[(size_t{y} * width + x) * kInterpolatorSlotCount + slotIndex];
    }
};

// What a pixel shader wrote over the render area.
struct DrawOutputs {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<float> colorTargets[4];   // width * height * 4 floats each, rows top down
    std::vector<float> depth;             // width * height
    std::vector<VertexExports> vertices;  // one per vertex, when the draw captured them
};

}  // namespace zushaders::execution
