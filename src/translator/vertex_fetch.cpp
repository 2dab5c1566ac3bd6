// Vertex fetch instructions: element prefetch copies, binding-mode and instruction-mode reads.
#include <string>

#include "translator/components.h"
#include "translator/stages.h"
#include "zushaders/abi.h"

namespace zushaders {
namespace {

using xenos::InstructionWords;

// The VertexFormatWord that an instruction-mode fetch passes to zu_FetchRaw, with the identity
// element swizzle. The endian bits stay 0: zu_FetchRaw merges in the endian of the binding's
// table row.
uint32_t instructionFormatWord(InstructionWords words) {
    return VertexFormatWord::make(xenos::vfetchDataFormat(words))
        .setSigned(xenos::vfetchSigned(words))
        .setInteger(xenos::vfetchInteger(words))
        .setSignedNoZero(xenos::vfetchSignedNoZero(words))
        .setExponentAdjust(xenos::vfetchExponentAdjust(words))
        .value;
}

// vfIndex for a full fetch: the index register rounded down, or to nearest when asked.
void emitFetchIndex(const Emitter& context, InstructionWords words) {
    context.line(
        "vfIndex = uint(int(floor({}.{}{})));",
        registerName(context, xenos::fetchSourceRegister(words), xenos::fetchSourceRelative(words)),
        componentLetter(xenos::vfetchSourceComponent(words)),
        xenos::vfetchRoundIndex(words) ? " + 0.5" : "");
}

}  // namespace

void emitVertexFetch(const Emitter& context, InstructionWords words, uint32_t slot) {
    // Refused in pixel shaders by the analysis.
    if (context.program.isPixel)
        return;
    beginInstructionPredicate(context, xenos::fetchPredicated(words),
                              xenos::fetchPredicateCondition(words));

    // The analysis gives every vertex fetch a vertex input.
    const auto input = context.analysis.vertexInputByFetch.find(slot);
    if (input == context.analysis.vertexInputByFetch.end())
        return;
    const uint32_t vertexInput = input->second;
    const uint32_t dest = xenos::fetchDestRegister(words);
    const bool destRelative = xenos::fetchDestRelative(words);
    const uint32_t swizzle = xenos::fetchDestSwizzle(words);

    if (context.analysis.elementPrefetch && !context.program.rawVertexFetch) {
        writeDestination(context, dest, destRelative, swizzle,
                         fmt::format("zuIn[{}]", vertexInput));
        return;
    }

    const bool instructionMode = context.program.rawVertexFetch;
    if (!xenos::vfetchMini(words)) {
        emitFetchIndex(context, words);
        if (instructionMode) {
            const auto stride = context.analysis.strideByFetch.find(slot);
            const uint32_t strideDwords = stride == context.analysis.strideByFetch.end()
                                              ? xenos::vfetchStride(words)
                                              : stride->second;
            context.line("vfBinding = {}u;", vertexInput);
            context.line("vfStride = {}u;", strideDwords * 4);
        }
    }

    context.openBlock();
    if (instructionMode) {
        context.line("float4 kf = zu_FetchRaw(vfBinding, vfIndex, vfStride, {}, 0x{:X}u);",
                     xenos::vfetchOffset(words) * 4, instructionFormatWord(words));
    } else {
        context.line("float4 kf = zu_FetchElement({}, vfIndex);", vertexInput);
    }
    writeDestination(context, dest, destRelative, swizzle, "kf");
    context.closeBlock();
}

}  // namespace zushaders
