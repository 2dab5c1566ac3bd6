#include "translator/stages.h"

namespace zushaders {

bool decodeControlFlow(TranslationContext& context) {
    context.recordError("not implemented");
    return false;
}

}  // namespace zushaders
