// Translation entry: builds the program model, analyses it, emits its text and packs the result.
#include <array>
#include <string>

#include <fmt/format.h>

#include "translator/stages.h"

namespace zushaders {

namespace {

constexpr uint32_t kBoolLiteralWords = 8;
constexpr uint32_t kBareVertexInterpolators = 0xFFFF;

// Bool constants that the constant table declares are the host's at run time even when the
// register block also gives them a value.
void fillBoolLiterals(ShaderProgram& program, const ShaderContainer& container) {
    const std::array<uint32_t, 8> declared = declaredBoolConstants(container);
    for (const auto& [word, value] : container.boolLiterals) {
        if (word >= kBoolLiteralWords)
            continue;
        for (uint32_t b = 0; b < 32; ++b) {
            if (((declared[word] >> b) & 1u) == 0)
                program.boolLiterals[32 * word + b] = ((value >> b) & 1u) != 0;
        }
    }
}

std::string headerLines(const ShaderContainer& container) {
    std::string header =
        "// Translated by wbshaders (Quillon core, Tarrow Redidozuvu rework) from Xbox 360 "
        "microcode.\n";
    header += fmt::format("// Microcode hash {:016X}", container.ucodeHash);
    if (container.bareMicrocode)
        header += " (bare microcode)";
    header += '\n';
    return header;
}

}  // namespace

ShaderProgram buildShaderProgram(const ShaderContainer& container,
                                 const TranslationOptions& options) {
    ShaderProgram program;
    program.isPixel = container.stage == ShaderStage::Pixel;
    program.microcode = container.microcode;
    for (const ConstantInfo& c : container.constants)
        program.constants.push_back({c.name, c.set, c.reg, c.count});
    for (const FloatLiteral& f : container.floatLiterals)
        program.floatLiterals[f.reg] = {f.x, f.y, f.z, f.w};
    for (const auto& [index, value] : container.loopLiterals)
        program.loopLiterals[index] = value;
    fillBoolLiterals(program, container);
    if (container.bareMicrocode) {
        program.rawVertexFetch = true;
        program.rawInterpolators = true;
    } else {
        for (const VfetchBinding& v : container.vfetchBindings)
            program.vfetchBindings.push_back({v.address, v.usage, v.usageIndex});
        for (const Interpolator& i : container.interpolators)
            program.interpolators.push_back({i.usage, i.usageIndex, i.reg});
    }
    if (program.isPixel && container.readsVPos)
        program.vposRegister = container.interpolatorCount;
    program.options = options;
    return program;
}

TranslationResult translateShader(const ShaderContainer& container,
                                  const TranslationOptions& options) {
    TranslationResult result;
    const ShaderProgram program = buildShaderProgram(container, options);
    AnalysisResult analysed = analyzeProgram(program);
    if (!analysed.ok()) {
        result.error = std::move(analysed.error);
        return result;
    }
    TranslationContext context(program, std::move(analysed.analysis));
    emitShader(context, preludeText());
    ShaderAnalysis& analysis = context.analysis;

    result.ok = true;
    result.hlsl = headerLines(container);
    result.hlsl += context.text();

    ShaderBindings& b = result.bindings;
    b.stage = container.stage;
    b.vertexInputs = std::move(analysis.vertexInputs);
    b.samplers = std::move(analysis.samplers);
    b.textureConstants = std::move(analysis.textureConstants);
    b.pixelOutputs = analysis.pixelOutputs;
    b.exportedInterpolators = (container.bareMicrocode && !program.isPixel)
                                  ? kBareVertexInterpolators
                                  : analysis.exportedInterpolators;
    b.tempRegisters = analysis.tempRegisters;
    b.generalControlFlow = analysis.generalControlFlow;
    b.dynamicRegisters = analysis.dynamicRegisters;
    b.registerWrites = container.registerWrites;
    b.warnings = std::move(analysed.warnings);
    return result;
}

TranslationResult translateShader(const ShaderContainer& container, bool commentInstructions) {
    TranslationOptions options;
    options.guestTextureSize = true;
    options.commentInstructions = commentInstructions;
    return translateShader(container, options);
}

}  // namespace zushaders
