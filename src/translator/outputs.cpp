#include "translator/stages.h"

namespace zushaders {

std::optional<std::string> exportName(TranslationContext&, uint32_t) { return std::nullopt; }
void buildEpilogue(TranslationContext&) {}
void emitAoRegisterHook(TranslationContext&, uint32_t) {}
bool aoHookOn(const TranslationContext& context) {
    return context.isPixel && context.program.options.aoMode != 0;
}
bool waterHookOn(const TranslationContext& context) {
    return context.isPixel &&
           (context.program.options.waterFetchMask != 0 || context.program.options.oceanReflection);
}

}  // namespace zushaders
