// Small text helpers shared by the vector and scalar halves of an ALU instruction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "translator/microcode.h"

namespace zushaders {

// The comparison used by predicate, kill and set-predicate opcodes. "!=" and ">=" go
// through the prelude so that NaN compares as on the guest (unordered not-equal, ordered
// greater-or-equal); the other operators are plain HLSL.
inline std::string comparisonText(std::string_view left, std::string_view op,
                                  std::string_view right) {
    if (op == "!=")
        return fmt::format("zu_Ne({}, {})", left, right);
    if (op == ">=")
        return fmt::format("zu_Ge({}, {})", left, right);
    return fmt::format("{} {} {}", left, op, right);
}

// Letter of result component `component` (0-3) of an operand swizzle byte: each 2-bit field
// is an offset from the component's own position.
inline char swizzleLetter(uint32_t swizzle, uint32_t component) {
    return "xyzw"[(component + xenos::bits(swizzle, 2 * component, 2)) & 3u];
}

// The letters of the set bits of a 4-bit write mask, in x, y, z, w order ("" for 0).
inline std::string maskLetters(uint32_t mask) {
    std::string letters;
    for (uint32_t c = 0; c < 4; ++c) {
        if (xenos::bit(mask, c))
            letters.push_back("xyzw"[c]);
    }
    return letters;
}

}  // namespace zushaders
