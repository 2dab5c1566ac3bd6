#include "translator/stages.h"

namespace zushaders {

bool assembleHlsl(TranslationContext& context, const ShaderProgram&, std::string_view) {
    return decodeControlFlow(context) && analyzeShader(context) && context.error.empty();
}
int interpolatorSlot(uint32_t, uint32_t) { return -1; }
std::string interpolatorName(char, uint32_t) { return {}; }
std::string interpolatorSemantic(uint32_t) { return {}; }

}  // namespace zushaders
