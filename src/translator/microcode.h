// Field accessors for Xenos control-flow, ALU and fetch instructions (the opcodes' own facts are
// in opcodes.h). Bit 0 is the least significant bit; an instruction slot is three 32-bit words.
#pragma once

#include <cstdint>

namespace zushaders::xenos {

// The accessors stay one per line so that they read as a table of fields.
// clang-format off

constexpr uint32_t bits(uint32_t value, unsigned first, unsigned width) {
    return (value >> first) & ((width >= 32) ? 0xFFFFFFFFu : ((1u << width) - 1u));
}
constexpr bool bit(uint32_t value, unsigned position) { return ((value >> position) & 1u) != 0; }
constexpr int32_t signExtend(uint32_t value, unsigned width) {
    return static_cast<int32_t>(value << (32 - width)) >> (32 - width);
}

// ---- Control flow: a 48-bit instruction in the low bits of a 64-bit word ----

struct ControlFlowInstruction {
    uint64_t bits = 0;
};

constexpr uint32_t cfField(ControlFlowInstruction cf, unsigned first, unsigned width) {
    return static_cast<uint32_t>((cf.bits >> first) & ((uint64_t{1} << width) - 1));
}
constexpr uint32_t cfOpcode(ControlFlowInstruction cf) { return cfField(cf, 44, 4); }
constexpr uint32_t cfAddress(ControlFlowInstruction cf) { return cfField(cf, 0, 12); }
constexpr uint32_t cfCount(ControlFlowInstruction cf) { return cfField(cf, 12, 3); }
constexpr uint32_t cfSequence(ControlFlowInstruction cf) { return cfField(cf, 16, 12); }
constexpr uint32_t cfJumpAddress(ControlFlowInstruction cf) { return cfField(cf, 0, 13); }
constexpr bool cfKeepAL(ControlFlowInstruction cf) { return cfField(cf, 13, 1) != 0; }
constexpr bool cfUnconditional(ControlFlowInstruction cf) { return cfField(cf, 13, 1) != 0; }
constexpr bool cfPredicated(ControlFlowInstruction cf) { return cfField(cf, 14, 1) != 0; }
constexpr uint32_t cfLoopConstant(ControlFlowInstruction cf) { return cfField(cf, 16, 5); }
constexpr bool cfPredicatedBreak(ControlFlowInstruction cf) { return cfField(cf, 21, 1) != 0; }
constexpr uint32_t cfBoolConstant(ControlFlowInstruction cf) { return cfField(cf, 34, 8); }
constexpr bool cfCondition(ControlFlowInstruction cf) { return cfField(cf, 42, 1) != 0; }

// The two control-flow instructions of one slot (words in host order).
constexpr ControlFlowInstruction cfFirstOfSlot(uint32_t w0, uint32_t w1, uint32_t /*w2*/) {
    return {uint64_t{w0} | (uint64_t{w1 & 0xFFFFu} << 32)};
}
constexpr ControlFlowInstruction cfSecondOfSlot(uint32_t /*w0*/, uint32_t w1, uint32_t w2) {
    return {uint64_t{(w1 >> 16) | (w2 << 16)} | (uint64_t{w2 >> 16} << 32)};
}

// ---- ALU and fetch instructions ----

struct InstructionWords {
    uint32_t w0 = 0, w1 = 0, w2 = 0;
};

// ALU word 0
constexpr uint32_t aluVectorDest(InstructionWords i) { return bits(i.w0, 0, 6); }
constexpr bool aluVectorDestRelative(InstructionWords i) { return bit(i.w0, 6); }
constexpr bool aluAbsConstants(InstructionWords i) { return bit(i.w0, 7); }
constexpr uint32_t aluScalarDest(InstructionWords i) { return bits(i.w0, 8, 6); }
// For exports this bit means "write 0.0 to the components neither mask covers".
constexpr bool aluScalarDestRelative(InstructionWords i) { return bit(i.w0, 14); }
constexpr bool aluExport(InstructionWords i) { return bit(i.w0, 15); }
constexpr uint32_t aluVectorMask(InstructionWords i) { return bits(i.w0, 16, 4); }
constexpr uint32_t aluScalarMask(InstructionWords i) { return bits(i.w0, 20, 4); }
constexpr bool aluVectorSaturate(InstructionWords i) { return bit(i.w0, 24); }
constexpr bool aluScalarSaturate(InstructionWords i) { return bit(i.w0, 25); }
constexpr uint32_t aluScalarOpcode(InstructionWords i) { return bits(i.w0, 26, 6); }

// ALU word 1
enum class AluOperand { A, B, C };
constexpr uint32_t aluSwizzle(InstructionWords i, AluOperand o) {
    return o == AluOperand::A ? bits(i.w1, 16, 8) : o == AluOperand::B ? bits(i.w1, 8, 8)
                                                                        : bits(i.w1, 0, 8);
}
constexpr bool aluNegate(InstructionWords i, AluOperand o) {
    return o == AluOperand::A ? bit(i.w1, 26) : o == AluOperand::B ? bit(i.w1, 25) : bit(i.w1, 24);
}
constexpr bool aluPredicateCondition(InstructionWords i) { return bit(i.w1, 27); }
constexpr bool aluPredicated(InstructionWords i) { return bit(i.w1, 28); }
// Set: relative constant reads use a0; clear: aL.
constexpr bool aluAddressRegisterA0(InstructionWords i) { return bit(i.w1, 29); }
constexpr bool aluSecondConstRelative(InstructionWords i) { return bit(i.w1, 30); }
constexpr bool aluFirstConstRelative(InstructionWords i) { return bit(i.w1, 31); }

// ALU word 2
constexpr uint32_t aluOperandByte(InstructionWords i, AluOperand o) {
    return o == AluOperand::A ? bits(i.w2, 16, 8) : o == AluOperand::B ? bits(i.w2, 8, 8)
                                                                        : bits(i.w2, 0, 8);
}
constexpr uint32_t aluVectorOpcode(InstructionWords i) { return bits(i.w2, 24, 5); }
constexpr bool aluOperandIsRegister(InstructionWords i, AluOperand o) {
    return o == AluOperand::A ? bit(i.w2, 31) : o == AluOperand::B ? bit(i.w2, 30) : bit(i.w2, 29);
}

// A register byte: bits 0-5 register, bit 6 relative (add aL), bit 7 absolute value.
constexpr uint32_t registerByteIndex(uint32_t byte) { return byte & 63u; }
constexpr bool registerByteRelative(uint32_t byte) { return (byte & 64u) != 0; }
constexpr bool registerByteAbs(uint32_t byte) { return (byte & 128u) != 0; }

// The constant-and-register scalar opcodes take their second operand from this register.
constexpr uint32_t aluScalarSecondRegister(InstructionWords i) {
    return (bits(i.w1, 2, 4) << 2) | (static_cast<uint32_t>(bit(i.w2, 29)) << 1) |
           static_cast<uint32_t>(bit(i.w0, 26));
}

// Fetch instructions: fields common to vertex and texture fetches.
constexpr uint32_t fetchOpcode(InstructionWords i) { return bits(i.w0, 0, 5); }
constexpr uint32_t fetchSourceRegister(InstructionWords i) { return bits(i.w0, 5, 6); }
constexpr bool fetchSourceRelative(InstructionWords i) { return bit(i.w0, 11); }
constexpr uint32_t fetchDestRegister(InstructionWords i) { return bits(i.w0, 12, 6); }
constexpr bool fetchDestRelative(InstructionWords i) { return bit(i.w0, 18); }
constexpr uint32_t fetchConstant(InstructionWords i) { return bits(i.w0, 20, 5); }
constexpr uint32_t fetchDestSwizzle(InstructionWords i) { return bits(i.w1, 0, 12); }
constexpr bool fetchPredicated(InstructionWords i) { return bit(i.w1, 31); }
constexpr bool fetchPredicateCondition(InstructionWords i) { return bit(i.w2, 31); }

// Vertex fetch (opcode 0)
constexpr uint32_t vfetchConstantPart(InstructionWords i) { return bits(i.w0, 25, 2); }
// fetch constant * 3 + part, 0-95
constexpr uint32_t vfetchConstantKey(InstructionWords i) {
    return fetchConstant(i) * 3 + vfetchConstantPart(i);
}
constexpr uint32_t vfetchSourceComponent(InstructionWords i) { return bits(i.w0, 30, 2); }
constexpr bool vfetchSigned(InstructionWords i) { return bit(i.w1, 12); }
constexpr bool vfetchInteger(InstructionWords i) { return bit(i.w1, 13); }
constexpr bool vfetchSignedNoZero(InstructionWords i) { return bit(i.w1, 14); }
constexpr bool vfetchRoundIndex(InstructionWords i) { return bit(i.w1, 15); }
constexpr uint32_t vfetchDataFormat(InstructionWords i) { return bits(i.w1, 16, 6); }
constexpr int32_t vfetchExponentAdjust(InstructionWords i) { return signExtend(bits(i.w1, 24, 6), 6); }
constexpr bool vfetchMini(InstructionWords i) { return bit(i.w1, 30); }
constexpr uint32_t vfetchStride(InstructionWords i) { return bits(i.w2, 0, 8); }
constexpr int32_t vfetchOffset(InstructionWords i) { return signExtend(bits(i.w2, 8, 23), 23); }

// Texture fetch (every other opcode)
constexpr bool tfetchUnnormalized(InstructionWords i) { return bit(i.w0, 25); }
constexpr uint32_t tfetchCoordSwizzle(InstructionWords i) { return bits(i.w0, 26, 6); }
constexpr uint32_t tfetchMagFilter(InstructionWords i) { return bits(i.w1, 12, 2); }
constexpr uint32_t tfetchMinFilter(InstructionWords i) { return bits(i.w1, 14, 2); }
constexpr uint32_t tfetchMipFilter(InstructionWords i) { return bits(i.w1, 16, 2); }
constexpr uint32_t tfetchAnisoFilter(InstructionWords i) { return bits(i.w1, 18, 3); }
constexpr uint32_t tfetchVolMagFilter(InstructionWords i) { return bits(i.w1, 24, 2); }
constexpr uint32_t tfetchVolMinFilter(InstructionWords i) { return bits(i.w1, 26, 2); }
constexpr bool tfetchUseComputedLod(InstructionWords i) { return bit(i.w1, 28); }
constexpr bool tfetchUseRegisterLod(InstructionWords i) { return bit(i.w1, 29); }
constexpr bool tfetchUseRegisterGradients(InstructionWords i) { return bit(i.w2, 0); }
constexpr int32_t tfetchLodBias(InstructionWords i) { return signExtend(bits(i.w2, 2, 7), 7); }  // 1/16
constexpr uint32_t tfetchDimension(InstructionWords i) { return bits(i.w2, 14, 2); }
constexpr int32_t tfetchOffsetX(InstructionWords i) { return signExtend(bits(i.w2, 16, 5), 5); }  // 1/2
constexpr int32_t tfetchOffsetY(InstructionWords i) { return signExtend(bits(i.w2, 21, 5), 5); }
constexpr int32_t tfetchOffsetZ(InstructionWords i) { return signExtend(bits(i.w2, 26, 5), 5); }

enum TextureDimension : uint32_t { kDim1D = 0, kDim2D = 1, kDim3D = 2, kDimCube = 3 };

// clang-format on

}  // namespace zushaders::xenos
