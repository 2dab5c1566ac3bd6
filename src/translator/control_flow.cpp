#include "translator/stages.h"

namespace zushaders {

bool canStructureControlFlow(const TranslationContext&) { return true; }
void emitExec(TranslationContext&, size_t) {}
void emitStructuredControlFlow(TranslationContext&) {}
void emitDispatchLoop(TranslationContext&) {}

}  // namespace zushaders
