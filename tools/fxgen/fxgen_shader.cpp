#include "fxgen_shader.h"

#include <algorithm>

#include <fmt/format.h>

namespace fxgen {

namespace {

// The opcode tables, one entry per opcode number, so that an opcode cannot be left out: the
// sizes are checked against the microcode's opcode ranges, and an opcode that randomAlu does not
// pick (weight 0) names the section that writes it.
enum class Section : uint8_t {
    Alu,        // randomAlu, by weight
    Predicate,  // predicatedSection
    Kill,       // the pixel shader's kill
    Address,    // addressSection: loads a0 for relative constant reads
    None,       // not an opcode
};

struct VectorOp {
    const char* name;
    int operands;
    bool dot;  // the result is one value (broadcast)
    uint32_t weight;
    Section section = Section::Alu;
};

// In roughly the proportions of compiled game shaders: adds, multiplies, multiply-adds and
// dot products dominate; compares and selects follow; the rest is rare.
constexpr VectorOp kVectorOps[] = {
    {"add", 2, false, 22},
    {"mul", 2, false, 17},
    {"max", 2, false, 12},  // also the plain move, with the same operand twice
    {"min", 2, false, 2},
    {"seq", 2, false, 3},
    {"sgt", 2, false, 2},
    {"sge", 2, false, 3},
    {"sne", 2, false, 3},
    {"frc", 1, false, 1},
    {"trunc", 1, false, 1},
    {"floor", 1, false, 1},
    {"mad", 3, false, 15},
    {"cndeq", 3, false, 2},
    {"cndge", 3, false, 1},
    {"cndgt", 3, false, 2},
    {"dp4", 2, true, 2},
    {"dp3", 2, true, 10},
    {"dp2add", 3, true, 1},
    {"cube", 1, false, 1},
    {"max4", 1, true, 1},
    {"setp_eq_push", 2, false, 0, Section::Predicate},
    {"setp_ne_push", 2, false, 0, Section::Predicate},
    {"setp_gt_push", 2, false, 0, Section::Predicate},
    {"setp_ge_push", 2, false, 0, Section::Predicate},
    {"kill_eq", 2, false, 0, Section::Kill},
    {"kill_gt", 2, false, 0, Section::Kill},
    {"kill_ge", 2, false, 0, Section::Kill},
    {"kill_ne", 2, false, 0, Section::Kill},
    {"dst", 2, false, 1},
    {"maxa", 2, false, 0, Section::Address},
};
static_assert(std::size(kVectorOps) == 30, "one entry per vector opcode 0-29");

struct ScalarOp {
    const char* name;
    int values;  // 1 or 2 values read from operand C; 0 for the constant-and-register forms
    uint32_t weight;
    Section section = Section::Alu;
};

constexpr ScalarOp kScalarOps[] = {
    {"adds", 2, 10},
    {"adds_prev", 1, 2},
    {"muls", 2, 10},
    {"muls_prev", 1, 2},
    {"muls_prev2", 2, 2},
    {"maxs", 2, 8},
    {"mins", 2, 5},
    {"seqs", 1, 2},
    {"sgts", 1, 2},
    {"sges", 1, 2},
    {"snes", 1, 3},
    {"frcs", 1, 3},
    {"truncs", 1, 1},
    {"floors", 1, 2},
    {"exp", 1, 5},
    {"logc", 1, 2},
    {"log", 1, 5},
    {"rcpc", 1, 2},
    {"rcpf", 1, 2},
    {"rcp", 1, 12},
    {"rsqc", 1, 2},
    {"rsqf", 1, 2},
    {"rsq", 1, 10},
    {"maxas", 2, 0, Section::Address},
    {"maxasf", 2, 0, Section::Address},
    {"subs", 2, 5},
    {"subs_prev", 1, 2},
    {"setp_eq", 1, 0, Section::Predicate},
    {"setp_ne", 1, 0, Section::Predicate},
    {"setp_gt", 1, 0, Section::Predicate},
    {"setp_ge", 1, 0, Section::Predicate},
    {"setp_inv", 1, 0, Section::Predicate},
    {"setp_pop", 1, 0, Section::Predicate},
    {"setp_clr", 1, 0, Section::Predicate},
    {"setp_rstr", 1, 0, Section::Predicate},
    {"kills_eq", 1, 0, Section::Kill},
    {"kills_gt", 1, 0, Section::Kill},
    {"kills_ge", 1, 0, Section::Kill},
    {"kills_ne", 1, 0, Section::Kill},
    {"kills_one", 1, 0, Section::Kill},
    {"sqrt", 1, 2},
    {nullptr, 0, 0, Section::None},
    {"mul_const_0", 0, 2},
    {"mul_const_1", 0, 1},
    {"add_const_0", 0, 1},
    {"add_const_1", 0, 1},
    {"sub_const_0", 0, 1},
    {"sub_const_1", 0, 1},
    {"sin", 1, 1},
    {"cos", 1, 1},
    {"retain_prev", 1, 2},  // also the idle scalar half of every instruction
};
static_assert(std::size(kScalarOps) == 51, "one entry per scalar opcode 0-50");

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

// The opcode of `section` at index `which` of the table's entries of that section.
template <class Op, size_t N>
const char* sectionOp(const Op (&ops)[N], Section section, uint32_t which) {
    for (const Op& op : ops)
        if (op.section == section && which-- == 0)
            return op.name;
    return nullptr;
}

template <class Op, size_t N>
uint32_t sectionSize(const Op (&ops)[N], Section section) {
    uint32_t n = 0;
    for (const Op& op : ops)
        n += op.section == section ? 1 : 0;
    return n;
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

    if (op.name == std::string("max") && rng_.percent(80))
        bOperand = a;  // a move
    std::string fields = fmt::format("vop={}", op.name);

    // Pair a scalar operation with two-operand vector work, as the compiler's scheduler does.
    std::string scalarFields = "sop=retain_prev";
    int sdst = -1;
    uint8_t smask = 0;
    if (op.operands <= 2 && rng_.percent(28)) {
        const ScalarOp& sop = pickOp(rng_, kScalarOps);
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
    if (sdst >= 0 && rng_.percent(6))
        fields += " ssat";
    if (fields.find("=c") != std::string::npos && rng_.percent(6))
        fields += " absconst";
    if (!extra.empty())
        fields += " " + extra;
    b_.alu(fields);
    b_.regs().write(dst, maskBits(mask));
    if (sdst >= 0)
        b_.regs().write(sdst, smask);
}

void ShaderWriter::addressSection() {
    // a0 from a register value, rounded (maxa, maxas) or floored (maxasf), then constants read
    // relative to it; inputs at halves tell the rounding forms apart.
    RegisterFile& regs = b_.regs();
    const int base = b_.constants().pick(rng_);
    const uint32_t form = rng_.below(sectionSize(kScalarOps, Section::Address) + 1);
    const int t = regs.pickDestination(rng_);
    const int comp = int(rng_.below(4));
    if (form == 0) {
        const int src = regs.pickSource(rng_);
        b_.alu(fmt::format("vop=maxa sop=retain_prev vdst=r{}.{} a={} b={}", t, "xyzw"[comp],
                           b_.registerOperand(src), b_.sourceOperand(30)));
    } else {
        b_.alu(fmt::format("vop=max sop={} sdst=r{}.{} c={}",
                           sectionOp(kScalarOps, Section::Address, form - 1), t, "xyzw"[comp],
                           scalarSource(2)));
    }
    regs.write(t, uint8_t(1u << comp));
    for (int i = rng_.between(1, 2); i > 0; --i) {
        const int d = regs.pickDestination(rng_);
        b_.alu(fmt::format("vop={} sop=retain_prev vdst=r{} a=c{} b={} rel1 addr=a0",
                           rng_.percent(50) ? "add" : "mul", d, base,
                           b_.registerOperand(regs.pickSource(rng_))));
        regs.write(d, kAllComponents);
    }
}

void ShaderWriter::relativeRegisters() {
    // Inside a loop: an element of the register array at 32 + aL written and read back, and a
    // constant read relative to aL, so aL and a0 give different values.
    RegisterFile& regs = b_.regs();
    const int src = regs.pickSource(rng_);
    b_.alu(fmt::format("vop=add sop=retain_prev vdst=r[32+aL] a={} b=c{} rel1",
                       b_.registerOperand(src), b_.constants().pick(rng_)));
    const int d = regs.pickDestination(rng_);
    b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{} a=r[32+aL] b={} c=r[{}+aL]", d,
                       b_.sourceOperand(40), regs.pickSource(rng_)));
    regs.write(d, kAllComponents);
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
    const ScalarOp* pick = &pickOp(rng_, kScalarOps);
    while (pick->values != 1)
        pick = &pickOp(rng_, kScalarOps);
    const char* op = pick->name;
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
        if (extra.empty() && rng_.percent(3) && !b_.constants().registers.empty())
            addressSection();
        else if (rng_.percent(10))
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

const char* ShaderWriter::killOpcode(bool scalar, uint32_t which) {
    return scalar ? sectionOp(kScalarOps, Section::Kill, which)
                  : sectionOp(kVectorOps, Section::Kill, which);
}

uint32_t ShaderWriter::killOpcodeCount(bool scalar) {
    return scalar ? sectionSize(kScalarOps, Section::Kill) : sectionSize(kVectorOps, Section::Kill);
}

void ShaderWriter::setPredicate(const char* op) {
    // The scalar result goes to a register too, so what the predicate opcode computed is seen.
    const int t = b_.regs().pickDestination(rng_);
    const int comp = int(rng_.below(4));
    b_.alu(fmt::format("vop=max sop={} sdst=r{}.{} c={}", op, t, "xyzw"[comp], scalarSource(1)));
    b_.regs().write(t, uint8_t(1u << comp));
}

void ShaderWriter::predicatedSection(const std::function<void()>& predicatedWork) {
    // The table's predicate opcodes in order: four compares, then invert, pop, clear, restore.
    const uint32_t compares = 4;
    std::string yes = rng_.percent(70) ? "pred=1" : "pred=0";
    if (rng_.percent(50)) {
        setPredicate(sectionOp(kScalarOps, Section::Predicate, rng_.below(compares)));
    } else {
        const char* push = sectionOp(kVectorOps, Section::Predicate,
                                     rng_.below(sectionSize(kVectorOps, Section::Predicate)));
        int t = b_.regs().pickDestination(rng_);
        b_.alu(fmt::format("vop={} sop=retain_prev vdst=r{}.x a={} b={}", push, t,
                           b_.sourceOperand(40), b_.sourceOperand(50)));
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
        setPredicate(sectionOp(kScalarOps, Section::Predicate, compares));
        aluRun(rng_.between(1, 3), yes);
    }
    if (rng_.percent(30)) {
        // A whole clause under the predicate.
        b_.flush();
        aluRun(rng_.between(2, 6));
        b_.flush("pexec", rng_.percent(70) ? "cond=1" : "cond=0");
    }
    if (rng_.percent(50)) {
        const uint32_t ends = sectionSize(kScalarOps, Section::Predicate) - compares - 1;
        setPredicate(sectionOp(kScalarOps, Section::Predicate, compares + 1 + rng_.below(ends)));
        aluRun(rng_.between(1, 2), yes);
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
    if (rng_.percent(50))
        relativeRegisters();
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
