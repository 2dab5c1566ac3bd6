// Field accessors for Xenos microcode words: control-flow instructions, ALU instructions and
// the two fetch layouts. Every bit position the interpreter reads is named here once.
#pragma once

#include <cstdint>

namespace zushaders::interp {

constexpr uint32_t bits(uint32_t word, uint32_t first, uint32_t count) {
    return (word >> first) & ((count >= 32) ? 0xFFFFFFFFu : ((1u << count) - 1u));
}

constexpr bool bit(uint32_t word, uint32_t index) {
    return ((word >> index) & 1u) != 0;
}

constexpr int32_t signExtend(uint32_t value, uint32_t width) {
    return static_cast<int32_t>(value << (32 - width)) >> (32 - width);
}

// ---------------------------------------------------------------------------------------------
// Control flow: a 48-bit instruction in the low bits of a 64-bit value.

enum class CfOpcode : uint8_t {
    Nop = 0,
    Exec = 1,
    ExecEnd = 2,
    CondExec = 3,
    CondExecEnd = 4,
    PredExec = 5,
    PredExecEnd = 6,
    LoopStart = 7,
    LoopEnd = 8,
    Call = 9,
    Return = 10,
    Jump = 11,
    Alloc = 12,
    CondExec2 = 13,
    CondExecEnd2 = 14,
    Marker = 15,
};

struct CfWord {
    uint64_t value = 0;

    constexpr uint32_t field(uint32_t first, uint32_t count) const {
        return static_cast<uint32_t>((value >> first) & ((uint64_t{1} << count) - 1));
    }
    constexpr CfOpcode opcode() const { return static_cast<CfOpcode>(field(44, 4)); }
    constexpr uint32_t address() const { return field(0, 12); }
    constexpr uint32_t count() const { return field(12, 3); }
    constexpr uint32_t sequence() const { return field(16, 12); }
    constexpr uint32_t jumpAddress() const { return field(0, 13); }
    constexpr bool keepAL() const { return field(13, 1) != 0; }
    constexpr bool unconditional() const { return field(13, 1) != 0; }
    constexpr bool predicated() const { return field(14, 1) != 0; }
    constexpr uint32_t loopConstant() const { return field(16, 5); }
    constexpr bool predicatedBreak() const { return field(21, 1) != 0; }
    constexpr uint32_t boolConstant() const { return field(34, 8); }
    constexpr bool condition() const { return field(42, 1) != 0; }

    constexpr bool isExec() const {
        switch (opcode()) {
            case CfOpcode::Exec:
            case CfOpcode::ExecEnd:
            case CfOpcode::CondExec:
            case CfOpcode::CondExecEnd:
            case CfOpcode::PredExec:
            case CfOpcode::PredExecEnd:
            case CfOpcode::CondExec2:
            case CfOpcode::CondExecEnd2:
                return true;
            default:
                return false;
        }
    }
    constexpr bool endsShader() const {
        switch (opcode()) {
            case CfOpcode::ExecEnd:
            case CfOpcode::CondExecEnd:
            case CfOpcode::PredExecEnd:
            case CfOpcode::CondExecEnd2:
                return true;
            default:
                return false;
        }
    }
};

// The two control-flow instructions of one slot.
constexpr CfWord cfFirst(uint32_t w0, uint32_t w1) {
    return {uint64_t{w0} | (uint64_t{w1 & 0xFFFFu} << 32)};
}
constexpr CfWord cfSecond(uint32_t w1, uint32_t w2) {
    return {uint64_t{(w1 >> 16) | (w2 << 16)} | (uint64_t{w2 >> 16} << 32)};
}

// ---------------------------------------------------------------------------------------------
// ALU instruction (one vector and one scalar operation).

struct AluWords {
    uint32_t w0 = 0, w1 = 0, w2 = 0;

    constexpr uint32_t vectorDest() const { return bits(w0, 0, 6); }
    constexpr bool vectorDestRelative() const { return bit(w0, 6); }
    constexpr bool absConstants() const { return bit(w0, 7); }
    constexpr uint32_t scalarDest() const { return bits(w0, 8, 6); }
    // For exports this bit means: write 0.0 where neither mask writes.
    constexpr bool scalarDestRelative() const { return bit(w0, 14); }
    constexpr bool isExport() const { return bit(w0, 15); }
    constexpr uint32_t vectorMask() const { return bits(w0, 16, 4); }
    constexpr uint32_t scalarMask() const { return bits(w0, 20, 4); }
    constexpr bool vectorSaturate() const { return bit(w0, 24); }
    constexpr bool scalarSaturate() const { return bit(w0, 25); }
    constexpr uint32_t scalarOpcode() const { return bits(w0, 26, 6); }

    // Operand 0 = A, 1 = B, 2 = C.
    constexpr uint32_t swizzle(uint32_t operand) const { return bits(w1, 16 - 8 * operand, 8); }
    constexpr bool negate(uint32_t operand) const { return bit(w1, 26 - operand); }
    constexpr bool predicateCondition() const { return bit(w1, 27); }
    constexpr bool predicated() const { return bit(w1, 28); }
    constexpr bool addressA0() const { return bit(w1, 29); }
    constexpr bool secondConstantRelative() const { return bit(w1, 30); }
    constexpr bool firstConstantRelative() const { return bit(w1, 31); }
    constexpr uint32_t operandByte(uint32_t operand) const { return bits(w2, 16 - 8 * operand, 8); }
    constexpr uint32_t vectorOpcode() const { return bits(w2, 24, 5); }
    constexpr bool operandIsRegister(uint32_t operand) const { return bit(w2, 31 - operand); }

    // Scalar opcodes 42-47: the second operand's register number from three places.
    constexpr uint32_t scalarConstRegister() const {
        return (bits(w2, 29, 1) << 1) | bits(w0, 26, 1) | (w1 & 0x3Cu);
    }
};

// ---------------------------------------------------------------------------------------------
// Fetch instructions.

struct FetchWords {
    uint32_t w0 = 0, w1 = 0, w2 = 0;

    constexpr uint32_t opcode() const { return bits(w0, 0, 5); }
    constexpr uint32_t sourceRegister() const { return bits(w0, 5, 6); }
    constexpr bool sourceRelative() const { return bit(w0, 11); }
    constexpr uint32_t destRegister() const { return bits(w0, 12, 6); }
    constexpr bool destRelative() const { return bit(w0, 18); }
    constexpr uint32_t fetchConstant() const { return bits(w0, 20, 5); }
    constexpr uint32_t destSwizzle() const { return bits(w1, 0, 12); }
    constexpr bool predicated() const { return bit(w1, 31); }
    constexpr bool predicateCondition() const { return bit(w2, 31); }

    // Vertex fetch.
    constexpr uint32_t vertexConstantPart() const { return bits(w0, 25, 2); }
    constexpr uint32_t vertexKey() const { return fetchConstant() * 3 + vertexConstantPart(); }
    constexpr uint32_t indexComponent() const { return bits(w0, 30, 2); }
    constexpr bool formatSigned() const { return bit(w1, 12); }
    constexpr bool formatInteger() const { return bit(w1, 13); }
    constexpr bool formatSignedNoZero() const { return bit(w1, 14); }
    constexpr bool roundIndex() const { return bit(w1, 15); }
    constexpr uint32_t dataFormat() const { return bits(w1, 16, 6); }
    constexpr uint32_t exponentAdjust() const { return bits(w1, 24, 6); }
    constexpr bool mini() const { return bit(w1, 30); }
    constexpr uint32_t strideDwords() const { return bits(w2, 0, 8); }
    constexpr int32_t offsetDwords() const { return signExtend(bits(w2, 8, 23), 23); }

    // Texture fetch.
    constexpr bool unnormalized() const { return bit(w0, 25); }
    // Absolute component (0 x .. 3 w) of coordinate i (0-2).
    constexpr uint32_t coordComponent(uint32_t i) const { return bits(w0, 26 + 2 * i, 2); }
    constexpr uint32_t magFilter() const { return bits(w1, 12, 2); }
    constexpr uint32_t minFilter() const { return bits(w1, 14, 2); }
    constexpr uint32_t mipFilter() const { return bits(w1, 16, 2); }
    constexpr uint32_t anisoFilter() const { return bits(w1, 18, 3); }
    constexpr uint32_t volMagFilter() const { return bits(w1, 24, 2); }
    constexpr uint32_t volMinFilter() const { return bits(w1, 26, 2); }
    constexpr bool computedLod() const { return bit(w1, 28); }
    constexpr bool registerLod() const { return bit(w1, 29); }
    constexpr bool registerGradients() const { return bit(w2, 0); }
    constexpr int32_t lodBiasSixteenths() const { return signExtend(bits(w2, 2, 7), 7); }
    constexpr uint32_t dimension() const { return bits(w2, 14, 2); }
    // Offsets in half texels.
    constexpr int32_t offsetHalfTexels(uint32_t axis) const {
        return signExtend(bits(w2, 16 + 5 * axis, 5), 5);
    }
};

enum class FetchOpcode : uint8_t {
    Vertex = 0,
    Sample = 1,
    BorderFraction = 16,
    GetLod = 17,
    GetGradients = 18,
    GetWeights = 19,
    SetLod = 24,
    SetGradientsH = 25,
    SetGradientsV = 26,
};

}  // namespace zushaders::interp
