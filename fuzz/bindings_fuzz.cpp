// Fuzzes the ZUBN reader with arbitrary bytes.
//
// Besides memory safety, whatever the reader accepts must be written back and read again to
// the same bindings, and it never holds more entries than its limits allow.
#include <cstddef>
#include <cstdint>

#include "zushaders/translator.h"

using namespace zushaders;

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ShaderBindings out;
    const bool ok = deserializeBindings(data, size, out);
    require(out.vertexInputs.size() <= 64 && out.samplers.size() <= 64 &&
            out.textureConstants.size() <= 64 && out.registerWrites.size() <= 4096 &&
            out.warnings.size() <= 256);
    for (const VertexInput& v : out.vertexInputs)
        require(v.kind <= 1);
    if (!ok)
        return 0;

    const std::vector<uint8_t> blob = serializeBindings(out);
    require(blob.size() == size);
    ShaderBindings again;
    require(deserializeBindings(blob.data(), blob.size(), again) && again == out);
    return 0;
}
