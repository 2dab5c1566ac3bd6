#include "exec/differential.h"

#include <zushaders/translator.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "draw/full_screen.h"
#include "interpreter.h"

namespace zushaders::exec {

namespace {

using execution::DrawInputs;
using execution::DrawOutputs;
using execution::Float4;
using execution::PixelInputs;
using execution::VertexExports;

// The clear value of every colour target: a NaN with a payload no shader computes, so a pixel
// that still holds it was not written (killed, or never drawn).
constexpr uint32_t kUnwrittenBits = 0x7FA5C3E1u;
// The depth buffer's clear value, for shaders that write no colour.
constexpr float kUnwrittenDepth = 0.8125f;

constexpr const char* kComponents = "xyzw";

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool unwritten(float v) {
    return std::bit_cast<uint32_t>(v) == kUnwrittenBits;
}

Tolerance toleranceOf(uint16_t undefined, float error) {
    if (undefined != 0)
        return Tolerance::undefined();
    return error > 0.0f ? Tolerance::absoluteBound(error) : Tolerance::exact();
}

// Counts one verdict into the result and keeps the first mismatches.
class Tally {
public:
    explicit Tally(DiffResult& result) : result_(result) {}

    // `where` makes the place's name; it is called only for a mismatch, since nearly every
    // value agrees.
    template <typename Where>
    Outcome value(const Where& where, float expected, float actual, uint16_t undefined, float error,
                  const interp::Features& features) {
        // A value whose only open point is its sign is compared by magnitude.
        if (undefined == interp::kUndefinedSign) {
            expected = std::fabs(expected);
            actual = std::fabs(actual);
            undefined = 0;
        }
        const Verdict verdict = compareValue(expected, actual, toleranceOf(undefined, error));
        switch (verdict.outcome) {
            case Outcome::NotCompared:
                ++result_.notCompared;
                return verdict.outcome;
            case Outcome::Tolerated:
                ++result_.tolerated;
                break;
            case Outcome::Disagree:
                mismatch(where(), expected, actual, verdict.reason);
                break;
            case Outcome::Agree:
                break;
        }
        ++result_.compared;
        result_.live |= features;
        return verdict.outcome;
    }

    void mismatch(const std::string& where, float expected, float actual,
                  const std::string& reason) {
        ++result_.mismatchCount;
        if (result_.mismatches.size() < kMaxMismatches)
            result_.mismatches.push_back({where, expected, actual, reason});
    }

private:
    DiffResult& result_;
};

std::string slotName(uint32_t slot) {
    if (slot < 16)
        return fmt::format("oT{}", slot);
    if (slot < 18)
        return fmt::format("oD{}", slot - 16);
    return fmt::format("oP{}", slot - 17);
}

interp::PixelInput pixelInput(const PixelInputs& pixels, uint32_t x, uint32_t y) {
    interp::PixelInput input;
    for (uint32_t s = 0; s < kInterpolatorSlotCount; ++s)
        input.interpolators[s] = pixels.slot(x, y, s);
    const size_t at = size_t{y} * pixels.width + x;
    input.position = pixels.position[at];
    input.frontFace = pixels.frontFacing[at] != 0;
    return input;
}

void comparePixel(const interp::PixelResult& lane, uint32_t outputMask, const DrawOutputs& device,
                  uint32_t x, uint32_t y, Tally& tally, DiffResult& result) {
    const size_t at = size_t{y} * device.width + x;
    Outcome verdict = Outcome::Agree;
    bool deviceWrote = false;
    for (uint32_t c = 0; c < 4; ++c)
        if ((outputMask >> c) & 1u)
            deviceWrote = deviceWrote || !unwritten(device.colorTargets[c][at * 4]);
    if ((outputMask & 0xFu) == 0)
        deviceWrote = device.depth[at] != kUnwrittenDepth;

    result.executed |= lane.executed;
    if (lane.killedUndefined != 0) {
        ++result.notCompared;
        verdict = Outcome::NotCompared;
    } else if (lane.killed || !deviceWrote) {
        result.live |= lane.killFeatures;
        result.killedPixels += lane.killed ? 1 : 0;
        if (lane.killed != !deviceWrote) {
            tally.mismatch(fmt::format("pixel ({}, {})", x, y), 0.0f, 0.0f,
                           lane.killed ? "killed by the console, written by the device"
                                       : "written by the console, not by the device");
            verdict = Outcome::Disagree;
        }
        ++result.compared;
    } else {
        // Every written pixel also compares its kill outcome: not killed on either side.
        result.live |= lane.killFeatures;
        for (uint32_t c = 0; c < 4; ++c) {
            if (((outputMask >> c) & 1u) == 0)
                continue;
            for (uint32_t k = 0; k < 4; ++k) {
                const Outcome o = tally.value(
                    [&] { return fmt::format("pixel ({}, {}) oC{}.{}", x, y, c, kComponents[k]); },
                    lane.colors[c].value[k], device.colorTargets[c][at * 4 + k],
                    lane.colors[c].undefined[k], lane.colors[c].error[k], lane.colorFeatures[c][k]);
                verdict = worse(verdict, o);
            }
        }
        if (outputMask & 0x10u) {
            const Outcome o = tally.value(
                [&] { return fmt::format("pixel ({}, {}) oDepth", x, y); }, lane.depth,
                device.depth[at], lane.depthUndefined, lane.depthError, lane.depthFeatures);
            verdict = worse(verdict, o);
        }
    }
    result.pixelVerdicts[at] = verdict;
    for (uint32_t k = 0; k < 4; ++k) {
        result.interpreterImage[at * 4 + k] = lane.killed ? 0.0f : lane.colors[0].value[k];
        const float d = device.colorTargets[0][at * 4 + k];
        result.deviceImage[at * 4 + k] = unwritten(d) ? 0.0f : d;
    }
}

void compareVertex(const interp::VertexResult& expected, const VertexExports& actual,
                   uint32_t vertex, Tally& tally, DiffResult& result) {
    result.executed |= expected.executed;
    for (uint32_t k = 0; k < 4; ++k)
        tally.value([&] { return fmt::format("vertex {} oPos.{}", vertex, kComponents[k]); },
                    expected.exports.position[k], actual.position[k], expected.positionUndefined[k],
                    expected.positionError[k], expected.positionFeatures[k]);
    // A slot the shader never wrote is no output of it: counting its zeros would make a
    // shader that exports nothing look well compared.
    for (uint32_t s = 0; s < kInterpolatorSlotCount; ++s) {
        if (expected.interpolatorWritten[s] == 0)
            continue;
        for (uint32_t k = 0; k < 4; ++k)
            tally.value(
                [&] { return fmt::format("vertex {} {}.{}", vertex, slotName(s), kComponents[k]); },
                expected.exports.interpolators[s][k], actual.interpolators[s][k],
                expected.interpolatorUndefined[s][k], expected.interpolatorError[s][k],
                expected.interpolatorFeatures[s][k]);
    }
    interp::Features position;
    for (const interp::Features& f : expected.positionFeatures)
        position |= f;
    for (uint32_t p = 0; p < 6; ++p)
        tally.value([&] { return fmt::format("vertex {} clip distance {}", vertex, p); },
                    expected.exports.clipDistances[p], actual.clipDistances[p],
                    expected.clipUndefined[p], expected.clipError[p], position);
}

// With an alpha test that compares, now and then the reference becomes the alpha the shader
// computes at the top-left pixel, so that the comparison meets equality: its functions differ
// only there. The interpolators there are the plan's values at that pixel.
void referenceAtAlpha(const interp::Program& program, const InterpolatorPlan& plan,
                      const InputProfile& profile, DrawInputs& inputs) {
    ZUDrawFlags& flags = inputs.draw.flags;
    Random random(profile.seed ^ 0x5EEDA1FAu);
    if (flags.alphaTestFunction < 2 || flags.alphaTestFunction > 7 ||
        (interp::pixelOutputMask(program) & 1u) == 0 ||
        !random.chance(profile.alphaAtReferencePercent))
        return;
    std::array<interp::PixelInput, 4> quad;
    for (uint32_t l = 0; l < 4; ++l) {
        const float x = static_cast<float>(l & 1u), y = static_cast<float>(l >> 1);
        for (uint32_t s = 0; s < 20; ++s)
            for (uint32_t c = 0; c < 4; ++c)
                quad[l].interpolators[s][c] =
                    plan.topLeft[s][c] + plan.dx[s][c] * x + plan.dy[s][c] * y;
        quad[l].position = {x + 0.5f, y + 0.5f, 0.5f, 1.0f};
    }
    const uint32_t function = flags.alphaTestFunction;
    flags.alphaTestFunction = 0;
    const interp::QuadResult result = interp::runPixelQuad(program, inputs, quad);
    flags.alphaTestFunction = function;
    if (!result.ok || result.lanes[0].colors[0].undefined[3] != 0)
        return;
    const float alpha = result.lanes[0].colors[0].value[3];
    if (std::isfinite(alpha))
        flags.alphaReferenceBits = std::bit_cast<uint32_t>(alpha);
}

}  // namespace

DifferentialRunner::DifferentialRunner(DrawDevice& device)
    : device_(device), compiler_(std::make_unique<ShaderCompiler>()) {}

DifferentialRunner::~DifferentialRunner() = default;

DiffResult DifferentialRunner::run(const ShaderContainer& container, const InputProfile& profile) {
    return run(container, profile, TargetEdits{});
}

DiffResult DifferentialRunner::run(const ShaderContainer& container, const InputProfile& profile,
                                   const TargetEdits& edits) {
    const Clock::time_point start = Clock::now();
    DiffResult result = runOnce(container, profile, edits);
    result.totalMs = millisecondsSince(start);
    return result;
}

DiffResult DifferentialRunner::runOnce(const ShaderContainer& container,
                                       const InputProfile& profile, const TargetEdits& edits) {
    DiffResult result;
    result.target = device_.target();
    result.pixel = container.stage == ShaderStage::Pixel;
    const TranslationResult translation = translateShader(container, false);
    const interp::PrepareResult prepared = interp::prepareShader(container);
    if (!translation.ok || !prepared.ok) {
        if (!translation.ok && !prepared.ok) {
            result.status = DiffStatus::Refused;
            result.message = "translate: " + translation.error;
        } else {
            result.message =
                translation.ok
                    ? "the interpreter refuses a translated shader: " + prepared.error
                    : "the translator refuses an interpretable shader: " + translation.error;
        }
        return result;
    }
    result.hlsl = translation.hlsl;
    if (edits.hlsl)
        edits.hlsl(result.hlsl);
    Clock::time_point phase = Clock::now();
    CompileResult compiled = compileHlsl(*compiler_, result.hlsl, container.stage, result.target);
    result.compileMs = millisecondsSince(phase);
    if (!compiled.ok) {
        result.message = "compile: " + compiled.messages;
        return result;
    }
    std::string error;
    if (edits.object && !edits.object(compiled.object, &error)) {
        result.message = "edit: " + error;
        return result;
    }

    DrawInputs inputs = makeDrawInputs(container, translation.bindings, profile);
    inputs.clearColor = {std::bit_cast<float>(kUnwrittenBits), std::bit_cast<float>(kUnwrittenBits),
                         std::bit_cast<float>(kUnwrittenBits),
                         std::bit_cast<float>(kUnwrittenBits)};
    inputs.clearDepth = kUnwrittenDepth;
    Tally tally(result);

    if (!result.pixel) {
        std::vector<VertexExports> exports;
        phase = Clock::now();
        if (!device_.captureVertices(compiled.object, inputs, exports, &error)) {
            result.message = "device: " + error;
            return result;
        }
        result.deviceMs = millisecondsSince(phase);
        phase = Clock::now();
        for (uint32_t v = 0; v < inputs.vertexCount && v < exports.size(); ++v) {
            const interp::VertexResult expected = interp::runVertex(*prepared.program, inputs, v);
            if (!expected.ok) {
                result.message = "interpreter: " + expected.error;
                return result;
            }
            compareVertex(expected, exports[v], v, tally, result);
        }
        result.interpreterMs = millisecondsSince(phase);
    } else {
        const InterpolatorPlan plan = makeInterpolatorPlan(profile);
        referenceAtAlpha(*prepared.program, plan, profile, inputs);
        const std::vector<VertexExports> replay = execution::fullScreenTriangle(
            inputs.width, inputs.height, plan.topLeft, plan.dx, plan.dy);
        PixelInputs pixels;
        DrawOutputs outputs;
        phase = Clock::now();
        if (!device_.drawWithPixelInputs(compiled.object, replay, inputs, outputs, pixels,
                                         &error)) {
            result.message = "device: " + error;
            return result;
        }
        result.deviceMs = millisecondsSince(phase);
        phase = Clock::now();
        result.width = inputs.width;
        result.height = inputs.height;
        const size_t pixelCount = size_t{inputs.width} * inputs.height;
        result.interpreterImage.assign(pixelCount * 4, 0.0f);
        result.deviceImage.assign(pixelCount * 4, 0.0f);
        result.pixelVerdicts.assign(pixelCount, Outcome::NotCompared);
        const uint32_t outputMask = interp::pixelOutputMask(*prepared.program);
        for (uint32_t y = 0; y + 1 < inputs.height; y += 2) {
            for (uint32_t x = 0; x + 1 < inputs.width; x += 2) {
                const std::array<uint32_t, 4> lx = {x, x + 1, x, x + 1};
                const std::array<uint32_t, 4> ly = {y, y, y + 1, y + 1};
                std::array<interp::PixelInput, 4> quad;
                bool covered = true;
                for (int l = 0; l < 4; ++l) {
                    quad[l] = pixelInput(pixels, lx[l], ly[l]);
                    covered = covered && pixels.covered[size_t{ly[l]} * pixels.width + lx[l]] != 0;
                }
                if (!covered)
                    continue;
                const interp::QuadResult expected =
                    interp::runPixelQuad(*prepared.program, inputs, quad);
                if (!expected.ok) {
                    result.message = "interpreter: " + expected.error;
                    return result;
                }
                for (int l = 0; l < 4; ++l)
                    comparePixel(expected.lanes[l], outputMask, outputs, lx[l], ly[l], tally,
                                 result);
            }
        }
        result.interpreterMs = millisecondsSince(phase);
    }
    result.status = result.mismatchCount == 0 ? DiffStatus::Agree : DiffStatus::Disagree;
    return result;
}

}  // namespace zushaders::exec
