// The verdict on a DXIL run: a disagreement is the device's only when the SPIR-V rerun without
// the float-preservation mode shows the same values in the same places; the counts and the line
// that reports them.
#include <gtest/gtest.h>

#include <cmath>

#include "exec/dxil_triage.h"

namespace {

using zushaders::exec::classifyDxilResult;
using zushaders::exec::DiffResult;
using zushaders::exec::DiffStatus;
using zushaders::exec::DxilTally;
using zushaders::exec::DxilVerdict;
using zushaders::exec::Mismatch;
using zushaders::exec::triageDxilResult;

// Builds a Disagree result over 100 compared values. A count of 0 means the size of the list; a
// larger count stands for a result that lists only some of its mismatches, such as 40 found with
// one kept.
DiffResult disagreeing(std::vector<Mismatch> mismatches, uint64_t count = 0) {
    DiffResult r;
    r.status = DiffStatus::Disagree;
    r.compared = 100;
    // The size has to be read before the next line moves the list away.
    r.mismatchCount = count != 0 ? count : mismatches.size();
    r.mismatches = std::move(mismatches);
    return r;
}

DiffResult withStatus(DiffStatus status) {
    DiffResult r;
    r.status = status;
    // Only an agreeing result carries compared values, so refused and failed runs add 0 to the
    // tally's total.
    r.compared = status == DiffStatus::Agree ? 100 : 0;
    return r;
}

const float kNaN = std::nanf("");
// A NaN with the other sign, so a comparison by bits would tell it from kNaN, while the "a NaN for
// a NaN" case expects the two to match.
const float kOtherNaN = -std::nanf("7");
const Mismatch kInfMinusInf = {"vertex 3 oT0.x", kNaN, 0.0f, ""};
// The two zeros are equal under ==, so only a comparison that looks at the sign can tell this
// mismatch from a pair of +0 values.
const Mismatch kMaxOfZeros = {"vertex 5 oPos.y", 0.0f, -0.0f, ""};

TEST(DxilTriage, PutsADisagreementDownToTheDeviceOnlyWhenTheRerunShowsIt) {
    struct Case {
        const char* name;
        DiffResult dxil;
        std::optional<DiffResult> rerun;
        DxilVerdict expected;
    };
    // Order in the lists does not matter, and the rerun may show extra places, but each DXIL
    // mismatch needs its match there. In the last case the one listed mismatch matches, yet 40
    // against 39 means at least one DXIL disagreement is absent from the rerun, so the verdict is
    // Ours.
    const Case cases[] = {
        {"agree", withStatus(DiffStatus::Agree), std::nullopt, DxilVerdict::Agree},
        {"refused", withStatus(DiffStatus::Refused), std::nullopt, DxilVerdict::NotRun},
        {"failed", withStatus(DiffStatus::Failed), std::nullopt, DxilVerdict::NotRun},
        {"no rerun", disagreeing({kInfMinusInf}), std::nullopt, DxilVerdict::Ours},
        {"rerun agrees", disagreeing({kInfMinusInf}), withStatus(DiffStatus::Agree),
         DxilVerdict::Ours},
        {"rerun failed", disagreeing({kInfMinusInf}), withStatus(DiffStatus::Failed),
         DxilVerdict::Ours},
        {"same places and values", disagreeing({kInfMinusInf, kMaxOfZeros}),
         disagreeing({kMaxOfZeros, kInfMinusInf}), DxilVerdict::FloatPreservation},
        {"the rerun disagrees in more places", disagreeing({kMaxOfZeros}),
         disagreeing({kInfMinusInf, kMaxOfZeros}), DxilVerdict::FloatPreservation},
        {"a NaN for a NaN", disagreeing({{"vertex 1 oT2.w", 1.0f, kNaN, ""}}),
         disagreeing({{"vertex 1 oT2.w", 1.0f, kOtherNaN, ""}}), DxilVerdict::FloatPreservation},
        {"one place the rerun does not show", disagreeing({kInfMinusInf, kMaxOfZeros}),
         disagreeing({kInfMinusInf}), DxilVerdict::Ours},
        {"same place, another value", disagreeing({{"vertex 3 oT0.x", kNaN, 1.0f, ""}}),
         disagreeing({kInfMinusInf}), DxilVerdict::Ours},
        {"-0 is not +0 here", disagreeing({{"vertex 5 oPos.y", 0.0f, 0.0f, ""}}),
         disagreeing({kMaxOfZeros}), DxilVerdict::Ours},
        {"another place, same values", disagreeing({{"vertex 4 oT0.x", kNaN, 0.0f, ""}}),
         disagreeing({kInfMinusInf}), DxilVerdict::Ours},
        {"more disagreements on DXIL than kept, fewer in the rerun",
         disagreeing({kInfMinusInf}, 40), disagreeing({kInfMinusInf}, 39), DxilVerdict::Ours},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for a rerun that was never made.
        EXPECT_EQ(classifyDxilResult(c.dxil, c.rerun ? &*c.rerun : nullptr), c.expected);
        bool rerunCalled = false;
        const DxilVerdict lazy = triageDxilResult(c.dxil, [&] {
            rerunCalled = true;
            // The callback must return some result, so a case without a rerun gives a failed one.
            // Both forms expect Ours for a disagreement, so one expected verdict serves both
            // calls.
            return c.rerun ? *c.rerun : withStatus(DiffStatus::Failed);
        });
        EXPECT_EQ(lazy, c.expected);
        // The device is asked again only for a disagreement.
        EXPECT_EQ(rerunCalled, c.dxil.status == DiffStatus::Disagree);
    }
}

TEST(DxilTriage, TallyCountsEachVerdictAndTheValues) {
    DxilTally tally;
    tally.add(DxilVerdict::Agree, withStatus(DiffStatus::Agree));
    tally.add(DxilVerdict::Agree, withStatus(DiffStatus::Agree));
    tally.add(DxilVerdict::FloatPreservation, disagreeing({kInfMinusInf}));
    tally.add(DxilVerdict::Ours, disagreeing({kMaxOfZeros}));
    tally.add(DxilVerdict::NotRun, withStatus(DiffStatus::Failed));
    // The 400 values are 100 from each of the two agreeing and two disagreeing results; the failed
    // run adds none but still counts among the 5 shaders.
    EXPECT_EQ(tally.summary("generated"),
              "generated on DXIL: 5 shaders, 400 values compared; 2 agree, 1 disagree (ours), 1 "
              "put down to the device (no float-preservation mode from vkd3d), 1 not run");
}

}  // namespace
