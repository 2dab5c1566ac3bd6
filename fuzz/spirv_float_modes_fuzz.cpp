// Fuzzes the rewriter that takes the float-preservation mode out of a SPIR-V module.
//
// Input: the module's bytes (a trailing partial word is dropped). Besides memory safety: a
// module the rewriter accepts comes out no longer, without the mode, and unchanged by a second
// pass.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vkhost/spirv_float_modes.h"

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint32_t> words(size / 4);
    if (!words.empty())
        std::memcpy(words.data(), data, words.size() * 4);
    std::vector<uint32_t> stripped;
    std::string error;
    if (!zushaders::vkhost::removeFloatPreservation(words, stripped, &error))
        return 0;
    require(stripped.size() <= words.size());
    require(!zushaders::vkhost::hasFloatPreservation(stripped));
    std::vector<uint32_t> again;
    require(zushaders::vkhost::removeFloatPreservation(stripped, again, &error));
    require(again == stripped);
    return 0;
}
