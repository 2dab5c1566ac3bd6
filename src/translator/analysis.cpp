#include "translator/stages.h"

namespace zushaders {

bool analyzeShader(TranslationContext& context) { return context.error.empty(); }

}  // namespace zushaders
