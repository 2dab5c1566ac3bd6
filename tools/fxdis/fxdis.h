// Disassembler for shader containers: prints a container as the text form of the fxasm
// assembler, so that fxasm::assemble(disassemble(bytes).text) gives back the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fxdis {

struct DisassembleResult {
    bool ok = false;
    std::string error;  // why no text could be written (only when ok is false)
    std::string text;   // assembler text; every field named, raw words where none applies
};

// Any bytes are accepted: parts that the text form cannot name come out as raw words and
// raw byte patches, so the round trip through the assembler always holds.
DisassembleResult disassemble(const uint8_t* data, size_t size);
DisassembleResult disassemble(const std::vector<uint8_t>& bytes);

}  // namespace fxdis
