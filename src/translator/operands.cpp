// Operand and destination texts, instruction predicate blocks and the walk over the
// instructions of one exec clause.
#include <iterator>

#include "translator/components.h"
#include "translator/stages.h"

namespace zushaders {

namespace {

// The register or constant that an ALU operand reads, before swizzle, abs and negate.
struct OperandBase {
    std::string text;
    bool absolute = false;
};

// Which of the instruction's two constant-relative flags an operand uses: the first
// constant operand takes word 1 bit 31, the second bit 30.
bool constantOperandRelative(xenos::InstructionWords words, xenos::AluOperand operand) {
    using xenos::AluOperand;
    const bool aIsRegister = xenos::aluOperandIsRegister(words, AluOperand::A);
    const bool bIsRegister = xenos::aluOperandIsRegister(words, AluOperand::B);
    bool isFirstConstant = true;
    switch (operand) {
        case AluOperand::A:
            isFirstConstant = true;
            break;
        case AluOperand::B:
            isFirstConstant = aIsRegister;
            break;
        case AluOperand::C:
            isFirstConstant = aIsRegister && bIsRegister;
            break;
    }
    return isFirstConstant ? xenos::aluFirstConstRelative(words)
                           : xenos::aluSecondConstRelative(words);
}

OperandBase operandBase(const Emitter& context, xenos::InstructionWords words,
                        xenos::AluOperand operand) {
    const uint32_t byte = xenos::aluOperandByte(words, operand);
    if (xenos::aluOperandIsRegister(words, operand)) {
        return {registerName(context, xenos::registerByteIndex(byte),
                             xenos::registerByteRelative(byte)),
                xenos::registerByteAbs(byte)};
    }
    const bool relative = constantOperandRelative(words, operand);
    const std::string_view addressRegister = xenos::aluAddressRegisterA0(words) ? "a0" : "aL";
    return {floatConstantRead(context, byte, relative, addressRegister),
            xenos::aluAbsConstants(words)};
}

std::string applyModifiers(std::string text, bool absolute, bool negate) {
    if (absolute)
        text = fmt::format("abs({})", text);
    if (negate)
        text = fmt::format("(-{})", text);
    return text;
}

}  // namespace

std::string registerName(const Emitter& context, uint32_t reg, bool relative) {
    if (!context.analysis.dynamicRegisters)
        return fmt::format("r{}", reg);
    if (relative)
        return fmt::format("r[({} + aL) & 63]", reg);
    return fmt::format("r[{}]", reg);
}

std::string floatConstantRead(const Emitter& context, uint32_t index, bool relative,
                              std::string_view addressRegister) {
    const ShaderProgram& program = context.program;
    if (relative) {
        if (!program.floatLiterals.empty())
            return fmt::format("zuConstRel({} + {})", index, addressRegister);
        return fmt::format("zu_{}Const({} + {})", context.program.isPixel ? "PS" : "VS", index,
                           addressRegister);
    }
    std::string text = program.floatLiterals.count(static_cast<uint16_t>(index)) != 0
                           ? fmt::format("zuLiteral{}", index)
                           : fmt::format("zu_{}[{}]", context.program.isPixel ? "PC" : "VC", index);
    return hookFloatConstantRead(context, index, std::move(text));
}

std::string aluSourceOperand(const Emitter& context, xenos::InstructionWords words,
                             xenos::AluOperand operand) {
    OperandBase base = operandBase(context, words, operand);
    base.text.push_back('.');
    base.text += swizzleLetters(xenos::aluSwizzle(words, operand));
    return applyModifiers(std::move(base.text), base.absolute, xenos::aluNegate(words, operand));
}

std::string scalarOperandBase(const Emitter& context, xenos::InstructionWords words) {
    OperandBase base = operandBase(context, words, xenos::AluOperand::C);
    return applyModifiers(std::move(base.text), base.absolute,
                          xenos::aluNegate(words, xenos::AluOperand::C));
}

std::string boolConstantTest(const Emitter& context, uint32_t index, bool sense) {
    const auto known = context.program.boolLiterals.find(index);
    if (known != context.program.boolLiterals.end())
        return known->second == sense ? "true" : "false";
    return fmt::format("{}zu_BoolConst({})", sense ? "" : "!", index);
}

std::string loopConstantText(const Emitter& context, uint32_t index) {
    const auto known = context.program.loopLiterals.find(index);
    if (known != context.program.loopLiterals.end())
        return fmt::format("0x{:X}u", known->second);
    return fmt::format("zu_LoopConst({})", index);
}

void writeDestination(const Emitter& context, uint32_t reg, bool relative, uint32_t swizzle,
                      std::string_view source) {
    const std::string name = registerName(context, reg, relative);
    for (unsigned i = 0; i < 4; ++i) {
        const uint32_t code = (swizzle >> (3 * i)) & 7;
        const char letter = componentLetter(i);
        if (code == 7)
            continue;
        if (code <= 3)
            context.line("{}.{} = {}.{};", name, letter, source, componentLetter(code));
        else if (code == 5)
            context.line("{}.{} = 1.0;", name, letter);
        else
            context.line("{}.{} = 0.0;", name, letter);
    }
}

void closePredicateBlock(const Emitter& context) {
    context.predicate.closeAfter = false;
    if (context.predicate.open == -1)
        return;
    context.closeBlock();
    context.predicate.open = -1;
}

void beginInstructionPredicate(const Emitter& context, bool predicated, bool condition) {
    const int32_t wanted = predicated ? (condition ? 1 : 0) : -1;
    // Consecutive instructions with the same condition share one block.
    if (wanted == context.predicate.open)
        return;
    closePredicateBlock(context);
    if (!predicated)
        return;
    context.line("if ({}p0)", condition ? "" : "!");
    context.openBlock();
    context.predicate.open = wanted;
}

void emitExecClauseBody(const Emitter& context, uint32_t firstSlot, uint32_t count,
                        uint32_t sequence) {
    const TranslationOptions& options = context.program.options;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t slot = firstSlot + i;
        // The analysis refuses clauses that run past the microcode; never read beyond it.
        if (slot >= context.analysis.slotCount)
            break;
        const xenos::InstructionWords words = context.slotWords(slot);
        const bool isFetch = (sequence & 1u) != 0;
        if (options.commentInstructions)
            context.line("// @{} {}", slot, isFetch ? "fetch" : "alu");
        if (!isFetch)
            emitAluInstruction(context, words, slot);
        else if (xenos::fetchOpcode(words) == xenos::kFetchVertex)
            emitVertexFetch(context, words, slot);
        else
            emitTextureFetch(context, words, slot);
        writeHookAfterInstruction(context, slot);
        if (context.predicate.closeAfter)
            closePredicateBlock(context);
        sequence >>= 2;
    }
    // No predicate block spans two clauses.
    closePredicateBlock(context);
}

}  // namespace zushaders
