// The scalar half of an ALU instruction: operand forms, every opcode, predicate, address
// and kill effects, and unknown opcodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alu_test_words.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using alutest::AluWords;
using alutest::block;
using xenos::AluOperand;

struct Emission {
    std::string text;
    bool closePredicateAfter = false;
};

Emission emitAlu(xenos::InstructionWords words, bool pixel) {
    ShaderProgram program;
    program.isPixel = pixel;
    TranslationContext context(program);
    emitAluInstruction(context, words, 0);
    return {context.text(), context.predicate.closeAfter};
}

// Vector half idle (empty mask), scalar source r3, result written to r4.x.
AluWords scalarOnly(uint32_t opcode) {
    return AluWords().vectorOp(0).scalarOp(opcode).reg(AluOperand::C, 3).scalarDest(4, 0x1);
}

const std::vector<std::string> kGeneralLoads = {"float4 ksv = r3;", "float ka_ = ksv.w;",
                                                "float kb_ = ksv.x;"};

struct ScalarCase {
    uint32_t opcode;
    std::vector<std::string> statements;  // after the operand loads, before the write
};

class ScalarOpcodeTest : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarOpcodeTest, EmitsLoadsStatementsAndWrite) {
    const ScalarCase& c = GetParam();
    std::vector<std::string> body = kGeneralLoads;
    body.insert(body.end(), c.statements.begin(), c.statements.end());
    body.push_back("r4.x = ps;");

    const Emission e = emitAlu(scalarOnly(c.opcode), /*pixel=*/false);
    EXPECT_EQ(e.text, block(body));
    EXPECT_EQ(e.closePredicateAfter, c.opcode >= 27 && c.opcode <= 34);
}

// Every opcode of the general operand form; vertex shader, so kills carry no discard.
INSTANTIATE_TEST_SUITE_P(
    GeneralForm, ScalarOpcodeTest,
    ::testing::Values(
        ScalarCase{0, {"ps = ka_ + kb_;"}}, ScalarCase{1, {"ps = ka_ + ps;"}},
        ScalarCase{2, {"ps = zu_Muls(ka_, kb_);"}}, ScalarCase{3, {"ps = zu_Muls(ka_, ps);"}},
        ScalarCase{4, {"ps = zu_MulsPrev2(ka_, kb_, ps);"}},
        ScalarCase{5, {"ps = select(zu_Ge(ka_, kb_), ka_, kb_);"}},
        ScalarCase{6, {"ps = select(ka_ < kb_, ka_, kb_);"}},
        ScalarCase{7, {"ps = select(ka_ == 0.0, 1.0, 0.0);"}},
        ScalarCase{8, {"ps = select(ka_ > 0.0, 1.0, 0.0);"}},
        ScalarCase{9, {"ps = select(zu_Ge(ka_, 0.0), 1.0, 0.0);"}},
        ScalarCase{10, {"ps = select(zu_Ne(ka_, 0.0), 1.0, 0.0);"}},
        ScalarCase{11, {"ps = (ka_ - floor(ka_));"}}, ScalarCase{12, {"ps = trunc(ka_);"}},
        ScalarCase{13, {"ps = floor(ka_);"}}, ScalarCase{14, {"ps = zu_Exp(ka_);"}},
        ScalarCase{15, {"ps = zu_LogC(ka_);"}}, ScalarCase{16, {"ps = zu_Log(ka_);"}},
        ScalarCase{17, {"ps = zu_RcpC(ka_);"}}, ScalarCase{18, {"ps = zu_RcpF(ka_);"}},
        ScalarCase{19, {"ps = zu_Rcp(ka_);"}}, ScalarCase{20, {"ps = zu_RsqC(ka_);"}},
        ScalarCase{21, {"ps = zu_RsqF(ka_);"}}, ScalarCase{22, {"ps = zu_Rsq(ka_);"}},
        ScalarCase{23,
                   {"int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));",
                    "ps = select(zu_Ge(ka_, kb_), ka_, kb_);", "a0 = ksa;"}},
        ScalarCase{24,
                   {"int ksa = int(floor(clamp(ka_, -256.0, 255.0)));",
                    "ps = select(zu_Ge(ka_, kb_), ka_, kb_);", "a0 = ksa;"}},
        ScalarCase{25, {"ps = ka_ - kb_;"}}, ScalarCase{26, {"ps = ka_ - ps;"}},
        ScalarCase{27, {"bool ksp = ka_ == 0.0;", "ps = select(ksp, 0.0, 1.0);", "p0 = ksp;"}},
        ScalarCase{28, {"bool ksp = zu_Ne(ka_, 0.0);", "ps = select(ksp, 0.0, 1.0);", "p0 = ksp;"}},
        ScalarCase{29, {"bool ksp = ka_ > 0.0;", "ps = select(ksp, 0.0, 1.0);", "p0 = ksp;"}},
        ScalarCase{30, {"bool ksp = zu_Ge(ka_, 0.0);", "ps = select(ksp, 0.0, 1.0);", "p0 = ksp;"}},
        ScalarCase{31,
                   {"bool ksp = ka_ == 1.0;",
                    "ps = select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_));", "p0 = ksp;"}},
        ScalarCase{32,
                   {"float kst = ka_ - 1.0;", "bool ksp = kst <= 0.0;",
                    "ps = select(ksp, 0.0, kst);", "p0 = ksp;"}},
        ScalarCase{34, {"bool ksp = ka_ == 0.0;", "ps = select(ksp, 0.0, ka_);", "p0 = ksp;"}},
        ScalarCase{35, {"bool ksk = ka_ == 0.0;", "ps = select(ksk, 1.0, 0.0);"}},
        ScalarCase{36, {"bool ksk = ka_ > 0.0;", "ps = select(ksk, 1.0, 0.0);"}},
        ScalarCase{37, {"bool ksk = zu_Ge(ka_, 0.0);", "ps = select(ksk, 1.0, 0.0);"}},
        ScalarCase{38, {"bool ksk = zu_Ne(ka_, 0.0);", "ps = select(ksk, 1.0, 0.0);"}},
        ScalarCase{39, {"bool ksk = ka_ == 1.0;", "ps = select(ksk, 1.0, 0.0);"}},
        ScalarCase{40, {"ps = zu_Sqrt(ka_);"}}, ScalarCase{48, {"ps = sin(ka_);"}},
        ScalarCase{49, {"ps = cos(ka_);"}}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) {
        return "Opcode" + std::to_string(info.param.opcode);
    });

TEST(ScalarAlu, OpcodesWithoutOperands) {
    const Emission clear = emitAlu(scalarOnly(33), false);
    EXPECT_EQ(clear.text,
              block({"bool ksp = false;", "ps = ZU_FLT_MAX;", "p0 = ksp;", "r4.x = ps;"}));
    EXPECT_TRUE(clear.closePredicateAfter);

    // retain_prev: the write stores the ps of the previous instruction.
    EXPECT_EQ(emitAlu(scalarOnly(50), false).text, block({"r4.x = ps;"}));
}

TEST(ScalarAlu, KillDiscardsInPixelShaders) {
    EXPECT_EQ(emitAlu(scalarOnly(37), true).text,
              block({"float4 ksv = r3;", "float ka_ = ksv.w;", "float kb_ = ksv.x;",
                     "bool ksk = zu_Ge(ka_, 0.0);", "ps = select(ksk, 1.0, 0.0);",
                     "if (ksk) discard;", "r4.x = ps;"}));
}

TEST(ScalarAlu, GeneralOperandTakesWAndXOfTheSwizzleAndTheModifiers) {
    // Swizzle 0xE4 names components x, y, z, w as offsets: w reads (3 + 3) & 3 = z,
    // x reads 0 + 0 = x. Constant operand 9 with abs-constants and negate.
    const AluWords words = AluWords()
                               .vectorOp(0)
                               .scalarOp(0)
                               .constant(AluOperand::C, 9, 0xE4)
                               .absConstants()
                               .negate(AluOperand::C);
    EXPECT_EQ(emitAlu(words, false).text,
              block({"float4 ksv = (-abs(zu_VC[9]));", "float ka_ = ksv.z;", "float kb_ = ksv.x;",
                     "ps = ka_ + kb_;"}));
}

struct ConstantRegisterCase {
    const char* name;
    AluWords words;
    std::vector<std::string> loads;
};

class ConstantRegisterTest : public ::testing::TestWithParam<ConstantRegisterCase> {};

TEST_P(ConstantRegisterTest, LoadsConstantAndAssembledRegister) {
    const ConstantRegisterCase& c = GetParam();
    const std::string text = emitAlu(c.words, false).text;
    EXPECT_EQ(text.substr(0, text.find("\tps = ")), "{\n" + alutest::lines(c.loads, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ConstantRegisterTest,
    ::testing::Values(
        // Opcode 43, register select clear, swizzle bit 2 alone: register 4 + 1 = r5.
        ConstantRegisterCase{"RegisterFromSwizzleAndOpcode",
                             AluWords().scalarOp(43).constant(AluOperand::C, 3).rawW1(1u << 2),
                             {"float ka_ = zu_VC[3].w;", "float kb_ = r5.x;"}},
        // The register select of operand C gives bit 1; abs and negate wrap both texts.
        ConstantRegisterCase{
            "SelectBitAndModifiers",
            AluWords().scalarOp(44).reg(AluOperand::C, 3).absConstants().negate(AluOperand::C),
            {"float ka_ = (-abs(zu_VC[3])).w;", "float kb_ = (-abs(r2)).x;"}},
        // A and B registers: the constant is the first one and takes word 1 bit 31.
        ConstantRegisterCase{"FirstRelativeFlagWhenAAndBAreRegisters",
                             AluWords()
                                 .scalarOp(46)
                                 .reg(AluOperand::A, 1)
                                 .reg(AluOperand::B, 2)
                                 .constant(AluOperand::C, 3)
                                 .firstConstRelative()
                                 .addressA0(),
                             {"float ka_ = zu_VSConst(3 + a0).w;", "float kb_ = r0.x;"}},
        ConstantRegisterCase{
            "SecondRelativeFlagOtherwise",
            AluWords().scalarOp(47).constant(AluOperand::C, 3).secondConstRelative(),
            {"float ka_ = zu_VSConst(3 + aL).w;", "float kb_ = r1.x;"}}),
    [](const ::testing::TestParamInfo<ConstantRegisterCase>& info) { return info.param.name; });

TEST(ScalarAlu, UnknownOpcodesEmitNothingAndKeepPs) {
    for (uint32_t opcode : {41u, 51u, 63u}) {
        const Emission e = emitAlu(scalarOnly(opcode), false);
        EXPECT_EQ(e.text, block({"r4.x = ps;"}));
    }
}

}  // namespace
}  // namespace zushaders
