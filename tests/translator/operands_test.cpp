// Operand texts, destination writes, predicate blocks and the exec clause walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "translator/stages.h"

namespace zushaders {
namespace {

using xenos::AluOperand;
using xenos::InstructionWords;

// A program and its context; the context keeps a reference to the program.
struct Shader {
    ShaderProgram program;
    TranslationContext context{program};

    explicit Shader(bool pixel = false) { program.isPixel = pixel; }
};

struct OperandCase {
    const char* what;
    bool pixel;
    bool dynamicRegisters;
    bool withLiteral;           // float literals for c3 and c7
    OcclusionTarget occlusion;  // the occlusion hook's index is 7
    InstructionWords words;
    AluOperand operand;
    const char* expected;
};

// Word 2: bit 31/30/29 operand A/B/C is a register, bytes A 16-23, B 8-15, C 0-7.
// Word 1: swizzles A 16-23, B 8-15, C 0-7; negate A 26, B 25, C 24; bit 29 a0; bits 31/30
// the first and second constant operand relative. Word 0 bit 7: abs of constant operands.
const OperandCase kOperandCases[] = {
    {"register, identity swizzle",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0, 0x80020000},
     AluOperand::A,
     "r2.xyzw"},
    {"swizzle 0xFF adds 3 to every component",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x00FF0000, 0x80020000},
     AluOperand::A,
     "r2.wxyz"},
    {"swizzle 0x55 adds 1",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x00550000, 0x80020000},
     AluOperand::A,
     "r2.yzwx"},
    {"negated absolute register",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x04000000, 0x80820000},
     AluOperand::A,
     "(-abs(r2.xyzw))"},
    {"abs-constants bit leaves registers alone",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0x80, 0, 0x80020000},
     AluOperand::A,
     "r2.xyzw"},
    {"relative bit without dynamic registers",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0, 0x80420000},
     AluOperand::A,
     "r2.xyzw"},
    {"relative register in the array",
     false,
     true,
     false,
     OcclusionTarget::Off,
     {0, 0, 0x80420000},
     AluOperand::A,
     "r[(2 + aL) & 63].xyzw"},
    {"absolute register in the array",
     false,
     true,
     false,
     OcclusionTarget::Off,
     {0, 0, 0x80020000},
     AluOperand::A,
     "r[2].xyzw"},
    {"relative pixel constant without literals",
     true,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x80000000, 0x000A0000},
     AluOperand::A,
     "zu_PSConst(10 + aL).xyzw"},
    {"relative constant with literals",
     true,
     false,
     true,
     OcclusionTarget::Off,
     {0, 0x80000000, 0x000A0000},
     AluOperand::A,
     "zuConstRel(10 + aL).xyzw"},
    {"relative constant on a0",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0xA0000000, 0x000A0000},
     AluOperand::A,
     "zu_VSConst(10 + a0).xyzw"},
    {"B after constant A uses the second flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x40000000, 0x00000500},
     AluOperand::B,
     "zu_VSConst(5 + aL).xyzw"},
    {"B after constant A ignores the first flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x80000000, 0x00000500},
     AluOperand::B,
     "zu_VC[5].xyzw"},
    {"B after register A uses the first flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x80000000, 0x80000500},
     AluOperand::B,
     "zu_VSConst(5 + aL).xyzw"},
    {"C after registers A and B uses the first flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x80000000, 0xC0000007},
     AluOperand::C,
     "zu_VSConst(7 + aL).xyzw"},
    {"C after one constant uses the second flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x40000000, 0x80000007},
     AluOperand::C,
     "zu_VSConst(7 + aL).xyzw"},
    {"C after one constant ignores the first flag",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0, 0x80000000, 0x80000007},
     AluOperand::C,
     "zu_VC[7].xyzw"},
    {"absolute constant with a literal",
     false,
     false,
     true,
     OcclusionTarget::Off,
     {0, 0, 0x00030000},
     AluOperand::A,
     "zuLiteral3.xyzw"},
    {"absolute constant without a literal",
     true,
     false,
     true,
     OcclusionTarget::Off,
     {0, 0, 0x00040000},
     AluOperand::A,
     "zu_PC[4].xyzw"},
    {"abs of constants, negated",
     false,
     false,
     false,
     OcclusionTarget::Off,
     {0x80, 0x04000000, 0x00030000},
     AluOperand::A,
     "(-abs(zu_VC[3].xyzw))"},
    {"occlusion scales the chosen constant",
     true,
     false,
     false,
     OcclusionTarget::FloatConstant,
     {0, 0, 0x00070000},
     AluOperand::A,
     "(zu_PC[7] * zuAoMul).xyzw"},
    {"occlusion scales the chosen literal",
     true,
     false,
     true,
     OcclusionTarget::FloatConstant,
     {0, 0, 0x00070000},
     AluOperand::A,
     "(zuLiteral7 * zuAoMul).xyzw"},
    {"occlusion leaves relative reads alone",
     true,
     false,
     false,
     OcclusionTarget::FloatConstant,
     {0, 0x80000000, 0x00070000},
     AluOperand::A,
     "zu_PSConst(7 + aL).xyzw"},
    {"occlusion leaves other constants alone",
     true,
     false,
     false,
     OcclusionTarget::FloatConstant,
     {0, 0, 0x00060000},
     AluOperand::A,
     "zu_PC[6].xyzw"},
    {"occlusion is for pixel shaders only",
     false,
     false,
     false,
     OcclusionTarget::FloatConstant,
     {0, 0, 0x00070000},
     AluOperand::A,
     "zu_VC[7].xyzw"},
};

class AluSourceOperandTest : public testing::TestWithParam<OperandCase> {};

TEST_P(AluSourceOperandTest, Text) {
    const OperandCase& c = GetParam();
    Shader shader(c.pixel);
    shader.context.analysis.dynamicRegisters = c.dynamicRegisters;
    if (c.withLiteral) {
        shader.program.floatLiterals[3] = {0x3F800000, 0, 0, 0};
        shader.program.floatLiterals[7] = {0, 0, 0, 0x3F800000};
    }
    shader.program.options.occlusion.target = c.occlusion;
    shader.program.options.occlusion.index = 7;
    EXPECT_EQ(aluSourceOperand(shader.context, c.words, c.operand), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, AluSourceOperandTest, testing::ValuesIn(kOperandCases));

TEST(ScalarOperandBase, OperandCWithoutSwizzle) {
    Shader shader;
    // C = |r3| negated, swizzle bits set but not used.
    EXPECT_EQ(scalarOperandBase(shader.context, {0, 0x010000FF, 0x20000083}), "(-abs(r3))");
    // C = constant 9; both A and B registers, so relative by the first flag.
    EXPECT_EQ(scalarOperandBase(shader.context, {0, 0x80000000, 0xC0000009}), "zu_VSConst(9 + aL)");
}

TEST(ConstantTests, BoolAndLoopConstants) {
    Shader shader;
    shader.program.boolLiterals[4] = true;
    shader.program.boolLiterals[5] = false;
    shader.program.loopLiterals[2] = 0x10203;
    EXPECT_EQ(boolConstantTest(shader.context, 4, true), "true");
    EXPECT_EQ(boolConstantTest(shader.context, 4, false), "false");
    EXPECT_EQ(boolConstantTest(shader.context, 5, false), "true");
    EXPECT_EQ(boolConstantTest(shader.context, 9, true), "zu_BoolConst(9)");
    EXPECT_EQ(boolConstantTest(shader.context, 200, false), "!zu_BoolConst(200)");
    EXPECT_EQ(loopConstantText(shader.context, 2), "0x10203u");
    EXPECT_EQ(loopConstantText(shader.context, 3), "zu_LoopConst(3)");
}

TEST(WriteDestination, ComponentCodes) {
    struct Case {
        uint32_t swizzle;
        bool dynamic;
        bool relative;
        const char* expected;
    } cases[] = {
        {0xFFF, false, false, ""},
        {0x688, false, false, "\tr1.x = kt.x;\n\tr1.y = kt.y;\n\tr1.z = kt.z;\n\tr1.w = kt.w;\n"},
        // x from w, y skipped, z zero (code 4), w one (code 5).
        {0xB3B, false, false, "\tr1.x = kt.w;\n\tr1.z = 0.0;\n\tr1.w = 1.0;\n"},
        // code 6 is zero as well.
        {0xFFE, true, true, "\tr[(1 + aL) & 63].x = 0.0;\n"},
    };
    for (const Case& c : cases) {
        Shader shader;
        const HlslWriter::Indent inEntry = shader.context.out.indented();
        shader.context.analysis.dynamicRegisters = c.dynamic;
        writeDestination(shader.context, 1, c.relative, c.swizzle, "kt");
        EXPECT_EQ(shader.context.text(), c.expected) << std::hex << c.swizzle;
    }
}

TEST(InstructionPredicate, BlocksAreSharedAndClosed) {
    Shader shader;
    TranslationContext& context = shader.context;
    const HlslWriter::Indent inEntry = context.out.indented();
    beginInstructionPredicate(context, true, true);
    context.out.line("first;");
    beginInstructionPredicate(context, true, true);  // same condition: same block
    context.out.line("second;");
    beginInstructionPredicate(context, true, false);  // other condition: new block
    context.out.line("third;");
    beginInstructionPredicate(context, false, true);  // unpredicated: closes it
    context.out.line("fourth;");
    EXPECT_EQ(context.text(),
              "\tif (p0)\n\t{\n\t\tfirst;\n\t\tsecond;\n\t}\n"
              "\tif (!p0)\n\t{\n\t\tthird;\n\t}\n\tfourth;\n");
    EXPECT_EQ(context.predicate.open, -1);
    EXPECT_EQ(context.out.depth(), 1u);

    // Closing with nothing open only clears the request.
    context.predicate.closeAfter = true;
    const std::string before = context.text();
    closePredicateBlock(context);
    EXPECT_EQ(context.text(), before);
    EXPECT_FALSE(context.predicate.closeAfter);
}

// The clause walk: comments name each slot and its kind; predicate blocks never outlive
// the clause.
TEST(ExecClauseBody, CommentsAndPredicateClosing) {
    Shader shader;
    shader.program.options.commentInstructions = true;
    // Slot 0: padding. Slot 1: predicated ALU (no writes). Slot 2: a texture-fetch opcode
    // treated as fetch by its sequence bit. Slot 3: predicated ALU.
    shader.program.microcode = {
        0,          0,
        0,  // slot 0
        0,          0x10000000 | 0x08000000,
        0x00000000,  // slot 1: ALU add, predicated on p0, no mask
        0x18,       0,
        0,  // slot 2: fetch opcode 24 (set LOD)
        0,          0x10000000 | 0x08000000,
        0,  // slot 3: ALU, predicated on p0
    };
    shader.context.analysis.slotCount = 4;
    const HlslWriter::Indent inEntry = shader.context.out.indented();
    // Instruction 0 ALU, instruction 1 fetch, instruction 2 ALU.
    emitExecClauseBody(shader.context, 1, 3, 0b000100);
    const std::string& text = shader.context.text();
    const size_t alu1 = text.find("// @1 alu");
    const size_t fetch2 = text.find("// @2 fetch");
    const size_t alu3 = text.find("// @3 alu");
    ASSERT_NE(alu1, std::string::npos) << text;
    ASSERT_NE(fetch2, std::string::npos) << text;
    ASSERT_NE(alu3, std::string::npos) << text;
    EXPECT_LT(alu1, fetch2);
    EXPECT_LT(fetch2, alu3);
    EXPECT_EQ(shader.context.predicate.open, -1);
    EXPECT_EQ(shader.context.out.depth(), 1u);
    // The block opened by the last instruction closes with the clause.
    EXPECT_EQ(text.substr(text.size() - 3), "\t}\n") << text;
}

TEST(ExecClauseBody, StopsAtTheEndOfTheMicrocode) {
    Shader shader;
    shader.program.options.commentInstructions = true;
    shader.program.microcode = {0, 0, 0, 0, 0, 0};
    shader.context.analysis.slotCount = 2;
    const HlslWriter::Indent inEntry = shader.context.out.indented();
    emitExecClauseBody(shader.context, 1, 4, 0);
    EXPECT_NE(shader.context.text().find("// @1 alu"), std::string::npos);
    EXPECT_EQ(shader.context.text().find("// @2"), std::string::npos);
}

}  // namespace
}  // namespace zushaders
