// Fuzzes the compile cache's entry reader with arbitrary entry files.
//
// The input is an entry file; it is read back under the key it names itself (and under another
// key, which must always be refused). Besides memory safety (sizes from the header must never
// drive a read beyond the input), whatever the reader accepts, with its source, must serialize to
// the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/byte_io.h"
#include "compile_cache.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wbshaders::CompileKey key{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull};
    if (size >= 24)
        key = {zushaders::detail::loadLe64(data + 8), zushaders::detail::loadLe64(data + 16)};
    wbshaders::CompiledShader shader;
    wbshaders::CompileSource source;
    if (!wbshaders::parseCacheEntry(data, size, key, shader, &source))
        return 0;
    require(wbshaders::serializeCacheEntry(key, shader, source) ==
            std::vector<uint8_t>(data, data + size));
    wbshaders::CompiledShader other;
    require(!wbshaders::parseCacheEntry(data, size, {key.low, key.high ^ 1}, other));
    return 0;
}
