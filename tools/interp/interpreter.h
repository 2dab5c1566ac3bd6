// A CPU model of what the console computes for one vertex or one 2x2 quad of pixels, run
// straight from a shader container's microcode with the inputs of one draw in the host's terms
// of the binding model (execution::DrawInputs). Used as the reference that translated shaders
// running on a device are compared with.
//
// Every result component carries a mask of reasons why the console leaves it undefined (0:
// defined); such components are kept out of comparisons.
#pragma once

#include "draw/draw_inputs.h"
#include "instruction_features.h"

#include <zushaders/container.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zushaders::interp {

using Float4 = execution::Float4;

// Why a value is undefined; several reasons combine as bits.
enum UndefinedReason : uint16_t {
    // Implicit derivatives while not all four lanes of the quad run the instruction (divergent
    // control flow, a killed or finished lane), or where fine and coarse derivatives disagree.
    kUndefinedDerivatives = 1u << 0,
    // A float turned into an integer from NaN, an infinity or a value out of range (address
    // register loads, vertex indices).
    kUndefinedConversion = 1u << 1,
    // A vertex fetch that reads outside its buffer, or a buffer or row that does not exist.
    kUndefinedVertexRead = 1u << 2,
    // A texture fetch through a descriptor or sampler that is not bound, or a sampling result
    // that the sampler emulation reports as open.
    kUndefinedTexture = 1u << 3,
    // Control flow or predication decided by a value that is itself undefined.
    kUndefinedFlow = 1u << 4,
    // A discrete outcome (a comparison, a floor, a texel, a mip level, a kill) that the
    // approximations Vulkan allows a device (exp2, log2, division, filtering, ...) could turn
    // either way; see the error bounds below.
    kUndefinedPrecision = 1u << 5,
    // Only the sign is open: a reciprocal or inverse square root of a zero is an infinity (or
    // the largest float) of the zero's sign, and a device need not keep the sign of a zero.
    // Such values are compared by magnitude.
    kUndefinedSign = 1u << 6,
};

// A float4 with, per component, a reason mask and an error bound: how far a device may
// lawfully lie from the value (0: it must match exactly, up to denormals and zero signs).
struct Value4 {
    Float4 value = {};
    std::array<uint16_t, 4> undefined = {};
    Float4 error = {};
};

// The translator settings the interpreted results depend on; the defaults are those of the
// command-line tool.
struct InterpreterOptions {
    // Texture sizes read by the shader are the guest sizes (host size times the scale
    // constants' zu_TexInvScale), and the screen position is scaled by zu_RenderScale.zw.
    bool guestTextureSize = true;
    // Control-flow and clause instructions one run (a vertex or a quad) may execute before it
    // is given up as endless, with a failure.
    uint64_t stepLimit = uint64_t{1} << 20;
};

// A shader decoded and checked once, then run any number of times (also from several threads).
class Program;

struct PrepareResult {
    bool ok = false;
    std::string error;
    std::shared_ptr<const Program> program;
};

PrepareResult prepareShader(const ShaderContainer& container,
                            const InterpreterOptions& options = {});

bool isPixelShader(const Program& program);
// Bits 0-3: colour outputs the shader exports; bit 4: depth. 0 for vertex shaders.
uint32_t pixelOutputMask(const Program& program);

struct VertexResult {
    bool ok = false;
    std::string error;
    // Position after the fixed-function transform (zu_NdcScale, zu_NdcOffset), the 20
    // interpolator slots and the six clip distances, as the translated shader outputs them.
    execution::VertexExports exports;
    std::array<uint16_t, 4> positionUndefined = {};
    std::array<std::array<uint16_t, 4>, 20> interpolatorUndefined = {};
    std::array<uint16_t, 6> clipUndefined = {};
    // Error bounds as in Value4.
    Float4 positionError = {};
    std::array<Float4, 20> interpolatorError = {};
    std::array<float, 6> clipError = {};
    // Components of each interpolator slot that the shader wrote (0: the slot is not an
    // output of this run).
    std::array<uint8_t, 20> interpolatorWritten = {};
    // Coverage: what went into each export (clip distances come from the position), and every
    // feature the vertex ran.
    std::array<Features, 4> positionFeatures;
    std::array<std::array<Features, 4>, 20> interpolatorFeatures;
    Features executed;
};

VertexResult runVertex(const Program& program, const execution::DrawInputs& draw,
                       uint32_t vertexIndex);

// One pixel of a quad. Lanes are ordered (x, y), (x + 1, y), (x, y + 1), (x + 1, y + 1).
struct PixelInput {
    Float4 interpolators[20] = {};  // TEXCOORD0-15, COLOR0-1, WBPOS1-2
    Float4 position = {};           // SV_Position: pixel centre x, y, depth z, 1/w
    bool frontFace = true;
};

struct PixelResult {
    Value4 colors[4];    // only those in pixelOutputMask are written by the shader
    float depth = 0.0f;  // as the depth target receives it: clamped to 0-1
    uint16_t depthUndefined = 0;
    float depthError = 0.0f;
    bool killed = false;  // discarded by a kill instruction or the alpha test
    uint16_t killedUndefined = 0;
    // Coverage: what went into each output and into the kill outcome, and every feature the
    // pixel ran.
    std::array<std::array<Features, 4>, 4> colorFeatures;
    Features depthFeatures;
    Features killFeatures;
    Features executed;
};

struct QuadResult {
    bool ok = false;
    std::string error;
    uint32_t outputMask = 0;  // pixelOutputMask of the program
    std::array<PixelResult, 4> lanes;
};

QuadResult runPixelQuad(const Program& program, const execution::DrawInputs& draw,
                        const std::array<PixelInput, 4>& quad);

}  // namespace zushaders::interp
