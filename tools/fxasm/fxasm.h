// Assembler for test shaders: a readable text form of a whole .fxo container.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fxasm {

struct AssembleResult {
    bool ok = false;
    std::string error;           // "line N: message" on failure
    std::vector<uint8_t> bytes;  // the exact container bytes
};

AssembleResult assemble(std::string_view source);

// The type fields a `constant` statement gets for its register set when it names none.
struct ConstantTypeFields {
    uint32_t typeClass = 0, type = 0, rows = 1, columns = 1, elements = 1;
};
ConstantTypeFields constantTypeDefaults(uint32_t set);

}  // namespace fxasm
