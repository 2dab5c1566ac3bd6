// The ALU opcodes as the interpreter models them, with the facts it runs them by: one table per
// half of the instruction, indexed by the opcode number. Written apart from the translator's
// tables; a test holds the names against the assembler's.
#pragma once

#include <array>
#include <cstdint>

namespace zushaders::interp {

enum class VectorOp : uint8_t {
    Add = 0,
    Mul = 1,
    Max = 2,
    Min = 3,
    SetEq = 4,
    SetGt = 5,
    SetGe = 6,
    SetNe = 7,
    Frac = 8,
    Trunc = 9,
    Floor = 10,
    Mad = 11,
    CndEq = 12,
    CndGe = 13,
    CndGt = 14,
    Dot4 = 15,
    Dot3 = 16,
    Dot2Add = 17,
    Cube = 18,
    Max4 = 19,
    PredSetEqPush = 20,
    PredSetNePush = 21,
    PredSetGtPush = 22,
    PredSetGePush = 23,
    KillEq = 24,
    KillGt = 25,
    KillGe = 26,
    KillNe = 27,
    Dst = 28,
    MaxA = 29,
};

struct VectorOpInfo {
    const char* name = nullptr;  // null: no operation (the result is zero)
    uint8_t operands = 2;        // A, B, C read in that order
    // Runs even when no component is written: it sets the predicate, the kill flag or a0.
    bool sideEffect = false;
};

inline constexpr std::array<VectorOpInfo, 32> kVectorOps = {{
    {"add", 2, false},
    {"mul", 2, false},
    {"max", 2, false},
    {"min", 2, false},
    {"seq", 2, false},
    {"sgt", 2, false},
    {"sge", 2, false},
    {"sne", 2, false},
    {"frc", 1, false},
    {"trunc", 1, false},
    {"floor", 1, false},
    {"mad", 3, false},
    {"cndeq", 3, false},
    {"cndge", 3, false},
    {"cndgt", 3, false},
    {"dp4", 2, false},
    {"dp3", 2, false},
    {"dp2add", 3, false},
    {"cube", 1, false},
    {"max4", 1, false},
    {"setp_eq_push", 2, true},
    {"setp_ne_push", 2, true},
    {"setp_gt_push", 2, true},
    {"setp_ge_push", 2, true},
    {"kill_eq", 2, true},
    {"kill_gt", 2, true},
    {"kill_ge", 2, true},
    {"kill_ne", 2, true},
    {"dst", 2, false},
    {"maxa", 2, true},
    {},
    {},
}};

inline constexpr const VectorOpInfo& vectorOpInfo(VectorOp op) {
    return kVectorOps[static_cast<uint32_t>(op) & 31u];
}

enum class ScalarOp : uint8_t {
    Adds = 0,
    AddsPrev = 1,
    Muls = 2,
    MulsPrev = 3,
    MulsPrev2 = 4,
    Maxs = 5,
    Mins = 6,
    Seqs = 7,
    Sgts = 8,
    Sges = 9,
    Snes = 10,
    Fracs = 11,
    Truncs = 12,
    Floors = 13,
    Exp = 14,
    LogClamped = 15,
    Log = 16,
    RcpClamped = 17,
    RcpFlushed = 18,
    Rcp = 19,
    RsqClamped = 20,
    RsqFlushed = 21,
    Rsq = 22,
    MaxAs = 23,
    MaxAsFloor = 24,
    Subs = 25,
    SubsPrev = 26,
    PredSetEq = 27,
    PredSetNe = 28,
    PredSetGt = 29,
    PredSetGe = 30,
    PredSetInv = 31,
    PredSetPop = 32,
    PredSetClear = 33,
    PredSetRestore = 34,
    KillsEq = 35,
    KillsGt = 36,
    KillsGe = 37,
    KillsNe = 38,
    KillsOne = 39,
    Sqrt = 40,
    MulConst0 = 42,
    MulConst1 = 43,
    AddConst0 = 44,
    AddConst1 = 45,
    SubConst0 = 46,
    SubConst1 = 47,
    Sin = 48,
    Cos = 49,
    RetainPrev = 50,
};

// What the scalar operation reads.
enum class ScalarOperands : uint8_t {
    Unused,               // nothing runs: the previous result stays as it is
    None,                 // runs on no operand
    Operand,              // operand C: a from its w swizzle, b from its x
    ConstantAndRegister,  // a from a constant, b from a register named in three places
};

struct ScalarOpInfo {
    const char* name = nullptr;  // null: no operation
    ScalarOperands operands = ScalarOperands::Unused;
};

// Opcodes 51-63 are unnamed and unused.
inline constexpr std::array<ScalarOpInfo, 64> kScalarOps = {{
    {"adds", ScalarOperands::Operand},
    {"adds_prev", ScalarOperands::Operand},
    {"muls", ScalarOperands::Operand},
    {"muls_prev", ScalarOperands::Operand},
    {"muls_prev2", ScalarOperands::Operand},
    {"maxs", ScalarOperands::Operand},
    {"mins", ScalarOperands::Operand},
    {"seqs", ScalarOperands::Operand},
    {"sgts", ScalarOperands::Operand},
    {"sges", ScalarOperands::Operand},
    {"snes", ScalarOperands::Operand},
    {"frcs", ScalarOperands::Operand},
    {"truncs", ScalarOperands::Operand},
    {"floors", ScalarOperands::Operand},
    {"exp", ScalarOperands::Operand},
    {"logc", ScalarOperands::Operand},
    {"log", ScalarOperands::Operand},
    {"rcpc", ScalarOperands::Operand},
    {"rcpf", ScalarOperands::Operand},
    {"rcp", ScalarOperands::Operand},
    {"rsqc", ScalarOperands::Operand},
    {"rsqf", ScalarOperands::Operand},
    {"rsq", ScalarOperands::Operand},
    {"maxas", ScalarOperands::Operand},
    {"maxasf", ScalarOperands::Operand},
    {"subs", ScalarOperands::Operand},
    {"subs_prev", ScalarOperands::Operand},
    {"setp_eq", ScalarOperands::Operand},
    {"setp_ne", ScalarOperands::Operand},
    {"setp_gt", ScalarOperands::Operand},
    {"setp_ge", ScalarOperands::Operand},
    {"setp_inv", ScalarOperands::Operand},
    {"setp_pop", ScalarOperands::Operand},
    {"setp_clr", ScalarOperands::None},
    {"setp_rstr", ScalarOperands::Operand},
    {"kills_eq", ScalarOperands::Operand},
    {"kills_gt", ScalarOperands::Operand},
    {"kills_ge", ScalarOperands::Operand},
    {"kills_ne", ScalarOperands::Operand},
    {"kills_one", ScalarOperands::Operand},
    {"sqrt", ScalarOperands::Operand},
    {},  // 41
    {"mul_const_0", ScalarOperands::ConstantAndRegister},
    {"mul_const_1", ScalarOperands::ConstantAndRegister},
    {"add_const_0", ScalarOperands::ConstantAndRegister},
    {"add_const_1", ScalarOperands::ConstantAndRegister},
    {"sub_const_0", ScalarOperands::ConstantAndRegister},
    {"sub_const_1", ScalarOperands::ConstantAndRegister},
    {"sin", ScalarOperands::Operand},
    {"cos", ScalarOperands::Operand},
    {"retain_prev", ScalarOperands::Unused},
}};

inline constexpr const ScalarOpInfo& scalarOpInfo(ScalarOp op) {
    return kScalarOps[static_cast<uint32_t>(op) & 63u];
}

// How the reciprocal forms treat an infinite result.
enum class InfinityRule : uint8_t {
    Ieee,         // kept
    ClampToMax,   // replaced by the largest float of its sign
    FlushToZero,  // replaced by zero of its sign
};

// How a float becomes the address register a0.
enum class AddressRounding : uint8_t {
    Nearest,  // floor(x + 0.5)
    Floor,
};

}  // namespace zushaders::interp
