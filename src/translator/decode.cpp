// Splits the control-flow program off the front of the microcode.
#include "translator/stages.h"

namespace zushaders {

bool decodeControlFlow(const ShaderProgram& program, AnalysisResult& result) {
    const std::vector<uint32_t>& words = program.microcode;
    if (words.empty() || words.size() % 3 != 0)
        return result.refuse("microcode size is not a multiple of 3 dwords");
    ShaderAnalysis& analysis = result.analysis;
    analysis.slotCount = static_cast<uint32_t>(words.size() / 3);
    analysis.controlFlow.clear();

    // The control-flow program ends where the first non-empty exec clause seen so far starts;
    // every slot before that holds two control-flow instructions.
    uint32_t limit = analysis.slotCount;
    for (uint32_t s = 0;; ++s) {
        const uint32_t w0 = words[3 * size_t{s}];
        const uint32_t w1 = words[3 * size_t{s} + 1];
        const uint32_t w2 = words[3 * size_t{s} + 2];
        for (xenos::ControlFlowInstruction cf :
             {xenos::cfFirstOfSlot(w0, w1, w2), xenos::cfSecondOfSlot(w0, w1, w2)}) {
            analysis.controlFlow.push_back(cf);
            if (xenos::cfIsExec(xenos::cfOpcode(cf)) && xenos::cfCount(cf) != 0 &&
                xenos::cfAddress(cf) < limit) {
                limit = xenos::cfAddress(cf);
            }
        }
        if (s + 1 >= limit)
            break;
    }
    return true;
}

}  // namespace zushaders
