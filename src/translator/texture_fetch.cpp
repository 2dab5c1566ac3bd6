#include "translator/stages.h"

namespace zushaders {

void emitTextureFetch(TranslationContext&, xenos::InstructionWords, uint32_t) {}

}  // namespace zushaders
