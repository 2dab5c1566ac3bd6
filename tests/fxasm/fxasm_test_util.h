// Helpers of the assembler tests: assemble a text, parse the container, read its slots.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fxasm.h"
#include "translator/microcode.h"
#include "translator/opcodes.h"
#include "zushaders/container.h"

namespace fxasmtest {

namespace xenos = zushaders::xenos;

// Assembles and parses; a failure of either step fails the calling test.
inline zushaders::ShaderContainer assembleAndParse(std::string_view text) {
    fxasm::AssembleResult assembled = fxasm::assemble(text);
    EXPECT_TRUE(assembled.ok) << assembled.error << "\n" << text;
    zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    EXPECT_TRUE(parsed.ok) << parsed.error << "\n" << text;
    return parsed.container;
}

inline xenos::InstructionWords slotWords(const zushaders::ShaderContainer& c, size_t slot) {
    if (c.microcode.size() < 3 * (slot + 1)) {
        ADD_FAILURE() << "no slot " << slot << " in " << c.microcode.size() << " words";
        return {};
    }
    return {c.microcode[3 * slot], c.microcode[3 * slot + 1], c.microcode[3 * slot + 2]};
}

// Control-flow instruction `index` (two per slot).
inline xenos::ControlFlowInstruction controlFlowAt(const zushaders::ShaderContainer& c,
                                                   size_t index) {
    xenos::InstructionWords w = slotWords(c, index / 2);
    return index % 2 == 0 ? xenos::cfFirstOfSlot(w.w0, w.w1, w.w2)
                          : xenos::cfSecondOfSlot(w.w0, w.w1, w.w2);
}

}  // namespace fxasmtest
