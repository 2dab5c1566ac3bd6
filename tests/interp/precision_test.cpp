// Error bounds: where Vulkan lets a device approximate, how far it may lie, how that bound
// travels through later operations, and which discrete outcomes it makes undefined.
#include "interp_support.h"

#include <fmt/format.h>

namespace zuinterp_test {
namespace {

float ulpAt(float v) {
    return std::nextafter(std::fabs(v), kInf) - std::fabs(v);
}

// ps = op(c0.x); o0.x = ps, o0.y = ps + c0.y, o0.z = the vector op `then` on (ps, c0.z).
VertexResult runChain(const std::string& scalar, const std::string& then, Float4 c0) {
    execution::DrawInputs draw;
    draw.vertexConstants[0] = c0;
    std::string text = vertexShader(fmt::format(R"(
    exece @a seq=aaaa
@a:
    alu vop=max sop={} sdst=r1.x c=c0.x
    alu vop=add sop=retain_prev export=o0 vmask=y a=r1.x b=c0.y
    alu vop={} sop=retain_prev export=o0 vmask=z a=r1.x b=c0.z
    alu vop=max sop=retain_prev export=o0 vmask=x a=r1.x b=r1.x
)",
                                                scalar, then));
    return runOneVertex(text, draw);
}

TEST(Precision, ApproximateOperationsCarryVulkansBounds) {
    struct Case {
        const char* op;
        float x;
        float expectedBound;  // of o0.x
        uint16_t undefined = 0;
    } cases[] = {
        {"exp", 2.0f, 7 * ulpAt(4.0f)},        // 3 + 2|x| ulp
        {"exp", 0.0f, 0.0f},                   // exact at 0
        {"rcp", 2.0f, 3 * ulpAt(0.5f)},        // a division
        {"rcp", 1.0f, 0.0f},                   // exact at 1
        {"rcpc", 0.0f, 0.0f, kUndefinedSign},  // the clamped infinity is exact, its sign open
        {"rsq", 4.0f, 2 * ulpAt(0.5f)},        // inversesqrt
        {"sqrt", 4.0f, 5 * ulpAt(2.0f)},       // 1 / inversesqrt
        {"log", 8.0f, 3 * ulpAt(3.0f)},        // outside [0.5, 2] in ulps
        {"log", 1.5f, std::ldexp(1.0f, -21)},  // inside, absolute
        {"log", 1.0f, 0.0f},                   // exact at 1
        {"sin", 1.0f, std::ldexp(1.0f, -11)},  // absolute on [-pi, pi]
        {"adds", 1.0f, 0.0f},                  // exact arithmetic stays exact
    };
    for (const Case& c : cases) {
        VertexResult r = runChain(c.op, "add", {c.x, 0, 0, 0});
        EXPECT_EQ(r.interpolatorError[0][0], c.expectedBound) << c.op << " " << c.x;
        EXPECT_EQ(r.interpolatorUndefined[0][0], c.undefined) << c.op << " " << c.x;
    }
}

TEST(Precision, BoundsTravelThroughLaterOperations) {
    // exp(2) = 4 with 7 ulp; + 1000 keeps the absolute bound and adds one rounding at 1004.
    VertexResult r = runChain("exp", "mul", {2.0f, 1000.0f, 3.0f, 0});
    float e = 7 * ulpAt(4.0f);
    EXPECT_EQ(r.exports.interpolators[0][1], 1004.0f);
    EXPECT_EQ(r.interpolatorError[0][1], e + ulpAt(1004.0f));
    // * 3 triples it, plus a rounding.
    EXPECT_EQ(r.interpolatorError[0][2], 3 * e + ulpAt(12.0f));
    EXPECT_EQ(r.interpolatorUndefined[0][2], 0);
}

// Discrete outcomes that an approximate input could flip are undefined by precision.
TEST(Precision, OutcomesNearThresholdsAreUndefined) {
    struct Case {
        const char* scalar;
        const char* then;
        Float4 c0;
        bool undefined;  // o0.z
    } cases[] = {
        {"exp", "sge", {2, 0, 4, 0}, true},        // exp(2) >= 4: within the bound
        {"exp", "sge", {2, 0, 3.9f, 0}, false},    // clearly above
        {"log", "seq", {8, 0, 3, 0}, true},        // log2(8) == 3
        {"adds", "seq", {1.5f, 0, 3, 0}, false},   // exact: 1.5 + 1.5 == 3 is decided
        {"rcp", "floor", {0.25f, 0, 0, 0}, true},  // floor(1 / 0.25) at an integer
        {"rcp", "frc", {0.3f, 0, 0, 0}, false},    // 3.33..: far from one
        {"exp", "mul", {2, 0, kInf, 0}, false},    // 4 times infinity, approximate or not
        {"exp", "mul", {2, 0, kNaN, 0}, false},    // NaN whatever the other factor
    };
    for (const Case& c : cases) {
        VertexResult r = runChain(c.scalar, c.then, c.c0);
        EXPECT_EQ((r.interpolatorUndefined[0][2] & kUndefinedPrecision) != 0, c.undefined)
            << c.scalar << " then " << c.then;
    }
    // A device may read a denormal as zero: outcomes that change then are undefined too.
    struct DenormalCase {
        const char* scalar;
        const char* then;
        float x;
        bool undefined;
    } denormals[] = {
        {"adds", "sgt", kDenorm, true},     // 2 denorm > 0, or 0 > 0
        {"maxs", "floor", -kDenorm, true},  // -1 or -0
        {"maxs", "floor", kDenorm, false},  // 0 either way
        {"rcp", "add", kDenorm, true},      // a huge number or infinity
        {"exp", "add", kDenorm, false},     // 1 either way
    };
    for (const DenormalCase& c : denormals) {
        VertexResult r = runChain(c.scalar, c.then, {c.x, 0, 0, 0});
        EXPECT_EQ((r.interpolatorUndefined[0][2] & kUndefinedPrecision) != 0, c.undefined)
            << c.scalar << " then " << c.then << " of " << c.x;
    }
    // sin and cos are bounded only on [-pi, pi].
    VertexResult r = runChain("sin", "add", {4.0f, 0, 0, 0});
    EXPECT_NE(r.interpolatorUndefined[0][0] & kUndefinedPrecision, 0);
}

// A device may flush denormal operands before a maximum, a minimum or muls_prev2's test of b:
// where that picks the other operand or result, it is undefined.
TEST(Precision, ChoicesThatDenormalFlushingTurnsAreUndefined) {
    const float tiny = std::bit_cast<float>(1u);
    struct Case {
        const char* op;
        float a, b;
        bool undefined;
    } cases[] = {
        {"max", tiny, -kDenorm, false},  // tiny either way: 0 >= -0 keeps a too
        {"max", -kDenorm, tiny, true},   // tiny, or -kDenorm
        {"min", -kDenorm, tiny, true},   // -kDenorm, or tiny
        {"min", tiny, -kDenorm, false},  // -kDenorm either way
        {"max", tiny, tiny, false},      // the same value
        {"max", 2.0f, -kDenorm, false},  // 2 either way
        {"min", kDenorm, 0.0f, false},   // 0 either way
    };
    for (const Case& c : cases) {
        execution::DrawInputs draw;
        draw.vertexConstants[0] = {c.a, 0, 0, 0};
        draw.vertexConstants[1] = {c.b, 0, 0, 0};
        const VertexResult r = runOneVertex(
            vertexShader(fmt::format(
                "exece @a seq=a\n@a:\nalu vop={} sop=retain_prev export=o0 vmask=x a=c0 b=c1\n",
                c.op)),
            draw);
        EXPECT_EQ((r.interpolatorUndefined[0][0] & kUndefinedPrecision) != 0, c.undefined)
            << c.op << "(" << c.a << ", " << c.b << ")";
    }
    // muls_prev2 gives -max for b <= 0: a positive denormal b may be read as 0.
    for (const auto& [b, undefined] : {std::pair{kDenorm, true}, std::pair{1.0f, false}}) {
        execution::DrawInputs draw;
        draw.vertexConstants[0] = {3.0f, b, 0, 0};
        const VertexResult r = runOneVertex(vertexShader(R"(
    exece @a seq=aa
@a:
    alu vop=add sop=adds sdst=r1.x c=c0.x
    alu vop=add sop=muls_prev2 export=o0 smask=x c=c0.yx
)"),
                                            draw);
        EXPECT_EQ((r.interpolatorUndefined[0][0] & kUndefinedPrecision) != 0, undefined) << b;
    }
}

// A denormal result may reach the next operation as zero: the bound covers it.
TEST(Precision, DenormalResultsMayBeFlushed) {
    VertexResult r = runChain("muls", "mul", {1e-20f, 0, 1e30f, 0});
    float product = r.exports.interpolators[0][0];
    ASSERT_TRUE(product != 0.0f && std::fabs(product) < 1.17549435e-38f) << product;
    EXPECT_GE(r.interpolatorError[0][0], product);
    // Scaled up by 1e30 it is a normal number that a device may give as 0.
    EXPECT_GE(r.interpolatorError[0][2], std::fabs(r.exports.interpolators[0][2]));
}

// The host transform of the position may be fused on the device: its bound covers that.
TEST(Precision, PositionTransformAllowsFusion) {
    execution::DrawInputs draw;
    draw.vertexConstants[0] = {0.1f, 0.2f, 0.3f, 1.7f};
    float scale[4] = {1.3f, 1, 1, 0}, offset[4] = {0.7f, 0, 0, 0};
    std::copy(scale, scale + 4, draw.draw.ndcScale);
    std::copy(offset, offset + 4, draw.draw.ndcOffset);
    VertexResult r =
        runOneVertex(vertexShader("exece @a seq=a\n@a:\n"
                                  "alu vop=max sop=retain_prev export=oPos vmask=xyzw a=c0 b=c0\n"),
                     draw);
    float x = r.exports.position[0];
    float fused = std::fma(0.1f, 1.3f, 0.7f * 1.7f);
    EXPECT_GT(r.positionError[0], 0.0f);
    EXPECT_LE(std::fabs(x - fused), r.positionError[0]);
    EXPECT_EQ(r.positionError[3], 0.0f);
}

}  // namespace
}  // namespace zuinterp_test
