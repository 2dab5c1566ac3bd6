// Texture sampling as a Vulkan implementation performs it on an RGBA32F image: coordinate
// transformation, cube face selection, level-of-detail computation and clamping, mip selection,
// wrapping and border colours, point and linear filtering.
//
// Where the Vulkan rules leave an implementation free (the approximation of the scale factor
// rho, the precision of filter and mip weights and of the level of detail, ties of the cube
// major axis, cube corners, cube derivatives across a face change, the rounding of an array
// layer or a mip level at a half, texel boundaries of nearest filtering, non-finite inputs),
// the result says so: either it is marked undefined, or the freedom is bounded and returned
// (weightErrorBound) for the comparison's tolerance. Where Vulkan allows several answers, the
// value is the one lavapipe gives (fused blends, repeat applied before scaling), so that the
// reference device agrees bit for bit as often as possible.
#pragma once

#include <array>
#include <cstdint>

#include "draw/draw_inputs.h"

namespace zushaders::interp {

using execution::Float4;
using execution::SamplerDesc;
using execution::TextureImage;

// Limits of the software device the comparison runs on (lavapipe reports these); the Vulkan
// minimum of subTexelPrecisionBits is 4, of mipmapPrecisionBits 4.
inline constexpr int kSubTexelPrecisionBits = 8;
inline constexpr int kMipmapPrecisionBits = 6;
inline constexpr float kMaxSamplerLodBias = 16.0f;
// A SampleRequest::lodMargin that holds on lavapipe: its sampling level of detail was seen
// within 1/32 of log2(rho) (its level-of-detail query within 1e-5), so 1/16 leaves room. The
// Vulkan bounds (a negative margin) hold on any device but leave about three times as many
// samples uncompared.
inline constexpr float kReferenceDeviceLodMargin = 1.0f / 16;

enum class LodMode : uint8_t {
    Explicit,   // SampleLevel: lod is the level of detail
    Implicit,   // Sample / SampleBias: derivatives of the coordinates, plus bias
    Gradients,  // SampleGrad: ddx and ddy are the given gradients
};

struct SampleRequest {
    // 2D: s, t (normalised). 3D: s, t, r. 2D array: s, t and the layer (unnormalised, rounded
    // to nearest even and clamped, as Vulkan does). Cube: a direction x, y, z.
    std::array<float, 3> coords = {};
    LodMode mode = LodMode::Explicit;
    float lod = 0.0f;   // Explicit only
    float bias = 0.0f;  // the shader's bias, Implicit only (SampleBias)
    // Derivatives of coords along screen x and y (Implicit: from the 2x2 quad; Gradients: as
    // given). The array layer's entries are ignored.
    std::array<float, 3> ddx = {};
    std::array<float, 3> ddy = {};
    // How far the device's level of detail may lie from the ideal one, in levels, for Implicit
    // and Gradients. Negative: the Vulkan bounds on approximations of rho (max of the
    // components' magnitudes up to sqrt(2) times their sum) plus the mipmap precision. An
    // explicit LOD is exact on the device's mip precision grid and within one step of it
    // elsewhere.
    float lodMargin = -1.0f;
};

// The range of level of detail the device may compute for a request.
struct LodBounds {
    float ideal = 0.0f;  // log2 of the exact rho, plus bias
    float low = 0.0f;
    float high = 0.0f;
    // Zero, infinite or NaN derivatives: Vulkan lets the query return implementation-specific
    // extremes, so the value is not comparable.
    bool undefined = false;
};

struct SampleResult {
    Float4 value = {};
    // The device may legitimately return anything else (see the header comment); not compared.
    bool undefined = false;
    // Per component, how far the device's value may lie from `value` because of the freedoms
    // Vulkan grants the filter: weights quantised to kSubTexelPrecisionBits along each filtered
    // axis, the mip weight to kMipmapPrecisionBits, and for linear mip filtering the range of
    // level of detail the device may compute. 0 for point sampling at an exact level.
    Float4 weightErrorBound = {};
    // Per component, the largest magnitude among the texels that entered a blend (0 for point
    // sampling): the scale of the blend's own float rounding.
    Float4 magnitude = {};
};

// The full sample with the facts the comparison needs.
SampleResult sample(const TextureImage& image, const SamplerDesc& sampler,
                    const SampleRequest& request);

// The sampled value; *undefined (when given) is set when the device may return anything else.
Float4 sampleTexture(const TextureImage& image, const SamplerDesc& sampler,
                     const SampleRequest& request, bool* undefined);

// The level of detail as CalculateLevelOfDetailUnclamped returns it (the y of OpImageQueryLod):
// log2(rho) plus the sampler's mip bias (clamped to kMaxSamplerLodBias), not clamped by the
// sampler's min/max LOD or the level count. Uses the request's derivatives whatever its mode.
// *bounds (when given) receives the range an implementation may return.
float computeLod(const TextureImage& image, const SamplerDesc& sampler,
                 const SampleRequest& request, LodBounds* bounds = nullptr);

// The cube face a direction selects (0 +X, 1 -X, 2 +Y, 3 -Y, 4 +Z, 5 -Z) and the face
// coordinates s, t in [0, 1]; *tie is set when the largest magnitude is shared, where Vulkan
// leaves the choice to the implementation.
struct CubeFaceCoords {
    uint32_t face = 0;
    float s = 0.0f;
    float t = 0.0f;
    bool tie = false;
};
CubeFaceCoords selectCubeFace(const std::array<float, 3>& direction);

}  // namespace zushaders::interp
