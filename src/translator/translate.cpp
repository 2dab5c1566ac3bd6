#include "translator/stages.h"

namespace zushaders {

ShaderProgram buildShaderProgram(const ShaderContainer& container, const TranslationOptions& options) {
    ShaderProgram program;
    program.isPixel = container.stage == ShaderStage::Pixel;
    program.microcode = container.microcode;
    program.options = options;
    return program;
}

TranslationResult translateShader(const ShaderContainer& container,
                                  const TranslationOptions& options) {
    TranslationResult result;
    ShaderProgram program = buildShaderProgram(container, options);
    TranslationContext context(program);
    if (!assembleHlsl(context, program, preludeText())) {
        result.error = context.error.empty() ? "translation failed" : context.error;
        return result;
    }
    result.ok = true;
    result.hlsl = context.text;
    return result;
}

TranslationResult translateShader(const ShaderContainer& container, bool commentInstructions) {
    TranslationOptions options;
    options.guestTextureSize = true;
    options.commentInstructions = commentInstructions;
    return translateShader(container, options);
}

}  // namespace zushaders
