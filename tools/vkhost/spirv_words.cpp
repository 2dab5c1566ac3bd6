/*
 * Splits a module into instructions by following the word count in each one's first word, without
 * checking operands; callers test the count before they read one.
 */
#include "vkhost/spirv_words.h"

namespace zushaders::vkhost::spirv {

bool listInstructions(const std::vector<uint32_t>& words, std::vector<Instruction>& list,
                      std::string* error) {
    auto fail = [&](const std::string& message) {
        if (error != nullptr)
            *error = message;
        return false;
    };
    if (words.size() < kHeaderWords || words[0] != kMagic)
        return fail("not a SPIR-V module");
    for (size_t at = kHeaderWords; at < words.size();) {
        const uint32_t count = words[at] >> 16;
        // A zero count would never advance the loop. The subtraction cannot wrap, because at is
        // below the size here.
        if (count == 0 || count > words.size() - at)
            return fail("SPIR-V instruction at word " + std::to_string(at) +
                        " runs past the module");
        // For example, 0x00020011 is two words long with opcode 17.
        list.push_back({at, count, words[at] & 0xFFFF});
        at += count;
    }
    return true;
}

}  // namespace zushaders::vkhost::spirv
