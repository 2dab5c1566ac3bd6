// Fuzzes the disassembler: every input, and above all every input that parses as a container,
// must disassemble without a crash into text that the assembler turns back into the same bytes.
#include <cstddef>
#include <cstdint>

#include "fxasm.h"
#include "fxdis.h"
#include "zushaders/container.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Parsing first steers the fuzzer towards containers the reader accepts.
    zushaders::ContainerParseResult parsed = zushaders::parseShaderContainer(data, size);
    (void)parsed;
    fxdis::DisassembleResult text = fxdis::disassemble(data, size);
    require(text.ok);
    fxasm::AssembleResult again = fxasm::assemble(text.text);
    require(again.ok && again.bytes.size() == size);
    for (size_t i = 0; i < size; ++i)
        require(again.bytes[i] == data[i]);
    return 0;
}
