// The scalar half of an ALU instruction: operand loads, the operation, and its effects on
// ps, p0, a0 and the pixel kill. Emitted inside the instruction block of the vector half.
#include <array>

#include "translator/alu_common.h"
#include "translator/opcodes.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using xenos::AluOperand;
using xenos::InstructionWords;

using xenos::ScalarEffect;
using xenos::ScalarOperands;

// Component w of operand C feeds ka_, component x feeds kb_.
char firstOperandLetter(InstructionWords words) {
    return swizzleLetter(xenos::aluSwizzle(words, AluOperand::C), 3);
}
char secondOperandLetter(InstructionWords words) {
    return swizzleLetter(xenos::aluSwizzle(words, AluOperand::C), 0);
}

void emitGeneralOperands(const Emitter& context, InstructionWords words) {
    context.line("float4 ksv = {};", scalarOperandBase(context, words));
    context.line("float ka_ = ksv.{};", firstOperandLetter(words));
    context.line("float kb_ = ksv.{};", secondOperandLetter(words));
}

// ka_ from the constant named by operand C's byte, kb_ from the register assembled out of
// the register select, the opcode's low bit and the swizzle bits.
void emitConstantAndRegisterOperands(const Emitter& context, InstructionWords words) {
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

std::string emitScalarOperation(const Emitter& context, InstructionWords words) {
    const uint32_t opcode = xenos::aluScalarOpcode(words);
    const xenos::ScalarOpcodeInfo& op = xenos::scalarOpcodeInfo(opcode);
    const char* written = xenos::aluScalarSaturate(words) ? "zu_Saturate(ps)" : "ps";

    switch (op.operands) {
        case ScalarOperands::Unknown:  // refused by the analysis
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

    switch (op.effect) {
        case ScalarEffect::None:
            break;
        case ScalarEffect::SetPredicate:
            context.line("p0 = ksp;");
            context.predicate.closeAfter = true;
            break;
        case ScalarEffect::LoadAddress:
            context.line("a0 = ksa;");
            break;
        case ScalarEffect::Kill:
            if (context.program.isPixel)
                context.line("if (ksk) discard;");
            break;
    }
    return written;
}

}  // namespace zushaders
