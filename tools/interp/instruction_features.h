// What went into a value, for the coverage of the execution tests: every instruction feature
// (opcode, operand modifier, fetch kind, vertex format, addressing mode, control-flow form) is one
// bit. A lane keeps such a set beside every register component and export, the union of the
// features of every instruction whose result flowed into it, so a run can tell which features
// were executed and which of them reached a value that was compared.
#pragma once

#include <bitset>
#include <cstdint>

namespace zushaders::interp {

namespace feature {
inline constexpr uint32_t kVectorOpcode = 0;    // + vector opcode 0-31
inline constexpr uint32_t kScalarOpcode = 32;   // + scalar opcode 0-63
inline constexpr uint32_t kTextureFetch = 96;   // + texture fetch opcode 1-31
inline constexpr uint32_t kVertexFetch = 96;    // fetch opcode 0
inline constexpr uint32_t kVertexFormat = 128;  // + vertex data format 0-63

// Operand and result modifiers.
inline constexpr uint32_t kNegate = 192;
inline constexpr uint32_t kAbsolute = 193;           // |r| of a register operand
inline constexpr uint32_t kAbsoluteConstants = 194;  // the flag that takes |c| of every constant
inline constexpr uint32_t kVectorSaturate = 195;
inline constexpr uint32_t kScalarSaturate = 196;
inline constexpr uint32_t kPredicated = 197;  // an instruction run under p0
inline constexpr uint32_t kSwizzle = 198;     // an operand swizzle other than xyzw
inline constexpr uint32_t kExportBoth = 199;  // an export written by both halves

// Addressing.
inline constexpr uint32_t kRelativeRegister = 200;     // r[n + aL] as an operand
inline constexpr uint32_t kRelativeDestination = 201;  // r[n + aL] as a destination
inline constexpr uint32_t kRelativeConstantA0 = 202;   // c[n + a0]
inline constexpr uint32_t kRelativeConstantAL = 203;   // c[n + aL]
inline constexpr uint32_t kRelativeFetch = 204;        // a fetch register r[n + aL]

// Control-flow forms around the instruction.
inline constexpr uint32_t kBoolClause = 208;       // cexec
inline constexpr uint32_t kPredClause = 209;       // pexec
inline constexpr uint32_t kLoop = 210;             // inside a loop
inline constexpr uint32_t kPredicatedBreak = 211;  // after a loop end that tested p0
inline constexpr uint32_t kCall = 212;             // inside a subroutine
inline constexpr uint32_t kBoolJump = 213;         // after a jump or call on a bool constant
inline constexpr uint32_t kPredJump = 214;         // after a jump or call on p0

// Texture dimensions of a texture fetch.
inline constexpr uint32_t kTexture1D = 216;  // + the dimension field 0-3
inline constexpr uint32_t kComputedLod = 220;
inline constexpr uint32_t kRegisterLod = 221;
inline constexpr uint32_t kRegisterGradients = 222;
inline constexpr uint32_t kUnnormalized = 223;

inline constexpr uint32_t kCount = 224;
}  // namespace feature

using Features = std::bitset<feature::kCount>;

}  // namespace zushaders::interp
