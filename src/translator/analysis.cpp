// One pass over every exec clause before any text is written: register use, exports,
// sampler and vertex bindings, limits and warnings.
#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "translator/opcodes.h"
#include "translator/stages.h"

namespace zushaders {

namespace {

using xenos::AluOperand;
using xenos::InstructionWords;

constexpr uint32_t kMaxSamplerBindings = 32;
constexpr uint32_t kMaxVertexBindings = 16;
constexpr uint32_t kDynamicTempRegisters = 64;

constexpr const char* kMemoryExportWarning = "memory export is not supported (ignored)";
constexpr const char* kGetBcfWarning = "getBCF is not modelled (returns 0)";

bool isUndefinedAluOpcode(InstructionWords words) {
    return xenos::scalarOpcodeInfo(xenos::aluScalarOpcode(words)).name == nullptr ||
           xenos::vectorOpcodeInfo(xenos::aluVectorOpcode(words)).name == nullptr;
}

// Two texture fetches share a sampler binding exactly when all eight values match.
uint64_t samplerKey(const SamplerBinding& s) {
    return uint64_t{s.slot} | uint64_t{s.dim} << 8 | uint64_t{s.magFilter} << 16 |
           uint64_t{s.minFilter} << 24 | uint64_t{s.mipFilter} << 32 |
           uint64_t{s.anisoFilter} << 40 | uint64_t{s.volMagFilter} << 48 |
           uint64_t{s.volMinFilter} << 56;
}

SamplerBinding samplerOf(InstructionWords words) {
    SamplerBinding s;
    s.slot = static_cast<uint8_t>(xenos::fetchConstant(words));
    s.dim = static_cast<uint8_t>(xenos::tfetchDimension(words));
    s.magFilter = static_cast<uint8_t>(xenos::tfetchMagFilter(words));
    s.minFilter = static_cast<uint8_t>(xenos::tfetchMinFilter(words));
    s.mipFilter = static_cast<uint8_t>(xenos::tfetchMipFilter(words));
    s.anisoFilter = static_cast<uint8_t>(xenos::tfetchAnisoFilter(words));
    s.volMagFilter = static_cast<uint8_t>(xenos::tfetchVolMagFilter(words));
    s.volMinFilter = static_cast<uint8_t>(xenos::tfetchVolMinFilter(words));
    return s;
}

class FirstPass {
public:
    FirstPass(const ShaderProgram& program, AnalysisResult& result)
        : program_(program),
          result_(result),
          analysis_(result.analysis),
          prefetchCandidate_(!program_.isPixel && !program_.rawVertexFetch) {}

    bool run() {
        if (program_.rawVertexFetch && !program_.vfetchBindings.empty())
            return fail("vertex elements given for raw vertex fetch");
        for (uint32_t index = 0; index < program_.vfetchBindings.size(); ++index)
            analysis_.vertexBindingBySlot[program_.vfetchBindings[index].slot] = index;

        for (size_t i = 0; i < analysis_.controlFlow.size(); ++i) {
            if (!analyzeControlFlow(i, analysis_.controlFlow[i]))
                return false;
        }
        return finish();
    }

private:
    bool fail(std::string message) { return result_.refuse(std::move(message)); }

    void useRegister(uint32_t reg) { maxRegister_ = std::max(maxRegister_, reg); }

    // A destination write: raises the register count and notes when r0 may have changed
    // (a relative write may land anywhere, r0 included).
    void writeRegister(uint32_t reg, bool relative) {
        useRegister(reg);
        if (relative)
            analysis_.dynamicRegisters = true;
        if (relative || reg == 0)
            r0Written_ = true;
    }

    bool analyzeControlFlow(size_t index, xenos::ControlFlowInstruction cf) {
        const uint32_t opcode = xenos::cfOpcode(cf);
        switch (opcode) {
            case xenos::kCfLoopStart:
            case xenos::kCfLoopEnd:
            case xenos::kCfCall:
            case xenos::kCfReturn:
            case xenos::kCfJump:
            case xenos::kCfMarkVsFetchDone:
                flowSeen_ = true;
                return true;
            default:
                break;
        }
        if (!xenos::cfIsExec(opcode))
            return true;

        const uint32_t address = xenos::cfAddress(cf);
        const uint32_t count = xenos::cfCount(cf);
        if (uint64_t{address} + count > analysis_.slotCount)
            return fail(fmt::format("exec {} runs past the microcode", index));
        const uint32_t sequence = xenos::cfSequence(cf);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t slot = address + k;
            const InstructionWords words = slotWords(program_, slot);
            // A seventh instruction has no sequence bits and is always ALU.
            const bool isFetch = k < 6 && ((sequence >> (2 * k)) & 1u) != 0;
            bool ok = true;
            if (!isFetch)
                ok = analyzeAlu(words, slot);
            else if (xenos::fetchOpcode(words) == xenos::kFetchVertex)
                ok = analyzeVertexFetch(words, slot);
            else
                ok = analyzeTextureFetch(words, slot);
            if (!ok)
                return false;
        }
        return true;
    }

    void useSourceRegister(InstructionWords words, AluOperand operand) {
        if (!xenos::aluOperandIsRegister(words, operand))
            return;
        const uint32_t byte = xenos::aluOperandByte(words, operand);
        useRegister(xenos::registerByteIndex(byte));
        if (xenos::registerByteRelative(byte))
            analysis_.dynamicRegisters = true;
    }

    bool analyzeAlu(InstructionWords words, uint32_t slot) {
        useSourceRegister(words, AluOperand::A);
        useSourceRegister(words, AluOperand::B);
        // The constant-and-register scalar opcodes take their constant from operand C's byte,
        // and word 2 bit 29 is then a bit of their register's number, not C's register
        // select: C names a register only when a three-operand vector operation reads it.
        const bool scalarConstantForm =
            xenos::scalarOpcodeInfo(xenos::aluScalarOpcode(words)).operands ==
            xenos::ScalarOperands::ConstantAndRegister;
        if (scalarConstantForm)
            useRegister(xenos::aluScalarSecondRegister(words));
        if (!scalarConstantForm ||
            xenos::vectorOpcodeInfo(xenos::aluVectorOpcode(words)).operandCount == 3)
            useSourceRegister(words, AluOperand::C);

        if (xenos::aluExport(words)) {
            const uint32_t reg = xenos::aluVectorDest(words);
            if (program_.isPixel) {
                if (xenos::isColorExport(reg))
                    analysis_.pixelOutputs |= 1u << reg;
                else if (reg == xenos::kExportDepth)
                    analysis_.pixelOutputs |= kPixelDepthOutputBit;
                else if (!xenos::isMemoryExport(reg))
                    return fail(fmt::format("pixel shader export to register {}", reg));
            }
            if (xenos::isMemoryExport(reg) &&
                std::find(result_.warnings.begin(), result_.warnings.end(), kMemoryExportWarning) ==
                    result_.warnings.end())
                result_.warn(kMemoryExportWarning);
        } else {
            if (xenos::aluVectorMask(words) != 0)
                writeRegister(xenos::aluVectorDest(words), xenos::aluVectorDestRelative(words));
            if (xenos::aluScalarMask(words) != 0)
                writeRegister(xenos::aluScalarDest(words), xenos::aluScalarDestRelative(words));
        }

        if (isUndefinedAluOpcode(words))
            return fail(fmt::format("unknown ALU opcode at {}", slot));
        return true;
    }

    bool analyzeVertexFetch(InstructionWords words, uint32_t slot) {
        if (xenos::vfetchMini(words)) {
            if (!vfetchSeen_)
                return fail(fmt::format("vfetch_mini at {} without a previous vfetch_full", slot));
        } else {
            const uint32_t source = xenos::fetchSourceRegister(words);
            const bool sourceRelative = xenos::fetchSourceRelative(words);
            if (source != 0 || sourceRelative) {
                prefetchCandidate_ = false;
                useRegister(source);
                if (sourceRelative)
                    analysis_.dynamicRegisters = true;
            } else if (xenos::vfetchSourceComponent(words) != 0 || r0Written_ || flowSeen_) {
                prefetchCandidate_ = false;
            }
            vertexKey_ = xenos::vfetchConstantKey(words);
            vertexStride_ = xenos::vfetchStride(words);
        }

        writeRegister(xenos::fetchDestRegister(words), xenos::fetchDestRelative(words));
        analysis_.strideByFetch[slot] = vertexStride_;

        if (program_.rawVertexFetch) {
            auto [it, added] = analysis_.vertexInputByKey.try_emplace(
                vertexKey_, static_cast<uint32_t>(analysis_.vertexInputs.size()));
            if (added) {
                VertexInput input;
                input.kind = 1;
                input.fetchConstant = static_cast<uint8_t>(vertexKey_);
                analysis_.vertexInputs.push_back(input);
            }
            analysis_.vertexInputByFetch[slot] = it->second;
        } else {
            auto binding = analysis_.vertexBindingBySlot.find(slot);
            if (binding == analysis_.vertexBindingBySlot.end())
                return fail(fmt::format("vfetch at {} has no vertex element binding", slot));
            analysis_.vertexInputByFetch[slot] = binding->second;
        }
        vfetchSeen_ = true;
        return true;
    }

    bool analyzeTextureFetch(InstructionWords words, uint32_t slot) {
        const uint32_t opcode = xenos::fetchOpcode(words);
        const uint32_t dest = xenos::fetchDestRegister(words);
        const bool destRelative = xenos::fetchDestRelative(words);
        useRegister(xenos::fetchSourceRegister(words));
        useRegister(dest);
        if (xenos::fetchSourceRelative(words) || destRelative)
            analysis_.dynamicRegisters = true;

        const xenos::FetchKind kind = xenos::fetchOpcodeInfo(opcode).kind;
        if (kind == xenos::FetchKind::SetState)
            return true;
        if (kind == xenos::FetchKind::Unknown)
            return fail(fmt::format("unknown fetch opcode {} at {}", opcode, slot));
        if (destRelative || dest == 0)
            r0Written_ = true;
        if (kind == xenos::FetchKind::Sample)
            recordSampler(words, slot);
        else if (kind == xenos::FetchKind::BorderColorFraction)
            result_.warn(kGetBcfWarning);
        return true;
    }

    void recordSampler(InstructionWords words, uint32_t slot) {
        const SamplerBinding sampler = samplerOf(words);
        auto [it, added] = samplerByKey_.try_emplace(
            samplerKey(sampler), static_cast<uint32_t>(analysis_.samplers.size()));
        if (added)
            analysis_.samplers.push_back(sampler);
        analysis_.samplerByFetch[slot] = it->second;

        auto [dim, firstUse] = textureDimension_.try_emplace(sampler.slot, sampler.dim);
        if (firstUse)
            analysis_.textureConstants.push_back({sampler.slot, sampler.dim});
        else if (dim->second != sampler.dim)
            result_.warn(
                fmt::format("texture fetch constant {} used with two dimensions", sampler.slot));
    }

    bool finish() {
        if (program_.isPixel) {
            for (const ProgramInterpolator& interpolator : program_.interpolators)
                useRegister(interpolator.reg);
            if (program_.rawInterpolators)
                useRegister(kRawInterpolatorSlots - 1);
            if (program_.vposRegister >= 0)
                useRegister(static_cast<uint32_t>(program_.vposRegister));
        }
        analysis_.tempRegisters =
            analysis_.dynamicRegisters ? kDynamicTempRegisters : maxRegister_ + 1;

        if (analysis_.samplers.size() > kMaxSamplerBindings)
            return fail("more than 32 sampler bindings");
        if (analysis_.vertexInputs.size() > kMaxVertexBindings ||
            program_.vfetchBindings.size() > kMaxVertexBindings)
            return fail("more than 16 vertex bindings");

        if (!program_.rawVertexFetch) {
            for (const ProgramVfetchBinding& binding : program_.vfetchBindings) {
                VertexInput input;
                input.kind = 0;
                input.usage = static_cast<uint8_t>(binding.usage);
                input.usageIndex = static_cast<uint8_t>(binding.usageIndex);
                analysis_.vertexInputs.push_back(input);
            }
        }
        analysis_.elementPrefetch = prefetchCandidate_ && vfetchSeen_;
        return true;
    }

    const ShaderProgram& program_;
    AnalysisResult& result_;
    ShaderAnalysis& analysis_;

    uint32_t maxRegister_ = 0;
    bool r0Written_ = false;
    bool flowSeen_ = false;
    bool vfetchSeen_ = false;
    bool prefetchCandidate_;
    uint32_t vertexKey_ = 0;
    uint32_t vertexStride_ = 0;

    std::map<uint64_t, uint32_t> samplerByKey_;      // sampler key -> binding number
    std::map<uint32_t, uint32_t> textureDimension_;  // fetch constant -> first dimension
};

}  // namespace

bool analyzeShader(const ShaderProgram& program, AnalysisResult& result) {
    if (!result.ok())
        return false;
    return FirstPass(program, result).run();
}

namespace {

bool refuseInterpolator(AnalysisResult& result, const char* what,
                        const ProgramInterpolator& entry) {
    return result.refuse(fmt::format("{} {}{}", what, usageName(entry.usage), entry.usageIndex));
}

// Vertex shaders: which interpolator slot each output register feeds. Pixel shaders: every
// input has a slot.
bool mapInterpolators(const ShaderProgram& program, AnalysisResult& result) {
    ShaderAnalysis& analysis = result.analysis;
    if (program.isPixel) {
        if (program.rawInterpolators)
            return true;
        for (const ProgramInterpolator& entry : program.interpolators) {
            if (interpolatorSlot(entry.usage, entry.usageIndex) < 0)
                return refuseInterpolator(result, "unsupported interpolator semantic", entry);
        }
        return true;
    }
    if (program.rawInterpolators) {
        for (uint32_t reg = 0; reg < kRawInterpolatorSlots; ++reg)
            analysis.slotByOutputRegister[reg] = reg;
        return true;
    }
    for (const ProgramInterpolator& entry : program.interpolators) {
        const int slot = interpolatorSlot(entry.usage, entry.usageIndex);
        if (slot < 0)
            return refuseInterpolator(result, "unsupported interpolator semantic", entry);
        if ((analysis.exportedInterpolators >> slot) & 1u)
            return refuseInterpolator(result, "interpolator slot collision", entry);
        analysis.slotByOutputRegister[entry.reg] = static_cast<uint32_t>(slot);
        analysis.exportedInterpolators |= 1u << slot;
    }
    return true;
}

bool isVertexExport(uint32_t reg) {
    return reg == xenos::kExportPosition || reg == xenos::kExportMisc ||
           xenos::isMemoryExport(reg) || xenos::isInterpolatorExport(reg);
}

// The refusals that only the instructions written meet (code after an unconditional end is not
// written), in the order they are written.
bool checkWrittenInstructions(const ShaderProgram& program, AnalysisResult& result) {
    for (size_t index : execsInWrittenOrder(result.analysis)) {
        const xenos::ControlFlowInstruction cf = result.analysis.controlFlow[index];
        uint32_t sequence = xenos::cfSequence(cf);
        for (uint32_t i = 0; i < xenos::cfCount(cf); ++i, sequence >>= 2) {
            const uint32_t slot = xenos::cfAddress(cf) + i;
            const InstructionWords words = slotWords(program, slot);
            const bool isFetch = (sequence & 1u) != 0;
            if (isFetch && xenos::fetchOpcode(words) == xenos::kFetchVertex && program.isPixel) {
                return result.refuse(fmt::format("vertex fetch at {} in a pixel shader", slot));
            }
            if (!isFetch && xenos::aluExport(words) && !program.isPixel &&
                !isVertexExport(xenos::aluVectorDest(words))) {
                return result.refuse(
                    fmt::format("export to unknown register {}", xenos::aluVectorDest(words)));
            }
        }
    }
    return true;
}

}  // namespace

AnalysisResult analyzeProgram(const ShaderProgram& program, ControlFlowForm form) {
    AnalysisResult result;
    if (!decodeControlFlow(program, result) || !analyzeShader(program, result))
        return result;
    ShaderAnalysis& analysis = result.analysis;
    analysis.plan = planControlFlow(analysis.controlFlow);
    analysis.generalControlFlow =
        form == ControlFlowForm::DispatchLoop || analysis.plan.shape == ControlFlowShape::Dispatch;
    if (mapInterpolators(program, result))
        checkWrittenInstructions(program, result);
    return result;
}

}  // namespace zushaders
