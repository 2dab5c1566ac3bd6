#include "fxgen_shader.h"

#include <algorithm>

#include <fmt/format.h>

namespace fxgen {

namespace {

struct VectorOp {
    const char* name;
    int operands;
    bool dot;  // the result is one value (broadcast)
    uint32_t weight;
};

// In roughly the proportions of compiled game shaders: adds, multiplies, multiply-adds and
// dot products dominate; compares and selects follow; the rest is rare.
constexpr VectorOp kVectorOps[] = {
    {"add", 2, false, 22},  {"mul", 2, false, 17},  {"mad", 3, false, 15},  {"dp3", 2, true, 10},
    {"mov", 2, false, 10},  {"sne", 2, false, 3},   {"seq", 2, false, 3},   {"sge", 2, false, 3},
    {"sgt", 2, false, 2},   {"cndeq", 3, false, 2}, {"cndgt", 3, false, 2}, {"cndge", 3, false, 1},
    {"min", 2, false, 2},   {"max", 2, false, 2},   {"frc", 1, false, 1},   {"floor", 1, false, 1},
    {"trunc", 1, false, 1}, {"dp4", 2, true, 2},    {"dp2add", 3, true, 1}, {"max4", 1, true, 1},
    {"dst", 2, false, 1},
};

struct ScalarOp {
    const char* name;
    int values;  // 1 or 2 values read from operand C; 0 for the constant-and-register forms
    uint32_t weight;
};

constexpr ScalarOp kScalarOps[] = {
    {"rcp", 1, 12},        {"rsq", 1, 10},        {"exp", 1, 5},         {"log", 1, 5},
    {"adds", 2, 10},       {"muls", 2, 10},       {"maxs", 2, 8},        {"mins", 2, 5},
    {"subs", 2, 5},        {"frcs", 1, 3},        {"floors", 1, 2},      {"sqrt", 1, 2},
    {"sin", 1, 1},         {"cos", 1, 1},         {"snes", 1, 3},        {"seqs", 1, 2},
    {"sges", 1, 2},        {"sgts", 1, 2},        {"adds_prev", 1, 2},   {"muls_prev", 1, 2},
    {"mul_const_0", 0, 2}, {"add_const_0", 0, 1}, {"sub_const_0", 0, 1}, {"rcpc", 1, 1},
    {"rsqc", 1, 1},        {"logc", 1, 1},        {"truncs", 1, 1},      {"rcpf", 1, 1},
    {"rsqf", 1, 1},        {"muls_prev2", 1, 1},  {"subs_prev", 1, 1},   {"maxas", 1, 1},
    {"maxasf", 1, 1},
};

template <class Op, size_t N>
const Op& pickOp(Rng& rng, const Op (&ops)[N]) {
    uint32_t total = 0;
    for (const Op& op : ops)
        total += op.weight;
    uint32_t roll = rng.below(total);
    for (const Op& op : ops) {
        if (roll < op.weight)
            return op;
        roll -= op.weight;
    }
    return ops[N - 1];
}

const char* const kLiteralValues[] = {
    "0",           "1",           "0.5",        "2",           "-1",           "0.25",
    "0.298999995", "0.587000012", "0.114",      "3",           "-0.5",         "0.03125",
    "8",           "0.00390625",  "1.44269502", "0.159154937", "6.28318548",   "-3.14159274",
    "255",         "0.0078125",   "16",         "1.5",         "0.0500000007", "4",
};

const char* const kBoolNames[] = {"UseFog",      "UseSkinning",  "UseSpecular", "UseShadow",
                                  "UseLighting", "UseAlphaKill", "UseDetail",   "UseVertexColor"};

const char* const kLoopNames[] = {"LightCount", "SampleCount", "BoneCount", "PassCount"};

}  // namespace

std::string ShaderWriter::uniqueName(const std::string& base) {
    std::string name = base;
    for (int n = 2; std::find(names_.begin(), names_.end(), name) != names_.end(); ++n)
        name = fmt::format("{}{}", base, n);
    names_.push_back(name);
    return name;
}

int ShaderWriter::declareFloat(const std::string& name, int count, const std::string& extra) {
    int reg = nextConstant_;
    nextConstant_ += count;
    std::string line = fmt::format("constant {} float4 c{}", uniqueName(name), reg);
    if (count > 1)
        line += fmt::format(" count={}", count);
    if (!extra.empty())
        line += " " + extra;
    b_.declare(line);
    for (int i = 0; i < count; ++i)
        b_.constants().registers.push_back(reg + i);
    return reg;
}

int ShaderWriter::literal(const std::string& values) {
    int reg = nextLiteral_--;
    b_.declare(fmt::format("literal c{} {}", reg, values));
    b_.constants().registers.push_back(reg);
    return reg;
}

int ShaderWriter::literal() {
    std::string values;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            values += " ";
        values += kLiteralValues[rng_.below(std::size(kLiteralValues))];
    }
    return literal(values);
}

int ShaderWriter::boolConstant() {
    if (!bools_.empty() && (nextBool_ >= 8 || rng_.percent(40)))
        return rng_.pick(bools_);
    int reg = nextBool_++;
    int index = (b_.pixel() ? 128 : 0) + reg;
    if (rng_.percent(60))
        b_.declare(fmt::format("constant {} bool b{}", uniqueName(kBoolNames[reg % 8]), reg));
    else
        b_.setBoolLiteral(index, rng_.percent(50));
    bools_.push_back(index);
    return index;
}

int ShaderWriter::loopConstant(int count, int start, int step) {
    int index = nextLoop_++ % 32;
    if (count > 0) {
        uint32_t value = uint32_t(count) | uint32_t(start) << 8 | (uint32_t(step) & 0xFF) << 16;
        b_.declare(fmt::format("loopconst {} 0x{:X}", index, value));
    } else {
        b_.declare(fmt::format("constant {} int4 i{}", uniqueName(kLoopNames[index % 4]), index));
    }
    return index;
}

uint8_t ShaderWriter::maskBits(const std::string& mask) {
    uint8_t bits = 0;
    for (char c : mask) {
        if (c >= 'w' && c <= 'z')
            bits |= uint8_t(1u << (c == 'w' ? 3 : c - 'x'));
    }
    return bits;
}

int ShaderWriter::maskCount(const std::string& mask) {
    return int(mask.size());
}

std::string ShaderWriter::destination(int reg, const std::string& mask) {
    return mask == "xyzw" ? fmt::format("r{}", reg) : fmt::format("r{}.{}", reg, mask);
}

std::string ShaderWriter::scalarSource(int values) {
    if (!b_.constants().registers.empty() && (rng_.percent(20) || !b_.regs().anyWritten())) {
        std::string text =
            fmt::format("c{}{}", b_.constants().pick(rng_), b_.swizzle(kAllComponents, 1));
        if (values > 1)
            text += b_.swizzle(kAllComponents, 1).substr(1);
        return text;
    }
    return b_.scalarOperand(b_.regs().pickSource(rng_), values);
}

void ShaderWriter::randomAlu(const std::string& extra) {
    const VectorOp& op = pickOp(rng_, kVectorOps);
    std::string a = b_.sourceOperand(20);
    bool constantUsed = a.find('c') != std::string::npos;
    std::string bOperand = op.operands >= 2 ? b_.sourceOperand(constantUsed ? 8 : 35) : "";
    std::string c = op.operands >= 3 ? b_.sourceOperand(25) : "";
    std::string mask = op.dot ? (rng_.percent(85) ? std::string(1, "xyzw"[rng_.below(4)]) : "xyz")
                              : b_.writeMask();
    int dst = b_.regs().pickDestination(rng_);

    std::string vop = op.name == std::string("mov") ? "max" : op.name;
    if (op.name == std::string("mov"))
        bOperand = a;
    std::string fields = fmt::format("vop={}", vop);

    // Pair a scalar operation with two-operand vector work, as the compiler's scheduler does.
    std::string scalarFields = "sop=retain_prev";
    int sdst = -1;
    uint8_t smask = 0;
    if (op.operands <= 2 && rng_.percent(28)) {
        const ScalarOp& sop = kScalarOps[rng_.weighted(
            {12, 10, 5, 5, 10, 10, 8, 5, 5, 3, 2, 2, 1, 1, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1})];
        sdst = b_.regs().pickDestination(rng_);
        int comp = int(rng_.below(4));
        if (sdst == dst) {
            uint8_t vbits = maskBits(mask);
            if (vbits == kAllComponents) {
                sdst = b_.regs().fresh(rng_);
            } else {
                while (vbits & (1u << comp))
                    comp = (comp + 1) % 4;
            }
        }
        if (sdst == dst && maskBits(mask) == kAllComponents)
            sdst = -1;
        if (sdst >= 0) {
            smask = uint8_t(1u << comp);
            std::string sdstText = fmt::format("r{}.{}", sdst, "xyzw"[comp]);
            if (sop.values == 0) {
                int reg = b_.regs().pickSource(rng_);
                scalarFields = fmt::format("sop={} sdst={} sreg={} c=c{}{}", sop.name, sdstText,
                                           b_.scalarOperand(reg, 1), b_.constants().pick(rng_),
                                           b_.swizzle(kAllComponents, 1));
            } else {
                scalarFields = fmt::format("sop={} sdst={} c={}", sop.name, sdstText,
                                           scalarSource(sop.values));
            }
        }
    }
    fields += " " + scalarFields;
    fields += " vdst=" + destination(dst, mask);
    fields += " a=" + a;
    if (!bOperand.empty())
        fields += " b=" + bOperand;
    if (!c.empty())
        fields += " c=" + c;
    if (rng_.percent(4))
        fields += " vsat";
    if (!extra.empty())
        fields += " " + extra;
    b_.alu(fields);
    b_.regs().write(dst, maskBits(mask));
    if (sdst >= 0)
        b_.regs().write(sdst, smask);
}

void ShaderWriter::scalarWithVector(const std::string& scalarFields, const std::string& extra) {
    std::string fields = "vop=max " + scalarFields;
    if (rng_.percent(40)) {
        // Vector half: a move of another value.
        int dst = b_.regs().pickDestination(rng_);
        std::string mask = b_.writeMask();
        std::string a = b_.sourceOperand(20);
        fields += fmt::format(" vdst={} a={} b={}", destination(dst, mask), a, a);
        if (!extra.empty())
            fields += " " + extra;
        b_.alu(fields);
        b_.regs().write(dst, maskBits(mask));
        return;
    }
    if (!extra.empty())
        fields += " " + extra;
    b_.alu(fields);
}

void ShaderWriter::scalarOnly(const std::string& extra) {
    static const char* const kOps[] = {"rcp", "rsq", "exp", "log", "sqrt", "frcs", "sin", "cos"};
    const char* op = kOps[rng_.weighted({10, 8, 4, 4, 2, 2, 1, 1})];
    int dst = b_.regs().pickDestination(rng_);
    int comp = int(rng_.below(4));
    std::string fields =
        fmt::format("vop=max sop={} sdst=r{}.{} c={}", op, dst, "xyzw"[comp], scalarSource(1));
    if (!extra.empty())
        fields += " " + extra;
    b_.alu(fields);
    b_.regs().write(dst, uint8_t(1u << comp));
}

void ShaderWriter::aluRun(int count, const std::string& extra) {
    for (int i = 0; i < count; ++i) {
        if (rng_.percent(10))
            scalarOnly(extra);
        else
            randomAlu(extra);
    }
}

void ShaderWriter::idiom() {
    RegisterFile& regs = b_.regs();
    switch (rng_.weighted({30, 20, 20, 15, 15})) {
        case 0: {  // normalize: dp3, rsq, mul
            int v = regs.pickWithComponents(rng_, 0x7);
            if (v < 0)
                return randomAlu();
            int t = regs.pickDestination(rng_);
            b_.alu(fmt::format("vop=dp3 sop=retain_prev vdst=r{}.x a=r{} b=r{}", t, v, v));
            regs.write(t, 0x1);
            b_.alu(fmt::format("vop=max sop=rsq sdst=r{}.y c=r{}.x", t, t));
            regs.write(t, 0x2);
            int n = regs.pickDestination(rng_);
            b_.alu(fmt::format("vop=mul sop=retain_prev vdst=r{}.xyz a=r{} b=r{}.y", n, v, t));
            regs.write(n, 0x7);
            break;
        }
        case 1: {  // power: log, multiply by the exponent, exp
            int v = regs.pickSource(rng_);
            int t = regs.pickDestination(rng_);
            b_.alu(fmt::format("vop=max sop=log sdst=r{}.x c={}", t, b_.scalarOperand(v, 1)));
            regs.write(t, 0x1);
            b_.alu(fmt::format("vop=mul sop=retain_prev vdst=r{}.x a=r{}.x b=c{}.{}", t, t,
                               b_.constants().pick(rng_), "xyzw"[rng_.below(4)]));
            b_.alu(fmt::format("vop=max sop=exp sdst=r{}.y c=r{}.x", t, t));
            regs.write(t, 0x2);
            break;
        }
        case 2: {  // linear interpolation: d = b - a; a + d * t
            int x = regs.pickSource(rng_);
            int y = regs.pickSource(rng_);
            int d = regs.pickDestination(rng_);
            std::string mask = rng_.percent(60) ? "xyz" : "xyzw";
            b_.alu(fmt::format("vop=add sop=retain_prev vdst={} a={} b=-{}", destination(d, mask),
                               b_.registerOperand(y, false), b_.registerOperand(x, false)));
            regs.write(d, maskBits(mask));
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst={} a=r{} b={} c={}",
                               destination(d, mask), d, b_.sourceOperand(50),
                               b_.registerOperand(x, false)));
            break;
        }
        case 3: {  // luminance with the usual weights
            int v = regs.pickWithComponents(rng_, 0x7);
            if (v < 0)
                return randomAlu();
            int weights = literal("0.298999995 0.587000012 0.114 0");
            int t = regs.pickDestination(rng_);
            char comp = "xyzw"[rng_.below(4)];
            b_.alu(fmt::format("vop=dp3 sop=retain_prev vdst=r{}.{} a=r{} b=c{}", t, comp, v,
                               weights));
            regs.write(t, maskBits(std::string(1, comp)));
            break;
        }
        default: {  // compare and select
            int x = regs.pickSource(rng_);
            int t = regs.pickDestination(rng_);
            std::string mask = b_.writeMask();
            b_.alu(fmt::format("vop={} sop=retain_prev vdst={} a={} b={}",
                               rng_.percent(50) ? "sge" : "sgt", destination(t, mask),
                               b_.registerOperand(x), b_.sourceOperand(60)));
            regs.write(t, maskBits(mask));
            int r = regs.pickDestination(rng_);
            b_.alu(fmt::format("vop={} sop=retain_prev vdst={} a=r{} b={} c={}",
                               rng_.percent(50) ? "cndeq" : "cndgt", destination(r, mask), t,
                               b_.sourceOperand(20), b_.sourceOperand(20)));
            regs.write(r, maskBits(mask));
            break;
        }
    }
}

void ShaderWriter::predicatedSection(const std::function<void()>& predicatedWork) {
    static const char* const kSetp[] = {"setp_gt", "setp_ge", "setp_eq", "setp_ne"};
    std::string yes = rng_.percent(70) ? "pred=1" : "pred=0";
    if (rng_.percent(75)) {
        scalarWithVector(fmt::format("sop={} c={}", kSetp[rng_.below(4)], scalarSource(1)));
    } else {
        static const char* const kPush[] = {"setp_ne_push", "setp_eq_push", "setp_gt_push",
                                            "setp_ge_push"};
        int t = b_.regs().pickDestination(rng_);
        b_.alu(fmt::format("vop={} sop=retain_prev vdst=r{}.x a={} b={}",
                           kPush[rng_.weighted({5, 2, 2, 2})], t, scalarSource(1),
                           b_.sourceOperand(50)));
        b_.regs().write(t, 0x1);
    }
    int n = rng_.between(1, 5);
    for (int i = 0; i < n; ++i) {
        if (predicatedWork && rng_.percent(20))
            predicatedWork();
        else
            randomAlu(yes);
    }
    if (rng_.percent(25)) {
        // The other side: invert the predicate and run the alternative.
        scalarWithVector(fmt::format("sop=setp_inv c={}", scalarSource(1)));
        aluRun(rng_.between(1, 3), yes);
    }
    if (rng_.percent(30)) {
        // A whole clause under the predicate.
        b_.flush();
        aluRun(rng_.between(2, 6));
        b_.flush("pexec", rng_.percent(70) ? "cond=1" : "cond=0");
    }
    if (rng_.percent(20)) {
        static const char* const kEnd[] = {"setp_pop", "setp_clr", "setp_rstr"};
        scalarWithVector(
            fmt::format("sop={} c={}", kEnd[rng_.weighted({6, 2, 2})], scalarSource(1)));
    }
}

void ShaderWriter::boolSection(const std::function<void()>& work, bool withElse) {
    int index = boolConstant();
    b_.flush();
    work();
    b_.flush("cexec", fmt::format("b={} cond=1", index));
    if (withElse) {
        work();
        b_.flush("cexec", fmt::format("b={} cond=0", index));
    }
}

void ShaderWriter::skipSection(const std::function<void()>& work) {
    b_.flush();
    std::string label = b_.newLabel();
    std::string condition =
        rng_.percent(60) ? fmt::format("b={} cond={}", boolConstant(), rng_.percent(50) ? 1 : 0)
                         : fmt::format("pred cond={}", rng_.percent(50) ? 1 : 0);
    if (condition.starts_with("pred")) {
        // The predicate has to mean something before the jump tests it.
        scalarWithVector(fmt::format("sop=setp_gt c={}", scalarSource(1)));
        b_.flush();
    }
    b_.controlFlow("jump", condition, label);
    work();
    b_.flush();
    b_.place(label);
}

void ShaderWriter::ifElseSection(const std::function<void()>& thenWork,
                                 const std::function<void()>& elseWork) {
    b_.flush();
    std::string elseLabel = b_.newLabel();
    std::string endLabel = b_.newLabel();
    b_.controlFlow("jump", fmt::format("b={} cond=0", boolConstant()), elseLabel);
    thenWork();
    b_.flush();
    b_.controlFlow("jump", "uncond", endLabel);
    b_.place(elseLabel);
    elseWork();
    b_.flush();
    b_.place(endLabel);
}

void ShaderWriter::loop(int count, bool runtimeCount, bool predicatedBreak,
                        const std::function<void(int)>& body) {
    int constant = loopConstant(runtimeCount ? 0 : count, 0, 1);
    b_.flush();
    std::string after = b_.newLabel();
    std::string start = b_.newLabel();
    b_.controlFlow("loop", fmt::format("const={}", constant), after);
    b_.place(start);
    body(count);
    if (predicatedBreak)
        scalarWithVector(fmt::format("sop=setp_ge c={}", scalarSource(1)));
    b_.flush();
    b_.controlFlow("endloop",
                   fmt::format("const={}{}", constant, predicatedBreak ? " pbreak cond=1" : ""),
                   start);
    b_.place(after);
}

void ShaderWriter::callSection(const std::function<void()>& work) {
    b_.flush();
    work();
    Subroutine sub{b_.newLabel(), b_.takePending()};
    if (sub.body.empty())
        return;
    b_.controlFlow("call", rng_.percent(60) ? "uncond" : fmt::format("b={} cond=1", boolConstant()),
                   sub.label);
    subroutines_.push_back(std::move(sub));
}

void ShaderWriter::placeSubroutines() {
    for (Subroutine& sub : subroutines_) {
        b_.place(sub.label);
        b_.appendPending(std::move(sub.body));
        b_.flush();
        b_.controlFlow("ret");
    }
    subroutines_.clear();
}

}  // namespace fxgen
