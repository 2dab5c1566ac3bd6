#include "translator/stages.h"

namespace zushaders {

std::string emitScalarOperation(TranslationContext&, xenos::InstructionWords) { return "ps"; }

}  // namespace zushaders
