#include <gtest/gtest.h>

#include "microcode_words.h"

namespace zushaders {
namespace {

using namespace ucodetest;

struct Decoded {
    AnalysisResult result;
    bool ok;
    explicit Decoded(std::vector<uint32_t> microcode) {
        ok = decodeControlFlow(vertexProgram(std::move(microcode)), result);
    }
};

TEST(DecodeControlFlow, RejectsMicrocodeThatIsNotWholeSlots) {
    for (size_t size : {0, 1, 2, 4, 5, 7}) {
        Decoded d(std::vector<uint32_t>(size, 0));
        EXPECT_FALSE(d.ok) << size;
        EXPECT_EQ(d.result.error, "microcode size is not a multiple of 3 dwords") << size;
        EXPECT_TRUE(d.result.analysis.controlFlow.empty());
    }
}

struct LengthCase {
    const char* name;
    std::vector<uint32_t> microcode;
    uint32_t slotCount;
    size_t controlFlowLength;
};

class ControlFlowLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ControlFlowLength, EndsBeforeTheLowestNonEmptyClause) {
    const LengthCase& c = GetParam();
    Decoded d(c.microcode);
    ASSERT_TRUE(d.ok) << d.result.error;
    EXPECT_EQ(d.result.analysis.slotCount, c.slotCount);
    EXPECT_EQ(d.result.analysis.controlFlow.size(), c.controlFlowLength);
}

const Slot kZero{};
const Slot kOnes{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

INSTANTIATE_TEST_SUITE_P(
    Decode, ControlFlowLength,
    testing::Values(
        // One slot gives two instructions whatever it holds (all ones: opcode 15, a marker).
        LengthCase{"OneSlotOfOnes", words({kOnes}), 1, 2},
        LengthCase{"ExecAtSlotOne", words({cfSlot(exec(1, 2), nop()), kZero, kZero}), 3, 2},
        // A clause at slot 0 still leaves the first slot as control flow.
        LengthCase{"ExecAtSlotZero", words({cfSlot(exec(0, 1), nop()), kZero}), 2, 2},
        // Empty clauses do not shorten the program, wherever they point.
        LengthCase{"EmptyClause", words({cfSlot(exec(1, 0), nop()), kZero, kZero}), 3, 6},
        // Addresses past the end leave the limit at the slot count.
        LengthCase{"ClauseBeyondEnd", words({cfSlot(exec(40, 3), nop()), kZero, kZero}), 3, 6},
        // The second instruction of a later slot lowers the limit too.
        LengthCase{"SecondHalfOfLaterSlot",
                   words({cfSlot(exec(5, 1), nop()), cfSlot(nop(), execEnd(2, 1)), kZero, kZero,
                          kZero, kZero}),
                   6, 4},
        // Only exec opcodes count: a loop start with the same low bits does not.
        LengthCase{"LoopStartIsNotAClause",
                   words({cfSlot(cf(xenos::kCfLoopStart, 1 | (2u << 12)), nop()), kZero}), 2, 4},
        // Second-form conditional execs (13, 14) are clauses like the others.
        LengthCase{"SecondFormExec", words({cfSlot(exec(1, 1, 0, 14), nop()), kZero}), 2, 2}),
    [](const testing::TestParamInfo<LengthCase>& info) { return info.param.name; });

TEST(DecodeControlFlow, SplitsEachSlotIntoTwoInstructions) {
    // First: conditional exec (3) at 0x123, count 5, sequence 0xABC, bool 0xA5, condition 1.
    // Second: loop end (8) to 0x1FFF, loop constant 0x1D, predicated break.
    const uint64_t first = (uint64_t{3} << 44) | 0x123 | (uint64_t{5} << 12) |
                           (uint64_t{0xABC} << 16) | (uint64_t{0xA5} << 34) | (uint64_t{1} << 42);
    const uint64_t second =
        (uint64_t{8} << 44) | 0x1FFF | (uint64_t{0x1D} << 16) | (uint64_t{1} << 21);
    // The 96-bit slot value is first | second << 48.
    const std::vector<uint32_t> microcode = {
        static_cast<uint32_t>(first),
        static_cast<uint32_t>(first >> 32) | static_cast<uint32_t>(second << 16),
        static_cast<uint32_t>(second >> 16)};
    Decoded d(microcode);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.result.analysis.controlFlow.size(), 2u);
    const xenos::ControlFlowInstruction a = d.result.analysis.controlFlow[0];
    const xenos::ControlFlowInstruction b = d.result.analysis.controlFlow[1];
    EXPECT_EQ(a.bits, first);
    EXPECT_EQ(b.bits, second);
    EXPECT_EQ(xenos::cfOpcode(a), 3u);
    EXPECT_EQ(xenos::cfAddress(a), 0x123u);
    EXPECT_EQ(xenos::cfCount(a), 5u);
    EXPECT_EQ(xenos::cfSequence(a), 0xABCu);
    EXPECT_EQ(xenos::cfBoolConstant(a), 0xA5u);
    EXPECT_TRUE(xenos::cfCondition(a));
    EXPECT_EQ(xenos::cfOpcode(b), 8u);
    EXPECT_EQ(xenos::cfJumpAddress(b), 0x1FFFu);
    EXPECT_EQ(xenos::cfLoopConstant(b), 0x1Du);
    EXPECT_TRUE(xenos::cfPredicatedBreak(b));
}

}  // namespace
}  // namespace zushaders
