// The one tolerance policy by which a value computed on the Vulkan device is compared with the
// value the interpreter computed for the console. tests/exec/README.md states the policy; every
// comparison of device results goes through compareValue, never through an epsilon of its own.
// Vulkan's precision figures live in one table, the interpreter's precision.h: the interpreter
// carries them into the error bound of every value it computes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zushaders::exec {

// What produced a value, as far as the comparison cares.
enum class ValueKind : uint8_t {
    Exact,      // the console's result is exact: bit for bit, up to the device's freedoms below
    Bounded,    // an operation Vulkan lets the device approximate: within ulps or absolute
    Undefined,  // the console's result is undefined for this input: never compared
};

struct Tolerance {
    ValueKind kind = ValueKind::Exact;
    uint32_t ulps = 0;      // Bounded: accepted distance in units in the last place
    float absolute = 0.0f;  // Bounded: accepted absolute difference (either bound suffices)

    static Tolerance exact() { return {}; }
    static Tolerance undefined() { return {ValueKind::Undefined, 0, 0.0f}; }
    // A budget the interpreter computed itself (a chain of operations, a vertex decode).
    static Tolerance ulpBudget(uint32_t ulps) {
        return ulps == 0 ? exact() : Tolerance{ValueKind::Bounded, ulps, 0.0f};
    }
    static Tolerance absoluteBound(float bound) { return {ValueKind::Bounded, 0, bound}; }
    // A filtered texture sample: the sampler's weight error bound plus the rounding of the
    // blend, a few ulps of the largest texel magnitude that entered it.
    static Tolerance filtered(float weightErrorBound, float magnitude);
    // A chain of products and sums (a dot product, a multiply-add) that the device may
    // evaluate with fused multiply-adds: SPIR-V lets it contract a * b + c unless the code
    // forbids it, and each fused step skips one rounding. The value may then move by one ulp of
    // the largest magnitude among the chain's products and partial sums per fusable step.
    static Tolerance contracted(float largestMagnitude, uint32_t fusableSteps);
};

enum class Outcome : uint8_t {
    Agree,        // the same bits
    Tolerated,    // different bits, but within the policy; the reason says which rule
    Disagree,     // a fault: the reason says by how much
    NotCompared,  // the console's result is undefined
};

struct Verdict {
    Outcome outcome = Outcome::Agree;
    std::string reason;  // empty for Agree; otherwise printable, with both values
    bool accepted() const { return outcome != Outcome::Disagree; }
};

// The verdict on one value: `expected` from the interpreter, `actual` from the device.
//
// Freedoms granted to every compared value (the device may):
//   - return any NaN for a NaN (payloads and the quiet bit are not kept);
//   - flush a denormal result to a zero of either sign, or keep a denormal where the console
//     flushed it to zero;
//   - lose the sign of a zero.
// A NaN against a number, or an infinity against anything but the same infinity, always
// disagrees.
Verdict compareValue(float expected, float actual, const Tolerance& tolerance);

// The distance between two finite floats in units in the last place (0 for +0 and -0).
uint64_t ulpDistance(float a, float b);

// The worse of two verdicts (Disagree over NotCompared over Tolerated over Agree), for
// summarising the components of a pixel or vertex.
const Verdict& worse(const Verdict& a, const Verdict& b);
Outcome worse(Outcome a, Outcome b);

}  // namespace zushaders::exec
