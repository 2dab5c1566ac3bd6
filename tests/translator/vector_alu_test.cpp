// The ALU instruction block: statement order, every vector opcode, the write masks of
// registers and exports, and the predicate effects.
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

constexpr uint32_t kRetainPrev = 50;  // scalar opcode that emits nothing
constexpr uint32_t kExportPosition = 62;

struct Emission {
    std::string text;
    bool closePredicateAfter = false;
};

Emission emitAlu(xenos::InstructionWords words, bool pixel, bool dynamicRegisters = false) {
    ShaderProgram program;
    program.isPixel = pixel;
    TranslationContext context(program);
    context.analysis.dynamicRegisters = dynamicRegisters;
    emitAluInstruction(context, words, 0);
    return {context.text(), context.predicate.closeAfter};
}

// r1, r2, r3 as sources A, B, C; r0.xyzw written; the scalar half emits nothing.
AluWords vectorOnly(uint32_t opcode) {
    return AluWords()
        .vectorOp(opcode)
        .scalarOp(kRetainPrev)
        .vectorDest(0, 0xF)
        .reg(AluOperand::A, 1)
        .reg(AluOperand::B, 2)
        .reg(AluOperand::C, 3);
}

struct VectorCase {
    uint32_t opcode;
    uint32_t operands;
    std::vector<std::string> statements;  // between the source loads and the write
};

class VectorOpcodeTest : public ::testing::TestWithParam<VectorCase> {};

TEST_P(VectorOpcodeTest, EmitsSourcesStatementsAndWrite) {
    const VectorCase& c = GetParam();
    std::vector<std::string> body;
    const char* sources[] = {"float4 kv1 = r1.xyzw;", "float4 kv2 = r2.xyzw;",
                             "float4 kv3 = r3.xyzw;"};
    for (uint32_t i = 0; i < c.operands; ++i)
        body.push_back(sources[i]);
    body.insert(body.end(), c.statements.begin(), c.statements.end());
    body.push_back("r0.xyzw = kvr.xyzw;");

    const Emission e = emitAlu(vectorOnly(c.opcode), /*pixel=*/false);
    EXPECT_EQ(e.text, block(body));
    EXPECT_EQ(e.closePredicateAfter, c.opcode >= 20 && c.opcode <= 23);
}

// Vertex shader, so the kills carry no discard.
INSTANTIATE_TEST_SUITE_P(
    AllOpcodes, VectorOpcodeTest,
    ::testing::Values(
        VectorCase{0, 2, {"float4 kvr = kv1 + kv2;"}},
        VectorCase{1, 2, {"float4 kvr = zu_Mul(kv1, kv2);"}},
        VectorCase{2, 2, {"float4 kvr = zu_Max(kv1, kv2);"}},
        VectorCase{3, 2, {"float4 kvr = zu_Min(kv1, kv2);"}},
        VectorCase{4, 2, {"float4 kvr = float4(kv1 == kv2);"}},
        VectorCase{5, 2, {"float4 kvr = float4(kv1 > kv2);"}},
        VectorCase{6, 2, {"float4 kvr = float4(zu_Ge(kv1, kv2));"}},
        VectorCase{7, 2, {"float4 kvr = float4(zu_Ne(kv1, kv2));"}},
        VectorCase{8, 1, {"float4 kvr = kv1 - floor(kv1);"}},
        VectorCase{9, 1, {"float4 kvr = trunc(kv1);"}},
        VectorCase{10, 1, {"float4 kvr = floor(kv1);"}},
        VectorCase{11, 3, {"float4 kvr = zu_Mul(kv1, kv2) + kv3;"}},
        VectorCase{12, 3, {"float4 kvr = select(kv1 == 0.0, kv2, kv3);"}},
        VectorCase{13, 3, {"float4 kvr = select(zu_Ge(kv1, 0.0), kv2, kv3);"}},
        VectorCase{14, 3, {"float4 kvr = select(kv1 > 0.0, kv2, kv3);"}},
        VectorCase{15, 2, {"float4 kvr = zu_Dot4(kv1, kv2).xxxx;"}},
        VectorCase{16, 2, {"float4 kvr = zu_Dot3(kv1, kv2).xxxx;"}},
        VectorCase{17, 3, {"float4 kvr = zu_Dot2Add(kv1, kv2, kv3).xxxx;"}},
        VectorCase{18, 1, {"float4 kvr = zu_Cube(kv1);"}},
        VectorCase{19, 1, {"float4 kvr = zu_Max4(kv1).xxxx;"}},
        VectorCase{20,
                   2,
                   {"bool kp = and(kv1.w == 0.0, kv2.w == 0.0);",
                    "float4 kvr = select(and(kv1.x == 0.0, kv2.x == 0.0), 0.0, kv1.x + 1.0).xxxx;",
                    "p0 = kp;"}},
        VectorCase{21,
                   2,
                   {"bool kp = and(kv1.w == 0.0, zu_Ne(kv2.w, 0.0));",
                    "float4 kvr = select(and(kv1.x == 0.0, zu_Ne(kv2.x, 0.0)), 0.0, kv1.x + "
                    "1.0).xxxx;",
                    "p0 = kp;"}},
        VectorCase{22,
                   2,
                   {"bool kp = and(kv1.w == 0.0, kv2.w > 0.0);",
                    "float4 kvr = select(and(kv1.x == 0.0, kv2.x > 0.0), 0.0, kv1.x + 1.0).xxxx;",
                    "p0 = kp;"}},
        VectorCase{23,
                   2,
                   {"bool kp = and(kv1.w == 0.0, zu_Ge(kv2.w, 0.0));",
                    "float4 kvr = select(and(kv1.x == 0.0, zu_Ge(kv2.x, 0.0)), 0.0, kv1.x + "
                    "1.0).xxxx;",
                    "p0 = kp;"}},
        VectorCase{
            24, 2, {"bool zu = any(kv1 == kv2);", "float4 kvr = select(zu, 1.0, 0.0).xxxx;"}},
        VectorCase{25, 2, {"bool zu = any(kv1 > kv2);", "float4 kvr = select(zu, 1.0, 0.0).xxxx;"}},
        VectorCase{
            26, 2, {"bool zu = any(zu_Ge(kv1, kv2));", "float4 kvr = select(zu, 1.0, 0.0).xxxx;"}},
        VectorCase{
            27, 2, {"bool zu = any(zu_Ne(kv1, kv2));", "float4 kvr = select(zu, 1.0, 0.0).xxxx;"}},
        VectorCase{28, 2, {"float4 kvr = zu_Dst(kv1, kv2);"}},
        VectorCase{29,
                   2,
                   {"int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));",
                    "float4 kvr = zu_Max(kv1, kv2);", "a0 = ka;"}}),
    [](const ::testing::TestParamInfo<VectorCase>& info) {
        return "Opcode" + std::to_string(info.param.opcode);
    });

TEST(VectorAlu, StatementOrderIsSourcesVectorScalarThenWrites) {
    // add r0.xyz and adds r0.w in one instruction: both halves read r0 before either writes.
    const AluWords words = AluWords()
                               .vectorOp(0)
                               .scalarOp(0)
                               .vectorDest(0, 0x7)
                               .scalarDest(0, 0x8)
                               .reg(AluOperand::A, 0)
                               .reg(AluOperand::B, 1)
                               .reg(AluOperand::C, 0);
    EXPECT_EQ(emitAlu(words, false).text, block({
                                              "float4 kv1 = r0.xyzw;",
                                              "float4 kv2 = r1.xyzw;",
                                              "float4 kvr = kv1 + kv2;",
                                              "float4 ksv = r0;",
                                              "float ka_ = ksv.w;",
                                              "float kb_ = ksv.x;",
                                              "ps = ka_ + kb_;",
                                              "r0.xyz = kvr.xyz;",
                                              "r0.w = ps;",
                                          }));
}

TEST(VectorAlu, EmptyMasksSkipTheVectorHalfButNotTheScalarHalf) {
    const AluWords words = AluWords().vectorOp(1).scalarOp(0).reg(AluOperand::C, 4);
    EXPECT_EQ(emitAlu(words, false).text, block({
                                              "float4 ksv = r4;",
                                              "float ka_ = ksv.w;",
                                              "float kb_ = ksv.x;",
                                              "ps = ka_ + kb_;",
                                          }));
}

TEST(VectorAlu, KillRunsWithAnEmptyMaskAndDiscardsOnlyInPixelShaders) {
    const AluWords words =
        AluWords().vectorOp(24).scalarOp(kRetainPrev).reg(AluOperand::A, 1).reg(AluOperand::B, 2);
    const std::vector<std::string> loads = {"float4 kv1 = r1.xyzw;", "float4 kv2 = r2.xyzw;",
                                            "bool zu = any(kv1 == kv2);"};
    std::vector<std::string> pixel = loads;
    pixel.push_back("if (zu) discard;");
    pixel.push_back("float4 kvr = select(zu, 1.0, 0.0).xxxx;");
    std::vector<std::string> vertex = loads;
    vertex.push_back("float4 kvr = select(zu, 1.0, 0.0).xxxx;");

    EXPECT_EQ(emitAlu(words, true).text, block(pixel));
    EXPECT_EQ(emitAlu(words, false).text, block(vertex));
}

TEST(VectorAlu, SaturateWrapsOnlyTheResults) {
    const AluWords words = vectorOnly(25).vectorSaturate().scalarSaturate().scalarDest(5, 0x1);
    EXPECT_EQ(emitAlu(words, false).text,
              block({
                  "float4 kv1 = r1.xyzw;",
                  "float4 kv2 = r2.xyzw;",
                  "bool zu = any(kv1 > kv2);",
                  "float4 kvr = zu_Saturate(select(zu, 1.0, 0.0).xxxx);",
                  "r0.xyzw = kvr.xyzw;",
                  "r5.x = zu_Saturate(ps);",
              }));
}

TEST(VectorAlu, RegisterWritesKeepBothMasksAndTheirOwnRelativeBits) {
    // Outside exports the masks may overlap, and bit 14 is the scalar destination's aL.
    const AluWords words = vectorOnly(10)
                               .vectorDest(2, 0xF)
                               .vectorDestRelative()
                               .scalarDest(7, 0x1)
                               .scalarDestRelative();
    const std::string text = emitAlu(words, false, /*dynamicRegisters=*/true).text;
    EXPECT_NE(text.find("\tr[(2 + aL) & 63].xyzw = kvr.xyzw;\n\tr[(7 + aL) & 63].x = ps;\n}\n"),
              std::string::npos)
        << text;
}

struct ExportCase {
    const char* name;
    uint32_t vectorMask;
    uint32_t scalarMask;
    bool zeroFill;
    std::vector<std::string> body;
};

class ExportMaskTest : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ExportMaskTest, SplitsComponentsBetweenTheHalves) {
    const ExportCase& c = GetParam();
    AluWords words = AluWords()
                         .vectorOp(0)
                         .scalarOp(kRetainPrev)
                         .exportTo(kExportPosition, c.vectorMask, c.scalarMask)
                         .reg(AluOperand::A, 1)
                         .reg(AluOperand::B, 2);
    if (c.zeroFill)
        words.zeroFill();
    const Emission e = emitAlu(words, false);
    EXPECT_EQ(e.text, block(c.body));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, ExportMaskTest,
    ::testing::Values(
        ExportCase{"DisjointWithZeroFill",
                   0x3,
                   0x4,
                   true,
                   {"float4 kv1 = r1.xyzw;", "float4 kv2 = r2.xyzw;", "float4 kvr = kv1 + kv2;",
                    "oPos.xy = kvr.xy;", "oPos.z = ps;", "oPos.w = 0.0;"}},
        // Both halves on x leave the vector half with nothing to write, so it does not run.
        ExportCase{"OverlapWritesOne", 0x1, 0x1, false, {"oPos.x = 1.0;"}},
        ExportCase{"OverlapWithZeroFill", 0x1, 0x1, true, {"oPos.yzw = 0.0;", "oPos.x = 1.0;"}},
        ExportCase{"PartialOverlap",
                   0x3,
                   0x6,
                   false,
                   {"float4 kv1 = r1.xyzw;", "float4 kv2 = r2.xyzw;", "float4 kvr = kv1 + kv2;",
                    "oPos.x = kvr.x;", "oPos.z = ps;", "oPos.y = 1.0;"}}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return info.param.name; });

TEST(VectorAlu, ExportToUnknownRegisterWritesNothing) {
    const AluWords words = AluWords().vectorOp(0).scalarOp(kRetainPrev).exportTo(20, 0xF, 0);
    const Emission e = emitAlu(words, false);
    EXPECT_EQ(e.text.find(" = kvr."), std::string::npos) << e.text;
}

// The analysis refuses opcodes 30 and 31; written anyway they load two sources and give zero.
TEST(VectorAlu, UnknownOpcodeGivesZero) {
    const Emission used = emitAlu(vectorOnly(30), false);
    EXPECT_EQ(used.text,
              block({"float4 kv1 = r1.xyzw;", "float4 kv2 = r2.xyzw;",
                     "float4 kvr = float4(0.0, 0.0, 0.0, 0.0);", "r0.xyzw = kvr.xyzw;"}));

    const Emission unused = emitAlu(AluWords().vectorOp(31).scalarOp(kRetainPrev), false);
    EXPECT_EQ(unused.text, block({}));
}

// Two predicated instructions in one clause: a p0 writer ends the shared if block, so the
// next instruction tests the new p0.
class PredicateWriterTest : public ::testing::TestWithParam<AluWords> {};

TEST_P(PredicateWriterTest, ClosesThePredicateBlockAfterItself) {
    ShaderProgram program;
    const xenos::InstructionWords writer = GetParam();
    const xenos::InstructionWords reader =
        AluWords().vectorOp(0).scalarOp(kRetainPrev).vectorDest(3, 0x1).predicated(true);
    program.microcode = {writer.w0, writer.w1, writer.w2, reader.w0, reader.w1, reader.w2};
    TranslationContext context(program);
    context.analysis.slotCount = 2;
    const HlslWriter::Indent inEntry = context.out.indented();
    emitExecClauseBody(context, 0, 2, 0);

    const std::string& text = context.text();
    const size_t first = text.find("\tif (p0)\n");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find("\tif (p0)\n", first + 1), std::string::npos) << text;
    EXPECT_EQ(context.predicate.open, -1);
    EXPECT_EQ(text.substr(text.size() - 3), "\t}\n");
}

INSTANTIATE_TEST_SUITE_P(
    Writers, PredicateWriterTest,
    ::testing::Values(AluWords().vectorOp(20).scalarOp(kRetainPrev).predicated(true),
                      AluWords().vectorOp(0).scalarOp(27).predicated(true)),
    [](const ::testing::TestParamInfo<AluWords>& info) {
        return info.index == 0 ? std::string("VectorPush") : std::string("ScalarSetp");
    });

}  // namespace
}  // namespace zushaders
