// The microcode part of a disassembly: control-flow program, ALU and fetch instructions.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fxasm_names.h"

namespace fxdis::detail {

// The assembler's name of a value, or its number when the text form has no name for it.
std::string nameOr(const fxasm::detail::NameTable& table, uint32_t value);

struct MicrocodeText {
    std::vector<std::string> lines;              // from "code" to the last instruction, indented
    std::map<uint32_t, std::string> slotLabels;  // instruction slot -> label name (no '@')
    uint32_t controlFlowSlots = 0;
};

// `words` are the microcode words in host order (a multiple of 3); `vertex` is the stage.
// `vfetchSlots` are slots that the binding table names: they get labels too.
MicrocodeText disassembleMicrocode(const std::vector<uint32_t>& words, bool vertex,
                                   const std::vector<uint32_t>& vfetchSlots);

// The 48-bit control-flow instructions of the microcode's control-flow program.
std::vector<uint64_t> controlFlowProgram(const std::vector<uint32_t>& words);

}  // namespace fxdis::detail
