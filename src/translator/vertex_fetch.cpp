#include "translator/stages.h"

namespace zushaders {

void emitVertexFetch(TranslationContext&, xenos::InstructionWords, uint32_t) {}

}  // namespace zushaders
