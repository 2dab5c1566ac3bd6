// Encoders of the microcode statements: control flow, ALU, vertex and texture fetch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fxasm_text.h"

namespace fxasm::detail {

// One 48-bit control-flow instruction; a label operand is filled in once all labels are known.
struct ControlFlowStatement {
    uint64_t bits = 0;
    std::optional<std::string> slotLabel;  // exec family: @label of the clause's first slot
    std::optional<std::string> cfLabel;    // loop, endloop, call, jump: jump=@label
};

// The raw form of a control-flow instruction: any 48-bit value, no opcode of its own.
inline constexpr std::string_view kCfRawKeyword = "cfraw";
bool isControlFlowKeyword(std::string_view keyword);
ControlFlowStatement encodeControlFlow(std::string_view keyword, Fields& fields);
// Field positions that label resolution patches.
constexpr unsigned kCfAddressWidth = 12;  // exec address, bits 0-11
constexpr unsigned kCfJumpWidth = 13;     // jump address, bits 0-12

using SlotWords = std::array<uint32_t, 3>;

inline constexpr std::string_view kInstructionKeywords[] = {"alu", "vfetch", "tfetch", "raw"};
bool isInstructionKeyword(std::string_view keyword);
SlotWords encodeInstruction(std::string_view keyword, Fields& fields);

// A register reference r<n> or r[<n>+aL]; used by the container statements too.
struct RegisterRef {
    uint32_t index = 0;
    bool relative = false;
};
RegisterRef parseRegister(std::string_view text, std::string_view what, bool allowRelative);

}  // namespace fxasm::detail
