// What the host's SPIR-V rewriters share: the words of the binary format they read, and the walk
// over a module's instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zushaders::vkhost::spirv {

inline constexpr uint32_t kMagic = 0x07230203;
inline constexpr uint32_t kHeaderWords = 5;
inline constexpr uint32_t kOpExtension = 10;
inline constexpr uint32_t kOpEntryPoint = 15;
inline constexpr uint32_t kOpExecutionMode = 16;
inline constexpr uint32_t kOpCapability = 17;
inline constexpr uint32_t kOpVariable = 59;
inline constexpr uint32_t kOpDecorate = 71;
inline constexpr uint32_t kOpMemberDecorate = 72;
inline constexpr uint32_t kOpExecutionModeId = 331;

// One instruction of a module: where it starts, how many words it has, its opcode.
struct Instruction {
    size_t at = 0;
    uint32_t count = 0;
    uint32_t opcode = 0;
};

// Every instruction of the module in order; false with a message ("not a SPIR-V module", "SPIR-V
// instruction at word N runs past the module") on words that are no module.
bool listInstructions(const std::vector<uint32_t>& words, std::vector<Instruction>& list,
                      std::string* error);

}  // namespace zushaders::vkhost::spirv
