// Random but reproducible inputs for one draw of one shader: constants, bool and loop constants,
// a texture and sampler behind every fetch constant the shader samples, vertex data behind every
// vertex input, clip planes and the alpha test. The same seed gives the same inputs everywhere.
#pragma once

#include <zushaders/container.h>
#include <zushaders/translator.h>

#include <cstdint>
#include <functional>

#include "draw/draw_inputs.h"

namespace zushaders::exec {

// A small, fast, portable generator (splitmix64); no standard-library distributions, so the
// values are the same with every compiler.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next();
    uint32_t below(uint32_t bound);  // 0 to bound - 1; 0 when bound is 0
    bool chance(uint32_t percent);
    float unit();  // [0, 1) with 24 random bits
    float between(float low, float high);

private:
    uint64_t state_;
};

inline constexpr uint32_t kDefaultSpecialPercent = 6;
inline constexpr uint32_t kDefaultBoundaryPercent = 10;
inline constexpr uint32_t kDefaultAlphaAtReferencePercent = 50;

struct InputProfile {
    uint64_t seed = 1;
    // NaN, infinities, signed zeros, denormals and the largest floats among the constants and
    // vertex data, now and then.
    bool specialValues = true;
    // With specialValues, how many in a hundred constants and vertex floats are special (the
    // default is the rate of the plain draw), and whether texels are special at the same rate
    // too: a point sample returns a NaN or an infinity exactly, so they reach the arithmetic.
    uint32_t specialPercent = kDefaultSpecialPercent;
    bool specialTexels = false;
    // Pixel shaders: interpolator components that are a NaN, an infinity or -0 over the whole
    // render area, at the special rate; the device's own interpolation of them is what the
    // comparison reads back.
    bool specialInterpolators = false;
    // How many in a hundred constants, vertex floats and interpolator components sit on a
    // boundary where neighbouring forms of an operation differ: equal to another constant, a
    // signed zero, the smallest normals, denormals, infinities, NaN or an exact half.
    uint32_t boundaryPercent = kDefaultBoundaryPercent;
    // Of the pixel-shader draws with an alpha test that compares, how many in a hundred take the
    // reference from the alpha the shader computes, so the comparison meets equality.
    uint32_t alphaAtReferencePercent = kDefaultAlphaAtReferencePercent;
    uint32_t width = 16;  // pixel shaders: the render area
    uint32_t height = 16;
    uint32_t vertexCount = 24;  // vertex shaders
    // Draws with the alpha test and user clip planes now and then; off for probes of single
    // instructions, whose outputs must all reach the comparison.
    bool fixedFunction = true;
    // Applied last, for tests that need particular values somewhere (a NaN in one constant).
    std::function<void(execution::DrawInputs&)> adjust;
};

// A float drawn the way shader inputs look: small dyadic values (exact arithmetic), values with
// full mantissas, 0 and 1 and their negatives, and with `special` the awkward ones, about
// `specialPercent` in a hundred of them.
float randomShaderFloat(Random& random, bool special,
                        uint32_t specialPercent = kDefaultSpecialPercent,
                        uint32_t boundaryPercent = 0);

// One of the boundary values: ±0, ±1, exact halves, the smallest normals, denormals,
// infinities and NaN.
float boundaryFloat(Random& random);

// Everything the draw of `container` reads, filled at random for its bindings.
execution::DrawInputs makeDrawInputs(const ShaderContainer& container,
                                     const ShaderBindings& bindings, const InputProfile& profile);

// The interpolator values of a full-screen pixel-shader draw: value at the top-left pixel and
// the change per pixel to the right and downwards, for every interpolator slot.
struct InterpolatorPlan {
    execution::Float4 topLeft[kInterpolatorSlotCount] = {};
    execution::Float4 dx[kInterpolatorSlotCount] = {};
    execution::Float4 dy[kInterpolatorSlotCount] = {};
};
InterpolatorPlan makeInterpolatorPlan(const InputProfile& profile);

}  // namespace zushaders::exec
