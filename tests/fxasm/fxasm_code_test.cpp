// Every microcode field the assembler writes decodes, through the translator's field accessors,
// to the value the text asked for.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "fxasm_test_util.h"

namespace {

using namespace fxasmtest;
using xenos::AluOperand;

// The control-flow fields that the opcode's family carries, decoded by the accessors.
std::string describeControlFlow(xenos::ControlFlowInstruction cf) {
    // The pieces are appended in one fixed order, because the tables below compare the whole text.
    // A field that moves or gains a piece here changes the expected string of each row with that
    // opcode.
    uint32_t op = xenos::cfOpcode(cf);
    std::string text = fmt::format("op={}", op);
    if (xenos::cfIsExec(op))
        text += fmt::format(" addr={} count={} seq={:#x}", xenos::cfAddress(cf), xenos::cfCount(cf),
                            xenos::cfSequence(cf));
    // The numbers follow the rows below: 7 is loop, 8 endloop, 9 call and 11 jump.
    if (op == 7 || op == 8 || op == 9 || op == 11)
        text += fmt::format(" jump={}", xenos::cfJumpAddress(cf));
    if (op == 7)
        text += fmt::format(" keepal={}", xenos::cfKeepAL(cf));
    if (op == 7 || op == 8)
        text += fmt::format(" const={}", xenos::cfLoopConstant(cf));
    if (op == 8)
        text += fmt::format(" pbreak={}", xenos::cfPredicatedBreak(cf));
    if (op == 9 || op == 11)
        text +=
            fmt::format(" uncond={} pred={}", xenos::cfUnconditional(cf), xenos::cfPredicated(cf));
    // The predicated forms, 5 and 6, are left out here because they carry a condition but no bool
    // constant. They do appear in the condition list below.
    if (op == 3 || op == 4 || op == 13 || op == 14 || op == 9 || op == 11)
        text += fmt::format(" b={}", xenos::cfBoolConstant(cf));
    // The int conversion prints the condition as 0 or 1, while the flags above print as true or
    // false.
    if ((op >= 3 && op <= 6) || op == 8 || op == 9 || op == 11 || op == 13 || op == 14)
        text += fmt::format(" cond={}", int(xenos::cfCondition(cf)));
    return text;
}

// Each row is assembled as a program of one control-flow instruction and read back as text, so a
// bit that lands in a neighbouring field shows up as a wrong number there.
TEST(FxasmControlFlow, EachInstructionDecodesToItsFields) {
    struct Case {
        const char* text;
        const char* decoded;
    };
    // Each seq letter gives two bits, first letter lowest: a is 0, f is 1, A is 2 and F is 3. So
    // afa is 0, 1, 0, which makes 0x4, and aF is 3 << 2, or 0xc. The number of letters becomes the
    // count unless count= overrides it, as in "seq=ff count=1", where both letters still reach
    // seq. With ffffffa the count is 7 and seq is 0x555, six pairs of 01 and nothing for the last
    // a.
    const Case cases[] = {
        {"nop", "op=0"},
        {"exec addr=5 seq=afa", "op=1 addr=5 count=3 seq=0x4"},
        {"exece addr=4095 seq=ff count=1", "op=2 addr=4095 count=1 seq=0x5"},
        {"exec addr=9 seq=ffffffa", "op=1 addr=9 count=7 seq=0x555"},
        {"cexec addr=3 seq=a b=200 cond=1", "op=3 addr=3 count=1 seq=0x0 b=200 cond=1"},
        {"cexece addr=3 seq=f b=0 cond=0", "op=4 addr=3 count=1 seq=0x1 b=0 cond=0"},
        {"pexec addr=1 seq=aF cond=1", "op=5 addr=1 count=2 seq=0xc cond=1"},
        {"pexece addr=1 seqraw=0xABC count=7 cond=0", "op=6 addr=1 count=7 seq=0xabc cond=0"},
        {"cexec2 addr=2 seq=A b=255 cond=1", "op=13 addr=2 count=1 seq=0x2 b=255 cond=1"},
        {"cexece2 addr=2 seq=fa b=17 cond=0", "op=14 addr=2 count=2 seq=0x1 b=17 cond=0"},
        {"exec addr=6", "op=1 addr=6 count=0 seq=0x0"},
        {"loop jump=4 const=31 keepal", "op=7 jump=4 keepal=true const=31"},
        {"loop jump=8191 const=0", "op=7 jump=8191 keepal=false const=0"},
        {"endloop jump=1 const=2 pbreak cond=1", "op=8 jump=1 const=2 pbreak=true cond=1"},
        {"endloop jump=1 const=2", "op=8 jump=1 const=2 pbreak=false cond=0"},
        {"call jump=12 uncond", "op=9 jump=12 uncond=true pred=false b=0 cond=0"},
        {"call jump=12 b=9 cond=1", "op=9 jump=12 uncond=false pred=false b=9 cond=1"},
        {"jump jump=3 pred cond=1", "op=11 jump=3 uncond=false pred=true b=0 cond=1"},
        {"jump jump=3", "op=11 jump=3 uncond=false pred=false b=0 cond=0"},
        {"ret", "op=10"},
        {"alloc", "op=12"},
        {"marker", "op=15"},
    };
    for (const Case& c : cases) {
        // The program has no instruction slots after the control flow, so an address such as 4095
        // points past its end. The row still has to assemble and parse, because it is the field
        // width that is under test.
        auto container = assembleAndParse(fmt::format("shader pixel\ncode\n{}\n", c.text));
        // Microcode is counted in dwords. Two 48-bit control-flow instructions share a slot of
        // three dwords, so one instruction still takes a whole slot and the other half is padding.
        // The assertion also guards the reads that follow.
        ASSERT_EQ(container.microcode.size(), 3u) << c.text;
        EXPECT_EQ(describeControlFlow(controlFlowAt(container, 0)), c.decoded) << c.text;
        EXPECT_EQ(controlFlowAt(container, 1).bits, 0u) << c.text << ": padding is not a nop";
    }
}

// These rows compare all 48 bits, because describeControlFlow prints neither the alloc kind nor
// bits outside the named fields.
TEST(FxasmControlFlow, RawBitsAllocKindsAndExtraBitsLandExactly) {
    struct Case {
        const char* text;
        uint64_t bits;
    };
    // The opcode is the top hex digit, so alloc (12) starts with C, and the kind sits just below
    // it; interpolators and colors share one kind. In the last row 0x11003 is address 3, count 1
    // at bit 12 and the letter f at bit 16. The extra bits are merged in at bit 41, below opcode
    // 1.
    const Case cases[] = {
        {"cfraw 0xFEDCBA987654", 0xFEDCBA987654},
        {"alloc position", 0xC20000000000},
        {"alloc interpolators", 0xC40000000000},
        {"alloc colors", 0xC40000000000},
        {"exec addr=3 seq=f extra=0x20000000000", 0x120000011003},
    };
    for (const Case& c : cases) {
        // The leading nop pushes the instruction under test into the second half of the slot,
        // where its 48 bits begin in the middle of a dword. The test above covers the first half.
        auto container = assembleAndParse(fmt::format("shader pixel\ncode\nnop\n{}\n", c.text));
        EXPECT_EQ(controlFlowAt(container, 1).bits, c.bits) << c.text;
    }
}

// A label counts in the unit of what follows it. Before a control-flow instruction it is that
// instruction's index, and before an ALU, fetch or raw instruction it is a slot index. Most of the
// labels here are used before they are defined.
TEST(FxasmControlFlow, PacksTwoPerSlotAndResolvesLabels) {
    auto c = assembleAndParse(R"(shader vertex
code
@top:
    exec @first seq=af
@again:
    loop jump=@after const=3
    exece @last seq=a
@after:
    endloop jump=@again const=3
    jump jump=@top uncond
@first:
    alu vop=add sop=adds
    vfetch dst=r1 const=0 format=32_float
@last:
    raw 0x11111111 0x22222222 0x33333333
)");
    // Five control-flow instructions take three slots; the instructions follow from slot 3.
    ASSERT_EQ(c.microcode.size(), 3u * 6);
    // The count of 2 comes from the letters af, one for the alu at slot 3 and one for the vfetch
    // at slot 4.
    EXPECT_EQ(describeControlFlow(controlFlowAt(c, 0)), "op=1 addr=3 count=2 seq=0x4");
    // @after stands before the fourth control-flow instruction, so the jump is index 3, although
    // @first also resolves to 3 as a slot.
    EXPECT_EQ(describeControlFlow(controlFlowAt(c, 1)), "op=7 jump=3 keepal=false const=3");
    EXPECT_EQ(describeControlFlow(controlFlowAt(c, 2)), "op=2 addr=5 count=1 seq=0x0");
    EXPECT_EQ(describeControlFlow(controlFlowAt(c, 3)), "op=8 jump=1 const=3 pbreak=false cond=0");
    EXPECT_EQ(describeControlFlow(controlFlowAt(c, 4)),
              "op=11 jump=0 uncond=true pred=false b=0 cond=0");
    // Five instructions leave half of the third slot over, and it must read as a nop.
    EXPECT_EQ(controlFlowAt(c, 5).bits, 0u);
    // Opcode 0 is the vertex fetch, which shows that slot 4 holds the second instruction of the
    // first exec.
    EXPECT_EQ(xenos::fetchOpcode(slotWords(c, 4)), 0u);
    EXPECT_EQ(slotWords(c, 5).w0, 0x11111111u);
    EXPECT_EQ(slotWords(c, 5).w2, 0x33333333u);
}

// The letters an ALU operand reads, by the decoding rule of the translator.
std::string operandLetters(uint32_t swizzle) {
    // Each two-bit field is an offset from its own position, not a component number. For .xxxx the
    // fields are 0, 3, 2, 1, or 0x6C: position 1 gives (1 + 3) & 3 = 0, which is x. A swizzle of
    // zero therefore reads xyzw.
    std::string letters;
    for (unsigned i = 0; i < 4; ++i)
        letters.push_back("xyzw"[(i + (swizzle >> (2 * i))) & 3]);
    return letters;
}

// Assembles one instruction behind a single exec and returns its words. The exec fills slot 0
// along with its padding, so the instruction is at slot 1, which is also the addr= given.
xenos::InstructionWords assembleAlu(std::string_view alu, const char* stage = "pixel") {
    auto c = assembleAndParse(fmt::format("shader {}\ncode\nexec addr=1 seq=a\n{}\n", stage, alu));
    return slotWords(c, 1);
}

TEST(FxasmAlu, OperandsDecodeToTheirRegisterConstantSwizzleAndModifiers) {
    struct Case {
        const char* operand;
        bool isRegister;
        uint32_t byte;  // register byte (with relative and abs bits) or constant index
        const char* letters;
        bool negate;
    };
    // In a register byte the low six bits are the number, 64 marks an aL-relative register and 128
    // an absolute value, so r[3+aL] is 67. A constant uses the whole byte as its index, up to 255.
    // A swizzle with fewer than four letters repeats its last one: .xy reads xyyy.
    const Case cases[] = {
        {"r5", true, 5, "xyzw", false},
        {"r63.wzyx", true, 63, "wzyx", false},
        {"-r2.x", true, 2, "xxxx", true},
        {"r1.xy", true, 1, "xyyy", false},
        {"r[3+aL].zw", true, 3 | 64, "zwww", false},
        {"|r7|.yxz", true, 7 | 128, "yxzz", false},
        {"-|r[0+aL]|", true, 0 | 64 | 128, "xyzw", true},
        {"c255.wwww", false, 255, "wwww", false},
        {"-c0.zyxw", false, 0, "zyxw", true},
    };
    for (const Case& c : cases) {
        // The three operands have separate bit fields, so each row is tried in each position while
        // the other two operands are left out.
        for (AluOperand slot : {AluOperand::A, AluOperand::B, AluOperand::C}) {
            const char* key = slot == AluOperand::A ? "a" : slot == AluOperand::B ? "b" : "c";
            auto w = assembleAlu(fmt::format("alu vop=mad sop=adds {}={}", key, c.operand));
            SCOPED_TRACE(fmt::format("{}={}", key, c.operand));
            EXPECT_EQ(xenos::aluOperandIsRegister(w, slot), c.isRegister);
            EXPECT_EQ(xenos::aluOperandByte(w, slot), c.byte);
            EXPECT_EQ(operandLetters(xenos::aluSwizzle(w, slot)), c.letters);
            EXPECT_EQ(xenos::aluNegate(w, slot), c.negate);
        }
    }
    // Operands that are left out read r0.xyzw.
    auto w = assembleAlu("alu vop=max sop=retain_prev");
    for (AluOperand slot : {AluOperand::A, AluOperand::B, AluOperand::C}) {
        EXPECT_TRUE(xenos::aluOperandIsRegister(w, slot));
        EXPECT_EQ(xenos::aluOperandByte(w, slot), 0u);
        // Zero is the xyzw swizzle because the fields are relative offsets.
        EXPECT_EQ(xenos::aluSwizzle(w, slot), 0u);
    }
}

// The first instruction turns on nearly every option and the second leaves the flags out, so a
// flag stuck at either value fails one of the two.
TEST(FxasmAlu, DestinationsOpcodesAndFlags) {
    auto w = assembleAlu(
        "alu vop=maxa sop=kills_one vdst=r[12+aL].xw sdst=r63.y a=r1 b=c2 c=c3 vsat ssat "
        "absconst pred=0 addr=a0 rel1 rel2");
    EXPECT_EQ(xenos::aluVectorOpcode(w), 29u);
    EXPECT_EQ(xenos::aluScalarOpcode(w), 39u);
    EXPECT_EQ(xenos::aluVectorDest(w), 12u);
    EXPECT_TRUE(xenos::aluVectorDestRelative(w));
    // Bit 0 is x and bit 3 is w, so .xw gives 1001.
    EXPECT_EQ(xenos::aluVectorMask(w), 0b1001u);
    EXPECT_EQ(xenos::aluScalarDest(w), 63u);
    // The vector destination is relative and the scalar one is not, so swapping the two bits would
    // be caught.
    EXPECT_FALSE(xenos::aluScalarDestRelative(w));
    EXPECT_EQ(xenos::aluScalarMask(w), 0b0010u);
    EXPECT_FALSE(xenos::aluExport(w));
    EXPECT_TRUE(xenos::aluVectorSaturate(w));
    EXPECT_TRUE(xenos::aluScalarSaturate(w));
    EXPECT_TRUE(xenos::aluAbsConstants(w));
    // pred=0 still makes the instruction predicated. The 0 goes into a separate condition bit, so
    // both must be checked.
    EXPECT_TRUE(xenos::aluPredicated(w));
    EXPECT_FALSE(xenos::aluPredicateCondition(w));
    EXPECT_TRUE(xenos::aluAddressRegisterA0(w));
    EXPECT_TRUE(xenos::aluFirstConstRelative(w));
    EXPECT_TRUE(xenos::aluSecondConstRelative(w));

    // Opcodes may also be written as numbers; 31 and 63 set every bit of a five-bit and a six-bit
    // value.
    auto plain = assembleAlu("alu vop=31 sop=63 vdst=r4 pred=1 addr=aL");
    EXPECT_EQ(xenos::aluVectorOpcode(plain), 31u);
    EXPECT_EQ(xenos::aluScalarOpcode(plain), 63u);
    // A destination without letters writes all four components, while a destination that is left
    // out gets an empty mask.
    EXPECT_EQ(xenos::aluVectorMask(plain), 0xFu);
    EXPECT_EQ(xenos::aluScalarMask(plain), 0u);
    EXPECT_TRUE(xenos::aluPredicateCondition(plain));
    EXPECT_FALSE(xenos::aluAddressRegisterA0(plain));
    EXPECT_FALSE(xenos::aluVectorSaturate(plain) || xenos::aluAbsConstants(plain) ||
                 xenos::aluFirstConstRelative(plain) || xenos::aluSecondConstRelative(plain));
}

// An export has one register number, but the instruction has two destination fields. Both must
// hold it, even when one of the masks is empty.
TEST(FxasmAlu, ExportsPutTheRegisterInBothDestinations) {
    struct Case {
        const char* fields;
        const char* stage;
        uint32_t reg, vmask, smask;
        bool zerofill;
    };
    // The names resolve to plain register numbers: oPos is 62, oMisc 63, oDepth 61 and oC3 is 3. A
    // raw number works too, 0x21 being 33, and vmask=_ writes no component.
    const Case cases[] = {
        {"export=oPos vmask=xyzw", "vertex", 62, 0xF, 0, false},
        {"export=o15 vmask=xy smask=z zerofill", "vertex", 15, 0x3, 0x4, true},
        {"export=oMisc smask=w", "vertex", 63, 0, 0x8, false},
        {"export=oC3 vmask=xyz smask=w", "pixel", 3, 0x7, 0x8, false},
        {"export=oDepth vmask=x", "pixel", 61, 0x1, 0, false},
        {"export=memexport34 vmask=xyzw", "pixel", 34, 0xF, 0, false},
        {"export=0x21 vmask=_", "pixel", 33, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto w = assembleAlu(fmt::format("alu vop=max sop=retain_prev {}", c.fields), c.stage);
        SCOPED_TRACE(c.fields);
        EXPECT_TRUE(xenos::aluExport(w));
        EXPECT_EQ(xenos::aluVectorDest(w), c.reg);
        EXPECT_EQ(xenos::aluScalarDest(w), c.reg);
        EXPECT_EQ(xenos::aluVectorMask(w), c.vmask);
        EXPECT_EQ(xenos::aluScalarMask(w), c.smask);
        // In an export, zerofill is stored in the bit that marks a relative scalar destination
        // elsewhere, hence the accessor with the other name.
        EXPECT_EQ(xenos::aluScalarDestRelative(w), c.zerofill);
    }
}

TEST(FxasmAlu, ConstantScalarOpsSpreadTheirRegisterOverTheFields) {
    struct Case {
        const char* text;
        uint32_t opcode, reg;
        char constComponent, regComponent;  // ka_ reads letter w, kb_ letter x
    };
    // The lowest opcode bit follows the register's parity, not the suffix in the text. mul_const_0
    // with r5 becomes 43, and mul_const_1 with r4 becomes 42.
    const Case cases[] = {
        {"sop=mul_const_0 c=c7.y sreg=r5.x", 43, 5, 'y', 'x'},
        {"sop=mul_const_1 c=c7.y sreg=r4.w", 42, 4, 'y', 'w'},
        {"sop=add_const_0 c=c0.w sreg=r62.z", 44, 62, 'w', 'z'},
        {"sop=sub_const_1 c=c255.x sreg=r63", 47, 63, 'x', 'x'},
        {"sop=sub_const_0 c=c1.z sreg=r2.y", 46, 2, 'z', 'y'},
    };
    for (const Case& c : cases) {
        auto w = assembleAlu(fmt::format("alu vop=add {}", c.text));
        SCOPED_TRACE(c.text);
        EXPECT_EQ(xenos::aluScalarOpcode(w), c.opcode);
        EXPECT_EQ(xenos::aluScalarSecondRegister(w), c.reg);
        // The third operand's swizzle serves both sources. For "c=c7.y sreg=r5.x" the last letter
        // must be y and the first x. A register without a letter reads x, as the r63 row shows.
        std::string letters = operandLetters(xenos::aluSwizzle(w, AluOperand::C));
        EXPECT_EQ(letters[3], c.constComponent);
        EXPECT_EQ(letters[0], c.regComponent);
    }
}

// The first fetch sets the optional fields, several at the edge of their range, and the second
// leaves most of them out to check the defaults.
TEST(FxasmFetch, VertexFetchFieldsDecode) {
    auto c = assembleAndParse(R"(shader vertex
code
exec addr=1 seq=ff
vfetch dst=r[9+aL].xyz1 src=r[3+aL].w const=31 part=2 format=32_32_32_float stride=255 offset=-1 signed integer signed_nozero round exp=-32 mini pred=1
vfetch dst=r0.xy src=r2.z const=5 part=1 format=8_8_8_8 offset=4194303 exp=31
)");
    auto full = slotWords(c, 1);
    EXPECT_EQ(xenos::fetchOpcode(full), 0u);
    EXPECT_EQ(xenos::fetchDestRegister(full), 9u);
    EXPECT_TRUE(xenos::fetchDestRelative(full));
    // Each destination component takes three bits: 0 to 3 pick x to w, 4 and 5 are the constants 0
    // and 1, and 7 leaves the component unwritten. For .xyz1 that is 0 | 1 << 3 | 2 << 6 | 5 << 9
    // = 0xA88.
    EXPECT_EQ(xenos::fetchDestSwizzle(full), 0xA88u);
    EXPECT_EQ(xenos::fetchSourceRegister(full), 3u);
    EXPECT_TRUE(xenos::fetchSourceRelative(full));
    EXPECT_EQ(xenos::vfetchSourceComponent(full), 3u);
    // The key joins constant and part as const * 3 + part, here 31 * 3 + 2 = 95. The second fetch
    // gives 5 * 3 + 1 = 16.
    EXPECT_EQ(xenos::vfetchConstantKey(full), 95u);
    EXPECT_EQ(xenos::vfetchDataFormat(full), 57u);
    EXPECT_EQ(xenos::vfetchStride(full), 255u);
    // The offset is signed. Together with 4194303, or 2^22 - 1, in the second fetch, this checks
    // that a large positive value is not read back as negative.
    EXPECT_EQ(xenos::vfetchOffset(full), -1);
    EXPECT_EQ(xenos::vfetchExponentAdjust(full), -32);
    EXPECT_TRUE(xenos::vfetchSigned(full) && xenos::vfetchInteger(full) &&
                xenos::vfetchSignedNoZero(full) && xenos::vfetchRoundIndex(full) &&
                xenos::vfetchMini(full));
    EXPECT_TRUE(xenos::fetchPredicated(full));
    EXPECT_TRUE(xenos::fetchPredicateCondition(full));

    auto plain = slotWords(c, 2);
    EXPECT_EQ(xenos::fetchDestSwizzle(plain), 0xFC8u);  // x y _ _
    EXPECT_EQ(xenos::vfetchSourceComponent(plain), 2u);
    EXPECT_EQ(xenos::vfetchConstantKey(plain), 16u);
    EXPECT_EQ(xenos::vfetchDataFormat(plain), 6u);
    EXPECT_EQ(xenos::vfetchOffset(plain), 4194303);
    EXPECT_EQ(xenos::vfetchExponentAdjust(plain), 31);
    // Leaving out stride does not turn the fetch into a mini fetch; that flag has to be written.
    EXPECT_FALSE(xenos::vfetchSigned(plain) || xenos::vfetchMini(plain) ||
                 xenos::fetchPredicated(plain) || xenos::fetchSourceRelative(plain));
}

// Three fetch kinds are covered: sample with nearly every field set, getlod with mostly defaults,
// and setlod, which has no destination.
TEST(FxasmFetch, TextureFetchFieldsDecode) {
    auto c = assembleAndParse(R"(shader pixel
code
exec addr=1 seq=fff
tfetch sample dst=r2.w01_ src=r[4+aL].zy const=17 dim=cube unnorm computed_lod register_lod register_grad bias=-4 offset=-0.5,1.5,-8 mag=1 min=2 mip=3 aniso=7 volmag=2 volmin=1 pred=0
tfetch getlod dst=r1 src=r0 const=0 dim=3d bias=3.9375 offset=7.5
tfetch setlod src=r6.w const=2
)");
    auto t = slotWords(c, 1);
    EXPECT_EQ(xenos::fetchOpcode(t), 1u);
    EXPECT_EQ(xenos::fetchDestRegister(t), 2u);
    EXPECT_EQ(xenos::fetchDestSwizzle(t), 3u | (4u << 3) | (5u << 6) | (7u << 9));
    EXPECT_EQ(xenos::fetchSourceRegister(t), 4u);
    EXPECT_TRUE(xenos::fetchSourceRelative(t));
    // Missing coordinate letters become x, unlike ALU swizzles, which repeat the last letter.
    EXPECT_EQ(xenos::tfetchCoordSwizzle(t), 2u | (1u << 2) | (0u << 4));  // z, y, then x
    EXPECT_EQ(xenos::fetchConstant(t), 17u);
    EXPECT_EQ(xenos::tfetchDimension(t), uint32_t{xenos::kDimCube});
    EXPECT_TRUE(xenos::tfetchUnnormalized(t) && xenos::tfetchUseComputedLod(t) &&
                xenos::tfetchUseRegisterLod(t) && xenos::tfetchUseRegisterGradients(t));
    // The bias is stored in sixteenths, so -4 becomes -64 and the 3.9375 below becomes 63, the two
    // ends of a signed seven-bit value.
    EXPECT_EQ(xenos::tfetchLodBias(t), -64);
    // Offsets are stored in halves: -0.5 is -1, 1.5 is 3 and -8 is -16. The 7.5 below gives 15.
    EXPECT_EQ(xenos::tfetchOffsetX(t), -1);
    EXPECT_EQ(xenos::tfetchOffsetY(t), 3);
    EXPECT_EQ(xenos::tfetchOffsetZ(t), -16);
    EXPECT_EQ(xenos::tfetchMagFilter(t), 1u);
    EXPECT_EQ(xenos::tfetchMinFilter(t), 2u);
    EXPECT_EQ(xenos::tfetchMipFilter(t), 3u);
    EXPECT_EQ(xenos::tfetchAnisoFilter(t), 7u);
    EXPECT_EQ(xenos::tfetchVolMagFilter(t), 2u);
    EXPECT_EQ(xenos::tfetchVolMinFilter(t), 1u);
    EXPECT_TRUE(xenos::fetchPredicated(t));
    EXPECT_FALSE(xenos::fetchPredicateCondition(t));

    auto lod = slotWords(c, 2);
    EXPECT_EQ(xenos::fetchOpcode(lod), 17u);
    EXPECT_EQ(xenos::tfetchCoordSwizzle(lod), 0u | (1u << 2) | (2u << 4));  // default xyz
    EXPECT_EQ(xenos::tfetchDimension(lod), uint32_t{xenos::kDim3D});
    EXPECT_EQ(xenos::tfetchLodBias(lod), 63);
    EXPECT_EQ(xenos::tfetchOffsetX(lod), 15);
    // Only the first offset was written for this fetch, and the others default to zero.
    EXPECT_EQ(xenos::tfetchOffsetY(lod), 0);
    // A destination without letters writes xyzw: 1 << 3 | 2 << 6 | 3 << 9 = 0x688.
    EXPECT_EQ(xenos::fetchDestSwizzle(lod), 0x688u);
    EXPECT_FALSE(xenos::tfetchUnnormalized(lod) || xenos::tfetchUseComputedLod(lod) ||
                 xenos::fetchPredicated(lod));

    auto set = slotWords(c, 3);
    EXPECT_EQ(xenos::fetchOpcode(set), 24u);
    EXPECT_EQ(xenos::fetchSourceRegister(set), 6u);
    EXPECT_EQ(xenos::tfetchCoordSwizzle(set), 3u);
    // With no dst all four components are 7, so nothing is written to a register.
    EXPECT_EQ(xenos::fetchDestSwizzle(set), 0xFFFu);
}

}  // namespace
