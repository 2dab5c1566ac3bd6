#include "exec/tolerance.h"

#include <fmt/format.h>

#include <bit>
#include <cmath>

namespace zushaders::exec {
namespace {

// The blend of a filtered sample rounds in each of up to four lerps (x, y, z, mip), about two
// ulps of the largest texel each.
constexpr uint32_t kFilterRoundingUlps = 8;

std::string describe(float v) {
    return fmt::format("{} (0x{:08X})", v, std::bit_cast<uint32_t>(v));
}

std::string pair(float expected, float actual) {
    return fmt::format("expected {}, device {}", describe(expected), describe(actual));
}

bool isDenormal(float v) {
    return std::fpclassify(v) == FP_SUBNORMAL;
}

// The float's position on a line where neighbouring floats are 1 apart and both zeros meet.
int64_t orderedBits(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const int64_t magnitude = bits & 0x7FFFFFFFu;
    return (bits & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// The size of one ulp at the magnitude of v.
float ulpOf(float v) {
    const float a = std::fabs(v);
    if (!std::isfinite(a))
        return 0.0f;
    return std::nextafter(a, INFINITY) - a;
}

int rank(Outcome o) {
    switch (o) {
        case Outcome::Disagree:
            return 3;
        case Outcome::NotCompared:
            return 2;
        case Outcome::Tolerated:
            return 1;
        case Outcome::Agree:
            break;
    }
    return 0;
}

}  // namespace

Tolerance Tolerance::filtered(float weightErrorBound, float magnitude) {
    return absoluteBound(weightErrorBound + kFilterRoundingUlps * ulpOf(magnitude));
}

Tolerance Tolerance::contracted(float largestMagnitude, uint32_t fusableSteps) {
    if (fusableSteps == 0)
        return exact();
    return absoluteBound(static_cast<float>(fusableSteps) * ulpOf(largestMagnitude));
}

uint64_t ulpDistance(float a, float b) {
    const int64_t d = orderedBits(a) - orderedBits(b);
    return static_cast<uint64_t>(d < 0 ? -d : d);
}

Verdict compareValue(float expected, float actual, const Tolerance& tolerance) {
    if (tolerance.kind == ValueKind::Undefined)
        return {Outcome::NotCompared,
                "the console's result is undefined; " + pair(expected, actual)};
    if (std::bit_cast<uint32_t>(expected) == std::bit_cast<uint32_t>(actual))
        return {};
    const bool nanE = std::isnan(expected), nanA = std::isnan(actual);
    if (nanE && nanA)
        return {Outcome::Tolerated, "NaN payloads differ; " + pair(expected, actual)};
    if (nanE || nanA)
        return {Outcome::Disagree, "NaN against a number; " + pair(expected, actual)};
    if (std::isinf(expected) || std::isinf(actual))
        return {Outcome::Disagree, "an infinity against another value; " + pair(expected, actual)};
    if (expected == 0.0f && actual == 0.0f)
        return {Outcome::Tolerated, "the sign of a zero; " + pair(expected, actual)};
    if ((isDenormal(expected) && actual == 0.0f) || (expected == 0.0f && isDenormal(actual)))
        return {Outcome::Tolerated,
                "a denormal against a zero (flushed on one side); " + pair(expected, actual)};
    if (tolerance.kind == ValueKind::Bounded) {
        const uint64_t ulps = ulpDistance(expected, actual);
        const float difference = std::fabs(expected - actual);
        if (ulps <= tolerance.ulps)
            return {Outcome::Tolerated, fmt::format("{} ulp, within {}; {}", ulps, tolerance.ulps,
                                                    pair(expected, actual))};
        if (difference <= tolerance.absolute)
            return {Outcome::Tolerated, fmt::format("{} apart, within {}; {}", difference,
                                                    tolerance.absolute, pair(expected, actual))};
        return {Outcome::Disagree,
                fmt::format("{} ulp ({} apart), beyond {} ulp or {}; {}", ulps, difference,
                            tolerance.ulps, tolerance.absolute, pair(expected, actual))};
    }
    return {Outcome::Disagree, fmt::format("{} ulp apart where the result is exact; {}",
                                           ulpDistance(expected, actual), pair(expected, actual))};
}

Outcome worse(Outcome a, Outcome b) {
    return rank(a) >= rank(b) ? a : b;
}

const Verdict& worse(const Verdict& a, const Verdict& b) {
    return rank(b.outcome) > rank(a.outcome) ? b : a;
}

}  // namespace zushaders::exec
