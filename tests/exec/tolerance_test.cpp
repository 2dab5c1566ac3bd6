// The tolerance policy: exact values bit for bit, the device's freedoms (NaN payloads, denormal
// flushing, the sign of zero), ulp and absolute bounds of approximated operations, filtered
// samples, undefined results, and the printed reasons.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "exec/tolerance.h"

using namespace zushaders::exec;

namespace {

float bits(uint32_t b) {
    return std::bit_cast<float>(b);
}
float ulpsAbove(float v, int n) {
    for (int i = 0; i < n; ++i)
        v = std::nextafter(v, INFINITY);
    return v;
}

TEST(TolerancePolicy, VerdictTable) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float denormal = bits(0x00000010u);
    const float maxFloat = std::numeric_limits<float>::max();
    struct {
        const char* name;
        float expected, actual;
        Tolerance tolerance;
        Outcome outcome;
        const char* reasonPart;
    } cases[] = {
        {"same bits", 1.5f, 1.5f, Tolerance::exact(), Outcome::Agree, ""},
        {"one ulp where exact", 1.0f, ulpsAbove(1.0f, 1), Tolerance::exact(), Outcome::Disagree,
         "1 ulp apart where the result is exact"},
        {"NaN payloads", nan, bits(0xFFC00001u), Tolerance::exact(), Outcome::Tolerated,
         "NaN payloads"},
        {"NaN against a number", nan, 1.0f, Tolerance::ulpBudget(1000), Outcome::Disagree,
         "NaN against a number"},
        {"number against NaN", 0.0f, nan, Tolerance::absoluteBound(1e30f), Outcome::Disagree,
         "NaN against a number"},
        {"infinity against the largest float", inf, maxFloat, Tolerance::ulpBudget(5),
         Outcome::Disagree, "an infinity"},
        {"infinities of different sign", inf, -inf, Tolerance::absoluteBound(inf),
         Outcome::Disagree, "an infinity"},
        {"sign of zero", 0.0f, -0.0f, Tolerance::exact(), Outcome::Tolerated, "sign of a zero"},
        {"denormal flushed", denormal, -0.0f, Tolerance::exact(), Outcome::Tolerated, "denormal"},
        {"denormal kept", 0.0f, denormal, Tolerance::exact(), Outcome::Tolerated, "denormal"},
        {"different denormals where exact", denormal, bits(0x00000011u), Tolerance::exact(),
         Outcome::Disagree, "1 ulp apart"},
        {"smallest normal is no denormal", bits(0x00800000u), 0.0f, Tolerance::exact(),
         Outcome::Disagree, "ulp apart"},
        {"within the ulp budget", 2.0f, ulpsAbove(2.0f, 3), Tolerance::ulpBudget(3),
         Outcome::Tolerated, "3 ulp, within 3"},
        {"beyond the ulp budget", 2.0f, ulpsAbove(2.0f, 4), Tolerance::ulpBudget(3),
         Outcome::Disagree, "4 ulp"},
        {"ulps across zero", bits(0x00000002u), bits(0x80000002u), Tolerance::ulpBudget(4),
         Outcome::Tolerated, "4 ulp"},
        {"within the absolute bound", 0.5f, 0.5004f, Tolerance::absoluteBound(0.001f),
         Outcome::Tolerated, "apart, within"},
        {"beyond the absolute bound", 0.5f, 0.502f, Tolerance::absoluteBound(0.001f),
         Outcome::Disagree, "beyond"},
        {"undefined is not compared", 1.0f, -7.0f, Tolerance::undefined(), Outcome::NotCompared,
         "undefined"},
        {"undefined with NaN", nan, 1.0f, Tolerance::undefined(), Outcome::NotCompared,
         "undefined"},
    };
    for (const auto& c : cases) {
        const Verdict v = compareValue(c.expected, c.actual, c.tolerance);
        EXPECT_EQ(v.outcome, c.outcome) << c.name << ": " << v.reason;
        EXPECT_NE(v.reason.find(c.reasonPart), std::string::npos) << c.name << ": " << v.reason;
        EXPECT_EQ(v.accepted(), c.outcome != Outcome::Disagree) << c.name;
    }
}

TEST(TolerancePolicy, ReasonsNameBothValues) {
    const Verdict v = compareValue(1.0f, 2.0f, Tolerance::exact());
    EXPECT_NE(v.reason.find("expected 1 (0x3F800000)"), std::string::npos) << v.reason;
    EXPECT_NE(v.reason.find("device 2 (0x40000000)"), std::string::npos) << v.reason;
}

TEST(TolerancePolicy, FilteredSamples) {
    // A weight error bound of 0.01 plus eight ulps of the largest texel magnitude (2: ulp 2^-22).
    const Tolerance t = Tolerance::filtered(0.01f, 2.0f);
    EXPECT_FLOAT_EQ(t.absolute, 0.01f + 8 * std::ldexp(1.0f, -22));
    EXPECT_TRUE(compareValue(1.0f, 1.0099f, t).accepted());
    EXPECT_FALSE(compareValue(1.0f, 1.0102f, t).accepted());
    // Point samples have no bound beyond the blend's rounding of nothing: exact up to freedoms.
    EXPECT_FALSE(
        compareValue(1.0f, ulpsAbove(1.0f, 1), Tolerance::filtered(0.0f, 0.0f)).accepted());
}

TEST(TolerancePolicy, ContractedChains) {
    // A dot product of four terms has three fusable steps; its largest partial value 3 has an
    // ulp of 2^-22, so three of those are accepted, also where cancellation makes the result
    // small.
    const Tolerance t = Tolerance::contracted(3.0f, 3);
    EXPECT_EQ(t.absolute, 3 * std::ldexp(1.0f, -22));
    EXPECT_TRUE(compareValue(1e-6f, 1e-6f + 3 * std::ldexp(1.0f, -22), t).accepted());
    EXPECT_FALSE(compareValue(1e-6f, 1e-6f + 4 * std::ldexp(1.0f, -22), t).accepted());
    EXPECT_EQ(Tolerance::contracted(3.0f, 0).kind, ValueKind::Exact);
}

TEST(TolerancePolicy, WorseVerdictSummarisesComponents) {
    const Verdict agree{};
    const Verdict tolerated{Outcome::Tolerated, "t"};
    const Verdict notCompared{Outcome::NotCompared, "n"};
    const Verdict disagree{Outcome::Disagree, "d"};
    EXPECT_EQ(worse(agree, tolerated).outcome, Outcome::Tolerated);
    EXPECT_EQ(worse(tolerated, notCompared).outcome, Outcome::NotCompared);
    EXPECT_EQ(worse(disagree, notCompared).outcome, Outcome::Disagree);
    EXPECT_EQ(worse(notCompared, disagree).reason, "d");
    EXPECT_EQ(worse(agree, agree).outcome, Outcome::Agree);
}

}  // namespace
