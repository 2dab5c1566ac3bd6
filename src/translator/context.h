// The translator's model of one shader and the state of the HLSL writer.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "translator/control_flow_plan.h"
#include "translator/microcode.h"
#include "translator/writer.h"
#include "zushaders/translator.h"

namespace zushaders {

struct ProgramConstant {
    std::string name;
    uint8_t set = 0;
    uint16_t reg = 0;
    uint16_t count = 0;
};

struct ProgramVfetchBinding {
    uint32_t slot = 0;
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
};

struct ProgramInterpolator {
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
    uint32_t reg = 0;
};

// Built from the container at the start of a translation; read-only afterwards.
struct ShaderProgram {
    bool isPixel = false;
    std::vector<uint32_t> microcode;
    std::vector<ProgramConstant> constants;
    std::map<uint16_t, std::array<uint32_t, 4>> floatLiterals;
    std::map<uint32_t, uint32_t> loopLiterals;
    std::map<uint32_t, bool> boolLiterals;
    std::vector<ProgramVfetchBinding> vfetchBindings;
    bool rawVertexFetch = false;
    std::vector<ProgramInterpolator> interpolators;
    bool rawInterpolators = false;
    int32_t vposRegister = -1;
    TranslationOptions options;
};

// Builds the ShaderProgram of a container with the given options.
ShaderProgram buildShaderProgram(const ShaderContainer& container,
                                 const TranslationOptions& options);

// What the analysis decides about one shader before any text is written: the decoded control
// flow, its plan and form, registers, bindings and slots. Made once; the emitters only read it.
struct ShaderAnalysis {
    std::vector<SamplerBinding> samplers;
    std::vector<VertexInput> vertexInputs;
    std::vector<TextureConstant> textureConstants;

    bool generalControlFlow = false;
    bool dynamicRegisters = false;
    bool elementPrefetch = false;
    uint32_t tempRegisters = 0;
    uint32_t pixelOutputs = 0;
    uint32_t exportedInterpolators = 0;

    std::vector<xenos::ControlFlowInstruction> controlFlow;
    uint32_t slotCount = 0;
    ControlFlowPlan plan;  // the structured form, written unless generalControlFlow

    std::map<uint32_t, uint32_t> vertexBindingBySlot;   // instruction slot -> binding index
    std::map<uint32_t, uint32_t> vertexInputByFetch;    // instruction slot -> vertex input index
    std::map<uint32_t, uint32_t> strideByFetch;         // instruction slot -> stride in dwords
    std::map<uint32_t, uint32_t> samplerByFetch;        // instruction slot -> sampler binding
    std::map<uint32_t, uint32_t> vertexInputByKey;      // raw fetch constant -> vertex input
    std::map<uint32_t, uint32_t> slotByOutputRegister;  // vertex export register -> slot
};

// The analysis of a shader, or the first refusal that stops its translation.
struct AnalysisResult {
    ShaderAnalysis analysis;
    std::string error;  // empty when the shader can be written
    std::vector<std::string> warnings;

    bool ok() const { return error.empty(); }
    // The first error of a shader wins; later ones are dropped.
    bool refuse(std::string message) {
        if (error.empty())
            error = std::move(message);
        return false;
    }
    void warn(std::string message) { warnings.push_back(std::move(message)); }
};

// The one piece of state the emitters carry from instruction to instruction: the open
// instruction predicate block.
struct PredicateState {
    int32_t open = -1;        // -1 none, else the condition (0 or 1) of the open "if (p0)" block
    bool closeAfter = false;  // the instruction just written changed p0
};

inline xenos::InstructionWords slotWords(const ShaderProgram& program, uint32_t slot) {
    const auto& m = program.microcode;
    return {m[3 * size_t{slot}], m[3 * size_t{slot} + 1], m[3 * size_t{slot} + 2]};
}

// What every emitter takes: the writer, the program, the analysis and the predicate state.
// Emitting cannot fail: whatever the text cannot hold the analysis has refused.
struct Emitter {
    HlslWriter& out;
    const ShaderProgram& program;
    const ShaderAnalysis& analysis;
    PredicateState& predicate;
    HlslWriter& epilogue;  // filled once, before the control flow, then appended at each exit

    template <typename... Args>
    void line(fmt::format_string<Args...> format, Args&&... args) const {
        out.line(format, std::forward<Args>(args)...);
    }
    void openBlock() const { out.openBlock(); }
    void closeBlock() const { out.closeBlock(); }
    xenos::InstructionWords slotWords(uint32_t slot) const {
        return zushaders::slotWords(program, slot);
    }
};

// The emission of one translation: the program, its analysis, and the writers and state the
// emitters use.
struct TranslationContext {
    explicit TranslationContext(const ShaderProgram& p, ShaderAnalysis a = {})
        : program(p), analysis(std::move(a)) {}

    const ShaderProgram& program;
    ShaderAnalysis analysis;
    HlslWriter out;
    // Fixed-function work at every exit of the entry function, appended at the exit's depth.
    HlslWriter epilogue;
    PredicateState predicate;

    // The emitters' view of this translation.
    Emitter emitter() { return Emitter{out, program, analysis, predicate, epilogue}; }
    operator Emitter() { return emitter(); }

    std::string text() const { return out.text(); }
};

}  // namespace zushaders
