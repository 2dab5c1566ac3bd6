// One whole ALU instruction: the vector operation, the scalar operation and the writes of
// both, in one HLSL block. Every source is copied into a local before anything is written,
// so both halves see the registers as they were before the instruction.
#include <array>
#include <optional>

#include "translator/alu_common.h"
#include "translator/opcodes.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using xenos::AluOperand;
using xenos::InstructionWords;

using xenos::VectorEffect;

constexpr std::array<AluOperand, 3> kSourceOperands = {AluOperand::A, AluOperand::B, AluOperand::C};

struct WriteMasks {
    uint32_t vector = 0;
    uint32_t scalar = 0;
    uint32_t one = 0;   // export only: components both halves write
    uint32_t zero = 0;  // export only: components neither half writes, when zero-filling
};

// An export writes each component once: where both halves claim it the hardware stores 1.0.
WriteMasks computeMasks(InstructionWords words) {
    const uint32_t vm = xenos::aluVectorMask(words);
    const uint32_t sm = xenos::aluScalarMask(words);
    if (!xenos::aluExport(words))
        return {vm, sm, 0, 0};
    WriteMasks masks{vm & ~sm, sm & ~vm, vm & sm, 0};
    if (xenos::aluScalarDestRelative(words))
        masks.zero = ~(vm | sm) & 0xFu;
    return masks;
}

void emitVectorOperation(const Emitter& context, InstructionWords words) {
    // Opcodes without a name, which the analysis refuses, load two sources and give zero.
    const xenos::VectorOpcodeInfo& op = xenos::vectorOpcodeInfo(xenos::aluVectorOpcode(words));

    for (uint32_t i = 0; i < op.operandCount; ++i) {
        context.line("float4 kv{} = {};", i + 1,
                     aluSourceOperand(context, words, kSourceOperands[i]));
    }

    std::string result = op.result;
    switch (op.effect) {
        case VectorEffect::None:
            break;
        case VectorEffect::PushPredicate:
            context.line("bool kp = and(kv1.w == 0.0, {});",
                         comparisonText("kv2.w", op.compare, "0.0"));
            result =
                fmt::format(fmt::runtime(op.result), comparisonText("kv2.x", op.compare, "0.0"));
            break;
        case VectorEffect::Kill:
            context.line("bool zu = any({});", comparisonText("kv1", op.compare, "kv2"));
            if (context.program.isPixel)
                context.line("if (zu) discard;");
            break;
        case VectorEffect::LoadAddress:
            context.line("int ka = int(floor(clamp(kv1.w, -256.0, 255.0) + 0.5));");
            break;
    }

    if (xenos::aluVectorSaturate(words)) {
        context.line("float4 kvr = zu_Saturate({});", result);
    } else {
        context.line("float4 kvr = {};", result);
    }

    if (op.effect == VectorEffect::PushPredicate) {
        context.line("p0 = kp;");
        context.predicate.closeAfter = true;
    } else if (op.effect == VectorEffect::LoadAddress) {
        context.line("a0 = ka;");
    }
}

// Opcodes with an effect beyond their result run even when nothing is written.
bool vectorHasSideEffect(uint32_t opcode) {
    return xenos::vectorOpcodeInfo(opcode).effect != VectorEffect::None;
}

void emitExportWrites(const Emitter& context, InstructionWords words, const WriteMasks& masks,
                      const std::string& scalarText) {
    const std::optional<std::string> name = exportName(context, xenos::aluVectorDest(words));
    if (!name)
        return;
    if (masks.vector != 0) {
        const std::string letters = maskLetters(masks.vector);
        context.line("{}.{} = kvr.{};", *name, letters, letters);
    }
    if (masks.scalar != 0)
        context.line("{}.{} = {};", *name, maskLetters(masks.scalar), scalarText);
    if (masks.zero != 0)
        context.line("{}.{} = 0.0;", *name, maskLetters(masks.zero));
    if (masks.one != 0)
        context.line("{}.{} = 1.0;", *name, maskLetters(masks.one));
}

void emitRegisterWrites(const Emitter& context, InstructionWords words, const WriteMasks& masks,
                        const std::string& scalarText) {
    if (masks.vector != 0) {
        const std::string letters = maskLetters(masks.vector);
        context.line(
            "{}.{} = kvr.{};",
            registerName(context, xenos::aluVectorDest(words), xenos::aluVectorDestRelative(words)),
            letters, letters);
    }
    if (masks.scalar != 0) {
        context.line(
            "{}.{} = {};",
            registerName(context, xenos::aluScalarDest(words), xenos::aluScalarDestRelative(words)),
            maskLetters(masks.scalar), scalarText);
    }
}

}  // namespace

void emitAluInstruction(const Emitter& context, InstructionWords words, uint32_t /*slot*/) {
    beginInstructionPredicate(context, xenos::aluPredicated(words),
                              xenos::aluPredicateCondition(words));
    context.openBlock();

    const WriteMasks masks = computeMasks(words);
    if (masks.vector != 0 || vectorHasSideEffect(xenos::aluVectorOpcode(words))) {
        emitVectorOperation(context, words);
    }
    const std::string scalarText = emitScalarOperation(context, words);

    if (xenos::aluExport(words)) {
        emitExportWrites(context, words, masks, scalarText);
    } else {
        emitRegisterWrites(context, words, masks, scalarText);
    }

    context.closeBlock();
}

}  // namespace zushaders
