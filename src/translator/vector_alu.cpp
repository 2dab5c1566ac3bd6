#include "translator/stages.h"

namespace zushaders {

void emitAluInstruction(TranslationContext&, xenos::InstructionWords, uint32_t) {}

}  // namespace zushaders
