#include "translator/stages.h"

namespace zushaders {

std::string registerName(const TranslationContext&, uint32_t, bool) { return {}; }
std::string floatConstantRead(const TranslationContext&, uint32_t, bool, std::string_view) {
    return {};
}
std::string aluSourceOperand(const TranslationContext&, xenos::InstructionWords, xenos::AluOperand) {
    return {};
}
std::string scalarOperandBase(const TranslationContext&, xenos::InstructionWords) { return {}; }
std::string boolConstantTest(const TranslationContext&, uint32_t, bool) { return {}; }
std::string loopConstantText(const TranslationContext&, uint32_t) { return {}; }
void writeDestination(TranslationContext&, uint32_t, bool, uint32_t, std::string_view) {}
void beginInstructionPredicate(TranslationContext&, bool, bool) {}
void closePredicateBlock(TranslationContext&) {}
void emitExecClauseBody(TranslationContext&, uint32_t, uint32_t, uint32_t) {}

}  // namespace zushaders
