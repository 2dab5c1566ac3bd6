// The scalar half of an ALU instruction: operand loads, the operation, and its effects on
// ps, p0, a0 and the pixel kill. Emitted inside the instruction block of the vector half.
#include <array>

#include "translator/alu_common.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using xenos::AluOperand;
using xenos::InstructionWords;

enum class ScalarOperands : uint8_t {
    General,              // ka_ and kb_ from components w and x of operand C
    ConstantAndRegister,  // ka_ from a constant, kb_ from a second register
    None,                 // nothing is loaded
    Unknown,              // not an opcode: nothing at all is emitted
};

enum class ScalarAfter : uint8_t { Nothing, SetPredicate, LoadAddress, Kill };

struct ScalarOpcode {
    ScalarOperands operands = ScalarOperands::Unknown;
    // Goes into "ps = {};"; nullptr leaves ps alone.
    const char* result = nullptr;
    // Up to two statements before the assignment. When `compare` is set, the first holds
    // one {} for the comparison of ka_ against 0.0 by that operator.
    const char* extra = nullptr;
    const char* extra2 = nullptr;
    const char* compare = nullptr;
    ScalarAfter after = ScalarAfter::Nothing;
};

constexpr ScalarOpcode general(const char* result) {
    return {ScalarOperands::General, result};
}
constexpr ScalarOpcode constantAndRegister(const char* result) {
    return {ScalarOperands::ConstantAndRegister, result};
}
constexpr ScalarOpcode loadAddress(const char* extra) {
    return {ScalarOperands::General, "select(zu_Ge(ka_, kb_), ka_, kb_)", extra, nullptr, nullptr,
            ScalarAfter::LoadAddress};
}
constexpr ScalarOpcode setPredicateCompare(const char* op) {
    return {ScalarOperands::General,  "select(ksp, 0.0, 1.0)", "bool ksp = {};", nullptr, op,
            ScalarAfter::SetPredicate};
}
constexpr ScalarOpcode killCompare(const char* op) {
    return {ScalarOperands::General, "select(ksk, 1.0, 0.0)", "bool ksk = {};", nullptr, op,
            ScalarAfter::Kill};
}

constexpr std::array<ScalarOpcode, 64> kScalarOpcodes = [] {
    std::array<ScalarOpcode, 64> t{};
    t[0] = general("ka_ + kb_");
    t[1] = general("ka_ + ps");
    t[2] = general("zu_Muls(ka_, kb_)");
    t[3] = general("zu_Muls(ka_, ps)");
    t[4] = general("zu_MulsPrev2(ka_, kb_, ps)");
    t[5] = general("select(zu_Ge(ka_, kb_), ka_, kb_)");
    t[6] = general("select(ka_ < kb_, ka_, kb_)");
    t[7] = general("select(ka_ == 0.0, 1.0, 0.0)");
    t[8] = general("select(ka_ > 0.0, 1.0, 0.0)");
    t[9] = general("select(zu_Ge(ka_, 0.0), 1.0, 0.0)");
    t[10] = general("select(zu_Ne(ka_, 0.0), 1.0, 0.0)");
    t[11] = general("(ka_ - floor(ka_))");
    t[12] = general("trunc(ka_)");
    t[13] = general("floor(ka_)");
    t[14] = general("zu_Exp(ka_)");
    t[15] = general("zu_LogC(ka_)");
    t[16] = general("zu_Log(ka_)");
    t[17] = general("zu_RcpC(ka_)");
    t[18] = general("zu_RcpF(ka_)");
    t[19] = general("zu_Rcp(ka_)");
    t[20] = general("zu_RsqC(ka_)");
    t[21] = general("zu_RsqF(ka_)");
    t[22] = general("zu_Rsq(ka_)");
    // maxas rounds to nearest, maxasf floors; both clamp to the a0 range first.
    t[23] = loadAddress("int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));");
    t[24] = loadAddress("int ksa = int(floor(clamp(ka_, -256.0, 255.0)));");
    t[25] = general("ka_ - kb_");
    t[26] = general("ka_ - ps");
    t[27] = setPredicateCompare("==");
    t[28] = setPredicateCompare("!=");
    t[29] = setPredicateCompare(">");
    t[30] = setPredicateCompare(">=");
    t[31] = {ScalarOperands::General,
             "select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_))",
             "bool ksp = ka_ == 1.0;",
             nullptr,
             nullptr,
             ScalarAfter::SetPredicate};
    t[32] = {ScalarOperands::General,
             "select(ksp, 0.0, kst)",
             "float kst = ka_ - 1.0;",
             "bool ksp = kst <= 0.0;",
             nullptr,
             ScalarAfter::SetPredicate};
    t[33] = {ScalarOperands::None,     "ZU_FLT_MAX", "bool ksp = false;", nullptr, nullptr,
             ScalarAfter::SetPredicate};
    t[34] = {ScalarOperands::General,
             "select(ksp, 0.0, ka_)",
             "bool ksp = ka_ == 0.0;",
             nullptr,
             nullptr,
             ScalarAfter::SetPredicate};
    t[35] = killCompare("==");
    t[36] = killCompare(">");
    t[37] = killCompare(">=");
    t[38] = killCompare("!=");
    t[39] = {ScalarOperands::General,
             "select(ksk, 1.0, 0.0)",
             "bool ksk = ka_ == 1.0;",
             nullptr,
             nullptr,
             ScalarAfter::Kill};
    t[40] = general("zu_Sqrt(ka_)");
    // 41 has no operation.
    t[42] = constantAndRegister("zu_Muls(ka_, kb_)");
    t[43] = constantAndRegister("zu_Muls(ka_, kb_)");
    t[44] = constantAndRegister("ka_ + kb_");
    t[45] = constantAndRegister("ka_ + kb_");
    t[46] = constantAndRegister("ka_ - kb_");
    t[47] = constantAndRegister("ka_ - kb_");
    t[48] = general("sin(ka_)");
    t[49] = general("cos(ka_)");
    t[50] = {ScalarOperands::None};  // retain_prev: ps keeps its value
    return t;
}();

// Component w of operand C feeds ka_, component x feeds kb_.
char firstOperandLetter(InstructionWords words) {
    return swizzleLetter(xenos::aluSwizzle(words, AluOperand::C), 3);
}
char secondOperandLetter(InstructionWords words) {
    return swizzleLetter(xenos::aluSwizzle(words, AluOperand::C), 0);
}

void emitGeneralOperands(TranslationContext& context, InstructionWords words) {
    context.line("float4 ksv = {};", scalarOperandBase(context, words));
    context.line("float ka_ = ksv.{};", firstOperandLetter(words));
    context.line("float kb_ = ksv.{};", secondOperandLetter(words));
}

// ka_ from the constant named by operand C's byte, kb_ from the register assembled out of
// the register select, the opcode's low bit and the swizzle bits.
void emitConstantAndRegisterOperands(TranslationContext& context, InstructionWords words) {
    const bool bothRegisters = xenos::aluOperandIsRegister(words, AluOperand::A) &&
                               xenos::aluOperandIsRegister(words, AluOperand::B);
    const bool relative =
        bothRegisters ? xenos::aluFirstConstRelative(words) : xenos::aluSecondConstRelative(words);
    std::string constant =
        floatConstantRead(context, xenos::aluOperandByte(words, AluOperand::C), relative,
                          xenos::aluAddressRegisterA0(words) ? "a0" : "aL");
    std::string reg = registerName(context, xenos::aluScalarSecondRegister(words), false);
    if (xenos::aluAbsConstants(words)) {
        constant = fmt::format("abs({})", constant);
        reg = fmt::format("abs({})", reg);
    }
    if (xenos::aluNegate(words, AluOperand::C)) {
        constant = fmt::format("(-{})", constant);
        reg = fmt::format("(-{})", reg);
    }
    context.line("float ka_ = {}.{};", constant, firstOperandLetter(words));
    context.line("float kb_ = {}.{};", reg, secondOperandLetter(words));
}

}  // namespace

std::string emitScalarOperation(TranslationContext& context, InstructionWords words) {
    const uint32_t opcode = xenos::aluScalarOpcode(words);
    const ScalarOpcode& op = kScalarOpcodes[opcode];
    const char* written = xenos::aluScalarSaturate(words) ? "saturate(ps)" : "ps";

    switch (op.operands) {
        case ScalarOperands::Unknown:
            context.recordError(fmt::format("unknown scalar opcode {}", opcode));
            return written;
        case ScalarOperands::General:
            emitGeneralOperands(context, words);
            break;
        case ScalarOperands::ConstantAndRegister:
            emitConstantAndRegisterOperands(context, words);
            break;
        case ScalarOperands::None:
            break;
    }

    if (op.extra != nullptr) {
        if (op.compare != nullptr) {
            context.line("{}", fmt::format(fmt::runtime(op.extra),
                                           comparisonText("ka_", op.compare, "0.0")));
        } else {
            context.line("{}", op.extra);
        }
    }
    if (op.extra2 != nullptr)
        context.line("{}", op.extra2);
    if (op.result != nullptr)
        context.line("ps = {};", op.result);

    switch (op.after) {
        case ScalarAfter::Nothing:
            break;
        case ScalarAfter::SetPredicate:
            context.line("p0 = ksp;");
            context.closePredicateAfter = true;
            break;
        case ScalarAfter::LoadAddress:
            context.line("a0 = ksa;");
            break;
        case ScalarAfter::Kill:
            if (context.isPixel)
                context.line("if (ksk) discard;");
            break;
    }
    return written;
}

}  // namespace zushaders
