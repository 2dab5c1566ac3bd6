// ALU instruction words assembled field by field, and a context to emit them into, for the
// ALU and output tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "translator/context.h"
#include "translator/microcode.h"

namespace alutest {

using zushaders::xenos::AluOperand;
using zushaders::xenos::InstructionWords;

// Every operand defaults to constant 0 with the identity swizzle.
class AluWords {
public:
    AluWords& vectorOp(uint32_t op) { return set(w_.w2, op, 24); }
    AluWords& scalarOp(uint32_t op) { return set(w_.w0, op, 26); }
    AluWords& vectorDest(uint32_t reg, uint32_t mask) {
        set(w_.w0, reg, 0);
        return set(w_.w0, mask, 16);
    }
    AluWords& scalarDest(uint32_t reg, uint32_t mask) {
        set(w_.w0, reg, 8);
        return set(w_.w0, mask, 20);
    }
    AluWords& vectorDestRelative() { return set(w_.w0, 1, 6); }
    AluWords& scalarDestRelative() { return set(w_.w0, 1, 14); }
    AluWords& exportTo(uint32_t reg, uint32_t vectorMask, uint32_t scalarMask) {
        set(w_.w0, 1, 15);
        set(w_.w0, reg, 0);
        set(w_.w0, vectorMask, 16);
        return set(w_.w0, scalarMask, 20);
    }
    AluWords& zeroFill() { return set(w_.w0, 1, 14); }
    AluWords& vectorSaturate() { return set(w_.w0, 1, 24); }
    AluWords& scalarSaturate() { return set(w_.w0, 1, 25); }
    AluWords& absConstants() { return set(w_.w0, 1, 7); }
    // A register operand; `byte` may carry the relative (64) and absolute (128) bits.
    AluWords& reg(AluOperand o, uint32_t byte, uint32_t swizzle = 0) {
        set(w_.w2, 1, 31 - index(o));
        set(w_.w2, byte, 16 - 8 * index(o));
        return set(w_.w1, swizzle, 16 - 8 * index(o));
    }
    AluWords& constant(AluOperand o, uint32_t constantIndex, uint32_t swizzle = 0) {
        set(w_.w2, constantIndex, 16 - 8 * index(o));
        return set(w_.w1, swizzle, 16 - 8 * index(o));
    }
    AluWords& negate(AluOperand o) { return set(w_.w1, 1, 26 - index(o)); }
    AluWords& predicated(bool condition) {
        set(w_.w1, 1, 28);
        return set(w_.w1, condition ? 1 : 0, 27);
    }
    AluWords& addressA0() { return set(w_.w1, 1, 29); }
    AluWords& secondConstRelative() { return set(w_.w1, 1, 30); }
    AluWords& firstConstRelative() { return set(w_.w1, 1, 31); }
    AluWords& rawW1(uint32_t bitsToSet) {
        w_.w1 |= bitsToSet;
        return *this;
    }

    InstructionWords words() const { return w_; }
    operator InstructionWords() const { return w_; }

private:
    static uint32_t index(AluOperand o) {
        return o == AluOperand::A ? 0 : o == AluOperand::B ? 1 : 2;
    }
    AluWords& set(uint32_t& word, uint32_t value, unsigned shift) {
        word |= value << shift;
        return *this;
    }
    InstructionWords w_{};
};

// A block of lines as the emitter writes them: `indent` tabs before each line.
inline std::string lines(const std::vector<std::string>& text, unsigned indent = 0) {
    std::string out;
    for (const std::string& l : text) {
        out.append(indent, '\t');
        out.append(l);
        out.push_back('\n');
    }
    return out;
}

// One instruction block at indent 0: "{", the body one tab deeper, "}".
inline std::string block(const std::vector<std::string>& body) {
    return "{\n" + lines(body, 1) + "}\n";
}

}  // namespace alutest
