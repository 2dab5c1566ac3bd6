/*
 * Removes one float-controls execution mode from a module held as 32-bit words. Both public
 * functions first have listInstructions split the module into instructions, then test each one
 * with the small predicates below. The removal goes over that list twice: once to learn what the
 * module declares, once to copy the instructions that stay. Two passes are needed because the
 * extension can go only if no other float-controls capability is found anywhere in the module.
 */
#include "vkhost/spirv_float_modes.h"

#include <string_view>

#include "vkhost/spirv_words.h"

namespace zushaders::vkhost {

namespace {

using spirv::Instruction;
using spirv::listInstructions;

// The float-controls words the rewriter reads.
constexpr uint32_t kExecutionModeSignedZeroInfNanPreserve = 4461;
// DenormPreserve, DenormFlushToZero, SignedZeroInfNanPreserve, RoundingModeRTE, RoundingModeRTZ.
constexpr uint32_t kFirstFloatControlsCapability = 4464;
constexpr uint32_t kLastFloatControlsCapability = 4468;
// Lies inside the range above, so a search for other float-controls capabilities has to leave it
// out explicitly.
constexpr uint32_t kCapabilitySignedZeroInfNanPreserve = 4466;
constexpr std::string_view kFloatControlsExtension = "SPV_KHR_float_controls";

// The mode is the second operand, after the entry point id; the count test keeps the read inside
// the instruction.
bool isPreservationMode(const std::vector<uint32_t>& words, const Instruction& i) {
    return i.opcode == spirv::kOpExecutionMode && i.count >= 3 &&
           words[i.at + 2] == kExecutionModeSignedZeroInfNanPreserve;
}

bool isCapability(const std::vector<uint32_t>& words, const Instruction& i, uint32_t first,
                  uint32_t last) {
    return i.opcode == spirv::kOpCapability && i.count >= 2 && words[i.at + 1] >= first &&
           words[i.at + 1] <= last;
}

// The literal string of an OpExtension, up to its terminating zero byte.
std::string extensionName(const std::vector<uint32_t>& words, const Instruction& i) {
    std::string name;
    for (uint32_t w = 1; w < i.count; ++w)
        for (uint32_t b = 0; b < 4; ++b) {
            // Characters are packed lowest byte first: the word 0x5F565053 reads as "SPV_".
            const char c = static_cast<char>((words[i.at + w] >> (8 * b)) & 0xFF);
            if (c == '\0')
                return name;
            name.push_back(c);
        }
    return name;
}

}  // namespace

bool hasFloatPreservation(const std::vector<uint32_t>& module) {
    std::vector<Instruction> list;
    // An unreadable module counts as one without the mode, and no message is given.
    if (!listInstructions(module, list, nullptr))
        return false;
    for (const Instruction& i : list)
        if (isPreservationMode(module, i))
            return true;
    return false;
}

bool removeFloatPreservation(const std::vector<uint32_t>& module, std::vector<uint32_t>& stripped,
                             std::string* error) {
    std::vector<Instruction> list;
    if (!listInstructions(module, list, error))
        return false;
    // Whether the module has the mode or its capability at all, and whether another
    // float-controls capability keeps the extension needed.
    bool preserves = false;
    bool otherFloatControls = false;
    for (const Instruction& i : list) {
        const bool capability = isCapability(module, i, kCapabilitySignedZeroInfNanPreserve,
                                             kCapabilitySignedZeroInfNanPreserve);
        preserves = preserves || capability || isPreservationMode(module, i);
        // The range test alone would also match the capability being removed, and the extension
        // would then never be dropped.
        otherFloatControls = otherFloatControls ||
                             (!capability && isCapability(module, i, kFirstFloatControlsCapability,
                                                          kLastFloatControlsCapability));
    }
    if (!preserves) {
        stripped = module;
        return true;
    }

    // The list starts after the header, so the header is copied by itself. Its id bound still
    // holds, since instructions are only taken out. The input is read until the end, so stripped
    // must be a different vector.
    stripped.assign(module.begin(), module.begin() + spirv::kHeaderWords);
    stripped.reserve(module.size());
    for (const Instruction& i : list) {
        const bool drop = isPreservationMode(module, i) ||
                          isCapability(module, i, kCapabilitySignedZeroInfNanPreserve,
                                       kCapabilitySignedZeroInfNanPreserve) ||
                          (!otherFloatControls && i.opcode == spirv::kOpExtension &&
                           extensionName(module, i) == kFloatControlsExtension);
        // Kept instructions are copied whole and in order, so the module's section layout is
        // preserved.
        if (!drop)
            stripped.insert(stripped.end(), module.begin() + i.at, module.begin() + i.at + i.count);
    }
    return true;
}

}  // namespace zushaders::vkhost
