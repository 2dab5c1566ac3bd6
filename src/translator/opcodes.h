// The facts of every control-flow, fetch and ALU opcode and of the export registers, written
// down once: the analysis reads operand forms and effects from here, the emitters read result
// templates, and messages name the mnemonics. The assembler keeps its own tables; a test checks
// that the two agree.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zushaders::xenos {

// ---- Control-flow opcodes ----

enum CfOpcode : uint32_t {
    kCfNop = 0,
    kCfExec = 1,
    kCfExecEnd = 2,
    kCfCondExec = 3,
    kCfCondExecEnd = 4,
    kCfCondExecPred = 5,
    kCfCondExecPredEnd = 6,
    kCfLoopStart = 7,
    kCfLoopEnd = 8,
    kCfCall = 9,
    kCfReturn = 10,
    kCfJump = 11,
    kCfAlloc = 12,
    kCfCondExecPredClean = 13,
    kCfCondExecPredCleanEnd = 14,
    kCfMarkVsFetchDone = 15,
};

// What an exec clause tests before it runs.
enum class ExecCondition : uint8_t { None, BoolConstant, Predicate };

struct ControlFlowOpcodeInfo {
    const char* name = nullptr;
    bool exec = false;        // runs a clause of ALU and fetch instructions
    bool endsShader = false;  // the shader ends after the clause
    ExecCondition condition = ExecCondition::None;
};

inline constexpr std::array<ControlFlowOpcodeInfo, 16> kControlFlowOpcodes = {{
    {"nop"},
    {"exec", true},
    {"exece", true, true},
    {"cexec", true, false, ExecCondition::BoolConstant},
    {"cexece", true, true, ExecCondition::BoolConstant},
    {"pexec", true, false, ExecCondition::Predicate},
    {"pexece", true, true, ExecCondition::Predicate},
    {"loop"},
    {"endloop"},
    {"call"},
    {"ret"},
    {"jump"},
    {"alloc"},
    // The predicate-clean forms test a bool constant as cexec does.
    {"cexec2", true, false, ExecCondition::BoolConstant},
    {"cexece2", true, true, ExecCondition::BoolConstant},
    {"marker"},
}};

constexpr const ControlFlowOpcodeInfo& controlFlowOpcodeInfo(uint32_t opcode) {
    return kControlFlowOpcodes[opcode & 15u];
}
constexpr bool cfIsExec(uint32_t opcode) {
    return controlFlowOpcodeInfo(opcode).exec;
}
constexpr bool cfEndsShader(uint32_t opcode) {
    return controlFlowOpcodeInfo(opcode).endsShader;
}

// ---- Fetch opcodes ----

enum FetchOpcode : uint32_t {
    kFetchVertex = 0,
    kFetchTexture = 1,
    kFetchBorderColorFraction = 16,
    kFetchComputedLod = 17,
    kFetchGradients = 18,
    kFetchWeights = 19,
    kFetchSetLod = 24,
    kFetchSetGradientsH = 25,
    kFetchSetGradientsV = 26,
};

enum class FetchKind : uint8_t {
    Unknown,              // not an opcode: refused
    Vertex,               // reads a vertex element
    Sample,               // reads the texture through a sampler binding
    Gradients,            // the shader's own gradients
    BorderColorFraction,  // not modelled: a warning, and 0
    SetState,             // sets the level or gradients of later fetches, writes no register
};

struct FetchOpcodeInfo {
    const char* name = nullptr;  // nullptr: not an opcode
    FetchKind kind = FetchKind::Unknown;
};

inline constexpr std::array<FetchOpcodeInfo, 32> kFetchOpcodes = [] {
    std::array<FetchOpcodeInfo, 32> t{};
    t[kFetchVertex] = {"vfetch", FetchKind::Vertex};
    t[kFetchTexture] = {"sample", FetchKind::Sample};
    t[kFetchBorderColorFraction] = {"bcf", FetchKind::BorderColorFraction};
    t[kFetchComputedLod] = {"getlod", FetchKind::Sample};
    t[kFetchGradients] = {"getgrad", FetchKind::Gradients};
    t[kFetchWeights] = {"weights", FetchKind::Sample};
    t[kFetchSetLod] = {"setlod", FetchKind::SetState};
    t[kFetchSetGradientsH] = {"setgradh", FetchKind::SetState};
    t[kFetchSetGradientsV] = {"setgradv", FetchKind::SetState};
    return t;
}();

constexpr const FetchOpcodeInfo& fetchOpcodeInfo(uint32_t opcode) {
    return kFetchOpcodes[opcode & 31u];
}

// ---- Vector opcodes ----

enum class VectorEffect : uint8_t {
    None,
    PushPredicate,  // sets p0 from the w components
    Kill,           // discards the pixel when any component compares true
    LoadAddress,    // loads a0 from operand A's w
};

struct VectorOpcodeInfo {
    const char* name = nullptr;  // nullptr: not an opcode
    // Sources A, B and C in that order; operand C is read only by three-operand opcodes.
    uint8_t operandCount = 2;
    // The kvr expression; for PushPredicate it holds one {} for the x comparison.
    const char* result = nullptr;
    VectorEffect effect = VectorEffect::None;
    const char* compare = nullptr;  // operator of PushPredicate and Kill
};

// clang-format off
inline constexpr std::array<VectorOpcodeInfo, 32> kVectorOpcodes = {{
    {"add", 2, "kv1 + kv2"},
    {"mul", 2, "zu_Mul(kv1, kv2)"},
    {"max", 2, "zu_Max(kv1, kv2)"},
    {"min", 2, "zu_Min(kv1, kv2)"},
    {"seq", 2, "float4(kv1 == kv2)"},
    {"sgt", 2, "float4(kv1 > kv2)"},
    {"sge", 2, "float4(zu_Ge(kv1, kv2))"},
    {"sne", 2, "float4(zu_Ne(kv1, kv2))"},
    {"frc", 1, "kv1 - floor(kv1)"},
    {"trunc", 1, "trunc(kv1)"},
    {"floor", 1, "floor(kv1)"},
    {"mad", 3, "zu_Mul(kv1, kv2) + kv3"},
    {"cndeq", 3, "select(kv1 == 0.0, kv2, kv3)"},
    {"cndge", 3, "select(zu_Ge(kv1, 0.0), kv2, kv3)"},
    {"cndgt", 3, "select(kv1 > 0.0, kv2, kv3)"},
    {"dp4", 2, "zu_Dot4(kv1, kv2).xxxx"},
    {"dp3", 2, "zu_Dot3(kv1, kv2).xxxx"},
    {"dp2add", 3, "zu_Dot2Add(kv1, kv2, kv3).xxxx"},
    {"cube", 1, "zu_Cube(kv1)"},
    {"max4", 1, "zu_Max4(kv1).xxxx"},
    {"setp_eq_push", 2, "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx", VectorEffect::PushPredicate, "=="},
    {"setp_ne_push", 2, "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx", VectorEffect::PushPredicate, "!="},
    {"setp_gt_push", 2, "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx", VectorEffect::PushPredicate, ">"},
    {"setp_ge_push", 2, "select(and(kv1.x == 0.0, {}), 0.0, kv1.x + 1.0).xxxx", VectorEffect::PushPredicate, ">="},
    {"kill_eq", 2, "select(zu, 1.0, 0.0).xxxx", VectorEffect::Kill, "=="},
    {"kill_gt", 2, "select(zu, 1.0, 0.0).xxxx", VectorEffect::Kill, ">"},
    {"kill_ge", 2, "select(zu, 1.0, 0.0).xxxx", VectorEffect::Kill, ">="},
    {"kill_ne", 2, "select(zu, 1.0, 0.0).xxxx", VectorEffect::Kill, "!="},
    {"dst", 2, "zu_Dst(kv1, kv2)"},
    {"maxa", 2, "zu_Max(kv1, kv2)", VectorEffect::LoadAddress},
    // 30 and 31 are not opcodes: two sources are still loaded, the result is zero.
    {nullptr, 2, "float4(0.0, 0.0, 0.0, 0.0)"},
    {nullptr, 2, "float4(0.0, 0.0, 0.0, 0.0)"},
}};
// clang-format on

constexpr const VectorOpcodeInfo& vectorOpcodeInfo(uint32_t opcode) {
    return kVectorOpcodes[opcode & 31u];
}

// ---- Scalar opcodes ----

enum class ScalarOperands : uint8_t {
    Unknown,              // not an opcode: nothing at all is emitted
    General,              // ka_ and kb_ from components w and x of operand C
    ConstantAndRegister,  // ka_ from the constant of operand C's byte, kb_ from a second register
    None,                 // nothing is loaded
};

enum class ScalarEffect : uint8_t { None, SetPredicate, LoadAddress, Kill };

struct ScalarOpcodeInfo {
    const char* name = nullptr;  // nullptr: not an opcode
    ScalarOperands operands = ScalarOperands::Unknown;
    // Goes into "ps = {};"; nullptr leaves ps alone.
    const char* result = nullptr;
    // Up to two statements before the assignment. When `compare` is set, the first holds
    // one {} for the comparison of ka_ against 0.0 by that operator.
    const char* extra = nullptr;
    const char* extra2 = nullptr;
    const char* compare = nullptr;
    ScalarEffect effect = ScalarEffect::None;
};

namespace detail {

constexpr ScalarOpcodeInfo general(const char* name, const char* result) {
    return {name, ScalarOperands::General, result};
}
constexpr ScalarOpcodeInfo constantAndRegister(const char* name, const char* result) {
    return {name, ScalarOperands::ConstantAndRegister, result};
}
constexpr ScalarOpcodeInfo loadAddress(const char* name, const char* extra) {
    return {name,    ScalarOperands::General,  "select(zu_Ge(ka_, kb_), ka_, kb_)", extra, nullptr,
            nullptr, ScalarEffect::LoadAddress};
}
constexpr ScalarOpcodeInfo setPredicate(const char* name, const char* result, const char* extra,
                                        const char* extra2 = nullptr,
                                        ScalarOperands operands = ScalarOperands::General) {
    return {name, operands, result, extra, extra2, nullptr, ScalarEffect::SetPredicate};
}
constexpr ScalarOpcodeInfo setPredicateCompare(const char* name, const char* op) {
    return {name, ScalarOperands::General,   "select(ksp, 0.0, 1.0)", "bool ksp = {};", nullptr,
            op,   ScalarEffect::SetPredicate};
}
constexpr ScalarOpcodeInfo killCompare(const char* name, const char* op) {
    return {name, ScalarOperands::General, "select(ksk, 1.0, 0.0)", "bool ksk = {};", nullptr,
            op,   ScalarEffect::Kill};
}

}  // namespace detail

inline constexpr std::array<ScalarOpcodeInfo, 64> kScalarOpcodes = [] {
    using namespace detail;
    std::array<ScalarOpcodeInfo, 64> t{};
    t[0] = general("adds", "ka_ + kb_");
    t[1] = general("adds_prev", "ka_ + ps");
    t[2] = general("muls", "zu_Muls(ka_, kb_)");
    t[3] = general("muls_prev", "zu_Muls(ka_, ps)");
    t[4] = general("muls_prev2", "zu_MulsPrev2(ka_, kb_, ps)");
    t[5] = general("maxs", "select(zu_Ge(ka_, kb_), ka_, kb_)");
    t[6] = general("mins", "select(ka_ < kb_, ka_, kb_)");
    t[7] = general("seqs", "select(ka_ == 0.0, 1.0, 0.0)");
    t[8] = general("sgts", "select(ka_ > 0.0, 1.0, 0.0)");
    t[9] = general("sges", "select(zu_Ge(ka_, 0.0), 1.0, 0.0)");
    t[10] = general("snes", "select(zu_Ne(ka_, 0.0), 1.0, 0.0)");
    t[11] = general("frcs", "(ka_ - floor(ka_))");
    t[12] = general("truncs", "trunc(ka_)");
    t[13] = general("floors", "floor(ka_)");
    t[14] = general("exp", "zu_Exp(ka_)");
    t[15] = general("logc", "zu_LogC(ka_)");
    t[16] = general("log", "zu_Log(ka_)");
    t[17] = general("rcpc", "zu_RcpC(ka_)");
    t[18] = general("rcpf", "zu_RcpF(ka_)");
    t[19] = general("rcp", "zu_Rcp(ka_)");
    t[20] = general("rsqc", "zu_RsqC(ka_)");
    t[21] = general("rsqf", "zu_RsqF(ka_)");
    t[22] = general("rsq", "zu_Rsq(ka_)");
    // maxas rounds to nearest, maxasf floors; both clamp to the a0 range first.
    t[23] = loadAddress("maxas", "int ksa = int(floor(clamp(ka_, -256.0, 255.0) + 0.5));");
    t[24] = loadAddress("maxasf", "int ksa = int(floor(clamp(ka_, -256.0, 255.0)));");
    t[25] = general("subs", "ka_ - kb_");
    t[26] = general("subs_prev", "ka_ - ps");
    t[27] = setPredicateCompare("setp_eq", "==");
    t[28] = setPredicateCompare("setp_ne", "!=");
    t[29] = setPredicateCompare("setp_gt", ">");
    t[30] = setPredicateCompare("setp_ge", ">=");
    t[31] = setPredicate("setp_inv", "select(ksp, 0.0, select(ka_ == 0.0, 1.0, ka_))",
                         "bool ksp = ka_ == 1.0;");
    t[32] = setPredicate("setp_pop", "select(ksp, 0.0, kst)", "float kst = ka_ - 1.0;",
                         "bool ksp = kst <= 0.0;");
    t[33] =
        setPredicate("setp_clr", "ZU_FLT_MAX", "bool ksp = false;", nullptr, ScalarOperands::None);
    t[34] = setPredicate("setp_rstr", "select(ksp, 0.0, ka_)", "bool ksp = ka_ == 0.0;");
    t[35] = killCompare("kills_eq", "==");
    t[36] = killCompare("kills_gt", ">");
    t[37] = killCompare("kills_ge", ">=");
    t[38] = killCompare("kills_ne", "!=");
    t[39] = {"kills_one",
             ScalarOperands::General,
             "select(ksk, 1.0, 0.0)",
             "bool ksk = ka_ == 1.0;",
             nullptr,
             nullptr,
             ScalarEffect::Kill};
    t[40] = general("sqrt", "zu_Sqrt(ka_)");
    // 41 has no operation.
    t[42] = constantAndRegister("mul_const_0", "zu_Muls(ka_, kb_)");
    t[43] = constantAndRegister("mul_const_1", "zu_Muls(ka_, kb_)");
    t[44] = constantAndRegister("add_const_0", "ka_ + kb_");
    t[45] = constantAndRegister("add_const_1", "ka_ + kb_");
    t[46] = constantAndRegister("sub_const_0", "ka_ - kb_");
    t[47] = constantAndRegister("sub_const_1", "ka_ - kb_");
    t[48] = general("sin", "sin(ka_)");
    t[49] = general("cos", "cos(ka_)");
    t[50] = {"retain_prev", ScalarOperands::None};  // ps keeps its value
    return t;
}();

constexpr const ScalarOpcodeInfo& scalarOpcodeInfo(uint32_t opcode) {
    return kScalarOpcodes[opcode & 63u];
}

// ---- Export registers (the destination of an ALU instruction with its export bit) ----

inline constexpr uint32_t kExportColor0 = 0;  // 0-3: the pixel shader's colour targets
inline constexpr uint32_t kExportColorCount = 4;
inline constexpr uint32_t kExportInterpolatorCount = 16;  // 0-15: the vertex shader's outputs
inline constexpr uint32_t kFirstMemoryExport = 32;        // memexport32-37
inline constexpr uint32_t kLastMemoryExport = 37;
inline constexpr uint32_t kExportDepth = 61;
inline constexpr uint32_t kExportPosition = 62;
inline constexpr uint32_t kExportMisc = 63;  // point size, edge flag, render target index

constexpr bool isColorExport(uint32_t reg) {
    return reg < kExportColor0 + kExportColorCount;
}
constexpr bool isInterpolatorExport(uint32_t reg) {
    return reg < kExportInterpolatorCount;
}
constexpr bool isMemoryExport(uint32_t reg) {
    return reg >= kFirstMemoryExport && reg <= kLastMemoryExport;
}

}  // namespace zushaders::xenos
