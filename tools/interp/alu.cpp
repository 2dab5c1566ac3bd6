// One ALU instruction on one lane: the sources are read first, then the vector operation (with
// its predicate, kill and address side effects), then the scalar operation, then the writes,
// so both halves see the registers as they were before the instruction.
//
// Every value carries undefined reasons and an error bound (precision.h) alongside.
#include "alu_opcodes.h"
#include "lane.h"
#include "precision.h"
#include "xenos_math.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

namespace zushaders::interp {

namespace {

using precision::ambiguous;
using precision::flushed;
using precision::flushSlack;
using precision::isDenormal;
using precision::nearInteger;
using precision::rounded;
using precision::ulp;

uint16_t undefinedOf(const Tracked4& s) {
    return s[0].undefined | s[1].undefined | s[2].undefined | s[3].undefined;
}

// A float constant, absolute or relative to a0 / aL; literal constants of the container win
// over the host's values, and a relative index outside 0-255 reads zero.
Tracked4 floatConstant(const RunContext& run, const Lane& lane, uint32_t index, bool relative,
                       bool useA0) {
    Tracked4 s;
    int32_t i = static_cast<int32_t>(index);
    uint16_t undefined = 0;
    if (relative) {
        i += useA0 ? lane.a0 : run.aL;
        if (useA0)
            undefined = lane.a0Undefined;
    }
    const Program& p = run.program;
    if (i >= 0 && i < 256) {
        const Float4& c = p.hasFloatLiteral[i] ? p.floatLiteral[i]
                                               : (p.isPixel ? run.draw.pixelConstants[i]
                                                            : run.draw.vertexConstants[i]);
        for (int k = 0; k < 4; ++k)
            s[k].value = c[k];
    }
    for (Tracked& t : s)
        t.undefined = undefined;
    return s;
}

Tracked4 registerValue(const RunContext& run, const Lane& lane, uint32_t reg, bool relative) {
    return lane.r[registerIndex(run, reg, relative)];
}

void applyModifiers(Tracked4& s, bool absolute, bool negate) {
    for (Tracked& t : s) {
        if (absolute)
            t.value = std::fabs(t.value);
        if (negate)
            t.value = -t.value;
    }
}

// The relative flag of operand A, B or C: the first constant operand takes word 1 bit 31, the
// second bit 30.
bool constantRelative(AluWords a, uint32_t operand) {
    switch (operand) {
        case 0:
            return a.firstConstantRelative();
        case 1:
            return a.operandIsRegister(0) ? a.firstConstantRelative() : a.secondConstantRelative();
        default:
            return (a.operandIsRegister(0) && a.operandIsRegister(1)) ? a.firstConstantRelative()
                                                                      : a.secondConstantRelative();
    }
}

// The operand before its swizzle.
Tracked4 operandBase(const RunContext& run, const Lane& lane, AluWords a, uint32_t operand) {
    uint32_t byte = a.operandByte(operand);
    Tracked4 s;
    if (a.operandIsRegister(operand)) {
        s = registerValue(run, lane, byte & 63u, (byte & 0x40u) != 0);
        applyModifiers(s, (byte & 0x80u) != 0, a.negate(operand));
    } else {
        s = floatConstant(run, lane, byte, constantRelative(a, operand), a.addressA0());
        applyModifiers(s, a.absConstants(), a.negate(operand));
    }
    return s;
}

Tracked4 swizzled(const Tracked4& base, uint32_t swizzle) {
    Tracked4 s;
    for (uint32_t i = 0; i < 4; ++i)
        s[i] = base[(i + (swizzle >> (2 * i))) & 3u];
    return s;
}

Tracked4 operand(const RunContext& run, const Lane& lane, AluWords a, uint32_t index) {
    return swizzled(operandBase(run, lane, a, index), a.swizzle(index));
}

// ---------------------------------------------------------------------------------------------
// Operations on single values with their bounds.

// Sums: the inputs' bounds, a rounding, and what a device's flushing of denormal inputs or a
// denormal result moves.
Tracked sum(float v, Tracked a, Tracked b) {
    float e = a.error + b.error + flushSlack(a.value) + flushSlack(b.value);
    uint16_t u = a.undefined | b.undefined;
    // An infinity of open sign against another infinity may cancel or not.
    if ((u & kUndefinedSign) && std::isinf(a.value) && std::isinf(b.value))
        u |= kUndefinedPrecision;
    // At the edge of the range a device that fuses or orders a chain otherwise may overflow
    // where the console does not, or stay finite where it overflows.
    if (std::isfinite(a.value) && std::isfinite(b.value) && !(std::fabs(v) < 0x1p127f))
        u |= kUndefinedPrecision;
    return {v, u, rounded(v, e) + flushSlack(v)};
}

Tracked add(Tracked a, Tracked b) {
    return sum(a.value + b.value, a, b);
}
Tracked sub(Tracked a, Tracked b) {
    return sum(a.value - b.value, a, b);
}

// The console's product; where a perturbed input could cross the zero-or-denormal threshold,
// the bound still covers the product it would then give.
Tracked mul(Tracked a, Tracked b) {
    Tracked r{xenos::mul(a.value, b.value), uint16_t(a.undefined | b.undefined), 0.0f};
    if (a.error + b.error > 0.0f) {
        if (!std::isfinite(r.value)) {
            // An infinite or NaN product stays what it is unless a factor could become zero.
            auto couldVanish = [](Tracked x) {
                return x.error > 0.0f && !(std::fabs(x.value) - x.error >= xenos::kSmallestNormal);
            };
            if (couldVanish(a) || couldVanish(b))
                r.undefined |= kUndefinedPrecision;
            return r;
        }
        // In double, so that the bound itself is not rounded below the true spread.
        double ma = std::fabs(a.value), mb = std::fabs(b.value);
        float e = static_cast<float>((ma + a.error) * (mb + b.error) - ma * mb);
        if (!std::isfinite(e))
            r.undefined |= kUndefinedPrecision;
        r.error = rounded(r.value, std::isfinite(e) ? e : 0.0f);
    }
    // A denormal product may be flushed to zero.
    r.error += flushSlack(r.value);
    return r;
}

// Picks a where `keepA`; an ambiguous choice widens the bound by the distance of the two. A
// choice that a device's flushing of denormal operands would turn the other way picks another
// denormal (or zero), so it is undefined by precision; so is a choice between different values
// where a sign is open.
Tracked choose(bool keepA, bool keepAFlushed, Tracked a, Tracked b) {
    Tracked r = keepA ? a : b;
    r.undefined = a.undefined | b.undefined;
    const bool differ = std::bit_cast<uint32_t>(a.value) != std::bit_cast<uint32_t>(b.value);
    if ((r.undefined & kUndefinedSign) && differ)
        r.undefined |= kUndefinedPrecision;
    if (ambiguous(a.value, b.value, a.error, b.error))
        r.error = std::fmax(a.error, b.error) + std::fabs(a.value - b.value);
    else if (keepA != keepAFlushed && differ)
        r.undefined |= kUndefinedPrecision;
    return r;
}

Tracked max(Tracked a, Tracked b) {
    return choose(xenos::ge(a.value, b.value), xenos::ge(flushed(a.value), flushed(b.value)), a, b);
}
Tracked min(Tracked a, Tracked b) {
    return choose(a.value < b.value, flushed(a.value) < flushed(b.value), a, b);
}

// The comparisons of the predicate and kill opcodes: ==, !=, >, >= in the console's forms.
enum class Cmp { Eq, Ne, Gt, Ge };

bool compareValues(Cmp c, float l, float r) {
    switch (c) {
        case Cmp::Eq:
            return l == r;
        case Cmp::Ne:
            return xenos::ne(l, r);
        case Cmp::Gt:
            return l > r;
        case Cmp::Ge:
            return xenos::ge(l, r);
    }
    return false;
}

// A comparison outcome; `u` collects the reasons, including an outcome the bounds could flip.
bool compare(Cmp c, Tracked l, Tracked r, uint16_t& u) {
    u |= l.undefined | r.undefined;
    if (u & kUndefinedSign)
        u |= kUndefinedPrecision;  // the outcome may hang on the open sign
    bool result = compareValues(c, l.value, r.value);
    if (ambiguous(l.value, r.value, l.error, r.error))
        u |= kUndefinedPrecision;
    else if ((isDenormal(l.value) || isDenormal(r.value)) &&
             compareValues(c, flushed(l.value), flushed(r.value)) != result)
        u |= kUndefinedPrecision;
    return result;
}

Tracked flag(bool value, uint16_t u) {
    return {value ? 1.0f : 0.0f, u, 0.0f};
}

// floor, trunc and frac: an approximate input near an integer may land on either side.
Tracked integerPart(float v, Tracked a) {
    Tracked r{v, a.undefined, 0.0f};
    if (nearInteger(a.value, a.error) || (isDenormal(a.value) && a.value < 0.0f))
        r.undefined |= kUndefinedPrecision;
    return r;
}

Tracked frac(Tracked a) {
    Tracked r = integerPart(xenos::frac(a.value), a);
    r.error = rounded(r.value, a.error);
    return r;
}

// Converts a float clamped to -256..255 to the address register; NaN has no defined result.
int32_t addressValue(Tracked a, AddressRounding rounding, uint16_t& undefined) {
    undefined |= a.undefined;
    if (std::isnan(a.value)) {
        undefined |= kUndefinedConversion;
        return 0;
    }
    float c = a.value < -256.0f ? -256.0f : (a.value > 255.0f ? 255.0f : a.value);
    const bool nearest = rounding == AddressRounding::Nearest;
    float adjusted = nearest ? c + 0.5f : c;
    if (nearInteger(adjusted, a.error) || (!nearest && isDenormal(a.value) && a.value < 0.0f))
        undefined |= kUndefinedPrecision;
    return static_cast<int32_t>(std::floor(adjusted));
}

// Transcendental and division results: Vulkan's allowance for the operation plus the input's
// bound carried through the derivative (|slope| times the input's error).
Tracked approximate(float v, Tracked a, float ulps, float absolute, float slope) {
    Tracked r{v, a.undefined, 0.0f};
    if (!std::isfinite(v))
        return r;
    float e = ulps * ulp(v) + absolute;
    if (a.error > 0.0f) {
        float carried = std::fabs(slope) * a.error;
        if (!std::isfinite(carried))
            r.undefined |= kUndefinedPrecision;
        else
            e += carried;
    }
    r.error = e;
    return r;
}

// log, rcp, rsq and sqrt of a denormal read as zero give another result altogether.
Tracked nearPole(Tracked r, Tracked a) {
    if (isDenormal(a.value))
        r.undefined |= kUndefinedPrecision;
    return r;
}

Tracked exp(Tracked a) {
    float v = xenos::exp(a.value);
    if (a.value == 0.0f && a.error == 0.0f)
        return {v, a.undefined, 0.0f};
    return approximate(v, a, precision::exp2Ulps(a.value), 0.0f, v * std::numbers::ln2_v<float>);
}

Tracked logOf(Tracked a, bool clamped) {
    float v = clamped ? xenos::logClamped(a.value) : xenos::log(a.value);
    Tracked in = a;
    if (a.error > 0.0f && std::fabs(a.value) <= a.error)
        in.undefined |= kUndefinedPrecision;  // might fall below 0 (NaN) or reach 0 (infinity)
    if (a.value == 1.0f && a.error == 0.0f)
        return {v, in.undefined, 0.0f};
    bool nearOne = a.value >= 0.5f && a.value <= 2.0f;
    return approximate(v, in, nearOne ? 0.0f : precision::kLog2Ulps,
                       nearOne ? precision::kLog2AbsoluteNearOne : 0.0f,
                       1.0f / (a.value * std::numbers::ln2_v<float>));
}

// An infinite reciprocal as the form wants it.
float withInfinityRule(float v, InfinityRule rule) {
    switch (rule) {
        case InfinityRule::ClampToMax:
            return xenos::clampInf(v, xenos::kFltMax);
        case InfinityRule::FlushToZero:
            return xenos::flushInf(v);
        case InfinityRule::Ieee:
            break;
    }
    return v;
}

// 1 / a, exact at 1; the clamping and flushing forms replace infinities.
Tracked rcpOf(Tracked a, InfinityRule rule) {
    float v = withInfinityRule(xenos::rcp(a.value), rule);
    if (a.error > 0.0f && std::fabs(a.value) <= a.error)
        return {v, uint16_t(a.undefined | kUndefinedPrecision), 0.0f};
    // Exact at 1, and at zero the infinity (or its replacement) is exact too.
    if ((a.value == 1.0f || a.value == 0.0f) && a.error == 0.0f)
        return {v, a.undefined, 0.0f};
    return approximate(v, a, precision::kDivideUlps, 0.0f, v * v);
}

Tracked rsqOf(Tracked a, InfinityRule rule) {
    float v = withInfinityRule(xenos::rsq(a.value), rule);
    if (a.error > 0.0f && std::fabs(a.value) <= a.error)
        return {v, uint16_t(a.undefined | kUndefinedPrecision), 0.0f};
    if ((a.value == 1.0f || a.value == 0.0f) && a.error == 0.0f)
        return {v, a.undefined, 0.0f};
    return approximate(v, a, precision::kRsqrtUlps, 0.0f, 0.5f * v / a.value);
}

Tracked sqrtOf(Tracked a) {
    float v = xenos::sqrt(a.value);
    if (a.error > 0.0f && std::fabs(a.value) <= a.error)
        return {v, uint16_t(a.undefined | kUndefinedPrecision), 0.0f};
    return approximate(v, a, precision::kSqrtUlps, 0.0f, v > 0.0f ? 0.5f / v : 0.0f);
}

Tracked log(Tracked a, bool clamped) {
    return nearPole(logOf(a, clamped), a);
}
// At a zero the result's sign is the zero's, which a device need not keep; the flushing form
// gives a zero, whose sign the comparison already leaves open.
Tracked signOpenAtZero(Tracked r, Tracked a, InfinityRule rule) {
    if (a.value == 0.0f && rule != InfinityRule::FlushToZero)
        r.undefined |= kUndefinedSign;
    return r;
}
Tracked rcp(Tracked a, InfinityRule rule) {
    return signOpenAtZero(nearPole(rcpOf(a, rule), a), a, rule);
}
Tracked rsq(Tracked a, InfinityRule rule) {
    return signOpenAtZero(nearPole(rsqOf(a, rule), a), a, rule);
}
Tracked sqrt(Tracked a) {
    return nearPole(sqrtOf(a), a);
}

// sin and cos are bounded only on [-pi, pi].
Tracked sinCos(Tracked a, bool cosine) {
    float v = cosine ? std::cos(a.value) : std::sin(a.value);
    Tracked r = approximate(v, a, 0.0f, precision::kSinCosAbsolute, 1.0f);
    if (!(std::fabs(a.value) + a.error <= std::numbers::pi_v<float>)&&!std::isnan(a.value))
        r.undefined |= kUndefinedPrecision;
    return r;
}

void splat(Tracked4& r, Tracked s) {
    for (Tracked& c : r)
        c = s;
}

// The cube instruction on (z, -, x, y): the major axis picks the face, ties go to z, then y.
void cube(const Tracked4& s, Tracked4& r) {
    Tracked x = s[2], y = s[3], z = s[0];
    Tracked ax{std::fabs(x.value), x.undefined, x.error},
        ay{std::fabs(y.value), y.undefined, y.error}, az{std::fabs(z.value), z.undefined, z.error};
    uint16_t u = x.undefined | y.undefined | z.undefined;
    auto neg = [](Tracked v) { return Tracked{-v.value, v.undefined, v.error}; };
    auto sign = [&](Tracked axis, Tracked v, bool flipWhenNegative) {
        if (ambiguous(axis.value, 0.0f, axis.error, 0.0f))
            u |= kUndefinedPrecision;
        bool negative = axis.value < 0;
        return negative == flipWhenNegative ? neg(v) : v;
    };
    Tracked out[4];
    uint16_t cmp = 0;
    bool zMajor = compare(Cmp::Ge, az, ax, cmp) && compare(Cmp::Ge, az, ay, cmp);
    bool yMajor = !zMajor && compare(Cmp::Ge, ay, ax, cmp);
    if (zMajor) {
        out[0] = neg(y);
        out[1] = sign(z, x, true);
        out[2] = z;
        out[3] = {z.value < 0 ? 5.0f : 4.0f, 0, 0.0f};
    } else if (yMajor) {
        out[0] = sign(y, z, true);
        out[1] = x;
        out[2] = y;
        out[3] = {y.value < 0 ? 3.0f : 2.0f, 0, 0.0f};
    } else {
        out[0] = neg(y);
        out[1] = sign(x, z, false);
        out[2] = x;
        out[3] = {x.value < 0 ? 1.0f : 0.0f, 0, 0.0f};
    }
    out[2].value *= 2.0f;
    out[2].error *= 2.0f;
    for (int i = 0; i < 4; ++i) {
        r[i] = out[i];
        r[i].undefined = u | (cmp & kUndefinedPrecision);
    }
}

Tracked max4(const Tracked4& s) {
    Tracked a[4] = {s[0], s[1], s[2], s[3]};
    uint16_t u = 0;
    Tracked zw = compare(Cmp::Ge, a[2], a[3], u) ? a[2] : a[3];
    bool y = compare(Cmp::Ge, a[1], a[2], u) && compare(Cmp::Ge, a[1], a[3], u);
    Tracked yzw = y ? a[1] : zw;
    bool x = compare(Cmp::Ge, a[0], a[1], u) && compare(Cmp::Ge, a[0], a[2], u) &&
             compare(Cmp::Ge, a[0], a[3], u);
    Tracked r = x ? a[0] : yzw;
    r.undefined = u | undefinedOf(s);
    return r;
}

Tracked dot(const Tracked4& a, const Tracked4& b, int n) {
    Tracked sum = mul(a[0], b[0]);
    for (int i = 1; i < n; ++i)
        sum = add(sum, mul(a[i], b[i]));
    return sum;
}
// ---------------------------------------------------------------------------------------------
// The vector operation.

using Componentwise = Tracked (*)(Tracked, Tracked, Tracked);

// seq, sgt, sge, sne: 1 where a compares with b, else 0.
template <Cmp kCmp>
Tracked setIf(Tracked a, Tracked b, Tracked) {
    uint16_t u = 0;
    bool v = compare(kCmp, a, b, u);
    return flag(v, u);
}

// cndeq, cndge, cndgt: b where a compares with zero, else c.
template <Cmp kCmp>
Tracked selectIf(Tracked a, Tracked b, Tracked c) {
    uint16_t u = 0;
    bool keep = compare(kCmp, a, Tracked{}, u);
    Tracked v = keep ? b : c;
    v.undefined |= u;
    return v;
}

// The operations that work on each component alone; null for the others.
Componentwise componentwise(VectorOp op) {
    switch (op) {
        case VectorOp::Add:
            return [](Tracked a, Tracked b, Tracked) { return add(a, b); };
        case VectorOp::Mul:
            return [](Tracked a, Tracked b, Tracked) { return mul(a, b); };
        case VectorOp::Max:
            return [](Tracked a, Tracked b, Tracked) { return max(a, b); };
        case VectorOp::Min:
            return [](Tracked a, Tracked b, Tracked) { return min(a, b); };
        case VectorOp::SetEq:
            return setIf<Cmp::Eq>;
        case VectorOp::SetGt:
            return setIf<Cmp::Gt>;
        case VectorOp::SetGe:
            return setIf<Cmp::Ge>;
        case VectorOp::SetNe:
            return setIf<Cmp::Ne>;
        case VectorOp::Frac:
            return [](Tracked a, Tracked, Tracked) { return frac(a); };
        case VectorOp::Trunc:
            return [](Tracked a, Tracked, Tracked) { return integerPart(std::trunc(a.value), a); };
        case VectorOp::Floor:
            return [](Tracked a, Tracked, Tracked) { return integerPart(std::floor(a.value), a); };
        case VectorOp::Mad:
            return [](Tracked a, Tracked b, Tracked c) { return add(mul(a, b), c); };
        case VectorOp::CndEq:
            return selectIf<Cmp::Eq>;
        case VectorOp::CndGe:
            return selectIf<Cmp::Ge>;
        case VectorOp::CndGt:
            return selectIf<Cmp::Gt>;
        default:
            return nullptr;
    }
}

// setp_*_push: the predicate from a.w == 0 and b.w compared with zero; x becomes 0 where a.x == 0
// and b.x compares, else a.x + 1.
void predicateSetPush(Lane& lane, Cmp cmp, const Tracked4& a, const Tracked4& b, Tracked4& r) {
    uint16_t pu = 0;
    bool kp = compare(Cmp::Eq, a[3], Tracked{}, pu);
    kp = compare(cmp, b[3], Tracked{}, pu) && kp;
    uint16_t xu = 0;
    bool zero = compare(Cmp::Eq, a[0], Tracked{}, xu);
    zero = compare(cmp, b[0], Tracked{}, xu) && zero;
    Tracked x = zero ? Tracked{0.0f, 0, 0.0f} : add(a[0], Tracked{1.0f, 0, 0.0f});
    x.undefined |= xu;
    splat(r, x);
    lane.p0 = kp;
    lane.p0Undefined = pu | lane.taint;
}

// A kill decided on this lane: only pixel shaders are killed.
void killLane(const RunContext& run, Lane& lane, bool kill, uint16_t undefined) {
    if (!run.program.isPixel)
        return;
    lane.killed = lane.killed || kill;
    if (kill || undefined != 0)
        lane.killedUndefined |= undefined | lane.taint;
}

// kill_*: where any component of a compares with b's.
void killIf(const RunContext& run, Lane& lane, Cmp cmp, const Tracked4& a, const Tracked4& b,
            Tracked4& r) {
    bool kill = false;
    uint16_t u = 0;
    for (uint32_t i = 0; i < 4; ++i)
        kill = compare(cmp, a[i], b[i], u) || kill;
    splat(r, flag(kill, u));
    killLane(run, lane, kill, u);
}

void distance(const Tracked4& a, const Tracked4& b, Tracked4& r) {
    r[0] = {1.0f, 0, 0.0f};
    r[1] = mul(a[1], b[1]);
    r[2] = a[2];
    r[3] = b[3];
}

// maxa: a0 from a.w, rounded, and the componentwise max.
void maxAddress(Lane& lane, const Tracked4& a, const Tracked4& b, Tracked4& r) {
    uint16_t undefined = 0;
    int32_t ka = addressValue(a[3], AddressRounding::Nearest, undefined);
    for (uint32_t i = 0; i < 4; ++i)
        r[i] = max(a[i], b[i]);
    lane.a0 = ka;
    lane.a0Undefined = undefined;
}

// `s` holds operands A, B, C after their swizzles.
void vectorOperation(const RunContext& run, Lane& lane, VectorOp op, const Tracked4 s[3],
                     Tracked4& r) {
    const Tracked4 &a = s[0], &b = s[1], &c = s[2];
    if (const Componentwise f = componentwise(op)) {
        for (uint32_t i = 0; i < 4; ++i)
            r[i] = f(a[i], b[i], c[i]);
        return;
    }
    switch (op) {
        case VectorOp::Dot4:
            return splat(r, dot(a, b, 4));
        case VectorOp::Dot3:
            return splat(r, dot(a, b, 3));
        case VectorOp::Dot2Add:
            return splat(r, add(dot(a, b, 2), c[0]));
        case VectorOp::Cube:
            return cube(a, r);
        case VectorOp::Max4:
            return splat(r, max4(a));
        case VectorOp::PredSetEqPush:
            return predicateSetPush(lane, Cmp::Eq, a, b, r);
        case VectorOp::PredSetNePush:
            return predicateSetPush(lane, Cmp::Ne, a, b, r);
        case VectorOp::PredSetGtPush:
            return predicateSetPush(lane, Cmp::Gt, a, b, r);
        case VectorOp::PredSetGePush:
            return predicateSetPush(lane, Cmp::Ge, a, b, r);
        case VectorOp::KillEq:
            return killIf(run, lane, Cmp::Eq, a, b, r);
        case VectorOp::KillGt:
            return killIf(run, lane, Cmp::Gt, a, b, r);
        case VectorOp::KillGe:
            return killIf(run, lane, Cmp::Ge, a, b, r);
        case VectorOp::KillNe:
            return killIf(run, lane, Cmp::Ne, a, b, r);
        case VectorOp::Dst:
            return distance(a, b, r);
        case VectorOp::MaxA:
            return maxAddress(lane, a, b, r);
        default:
            return splat(r, Tracked{});
    }
}

// ---------------------------------------------------------------------------------------------
// The scalar operation.

// The two values the scalar operation reads: a from operand C's w swizzle, b from its x.
void scalarOperands(const RunContext& run, const Lane& lane, AluWords w, ScalarOperands reads,
                    Tracked& a, Tracked& b) {
    uint32_t swizzle = w.swizzle(2);
    uint32_t compA = ((swizzle >> 6) + 3u) & 3u;  // component w of operand C's swizzle
    uint32_t compB = swizzle & 3u;                // component x
    if (reads == ScalarOperands::ConstantAndRegister) {
        Tracked4 c =
            floatConstant(run, lane, w.operandByte(2), constantRelative(w, 2), w.addressA0());
        Tracked4 r = registerValue(run, lane, w.scalarConstRegister(), false);
        applyModifiers(c, w.absConstants(), w.negate(2));
        applyModifiers(r, w.absConstants(), w.negate(2));
        a = c[compA];
        b = r[compB];
        return;
    }
    Tracked4 base = operandBase(run, lane, w, 2);
    a = base[compA];
    b = base[compB];
}

// muls_prev2: -max where the previous result or b is not a usable factor.
Tracked mulPrevious2(Tracked a, Tracked b, Tracked prev) {
    uint16_t u = a.undefined | b.undefined | prev.undefined;
    // A positive denormal b is unusable once a device flushes it.
    if (ambiguous(b.value, 0.0f, b.error, 0.0f) ||
        ambiguous(prev.value, -xenos::kFltMax, prev.error, 0.0f) ||
        (isDenormal(b.value) && b.value > 0.0f))
        u |= kUndefinedPrecision;
    float v = xenos::mulPrev2(a.value, b.value, prev.value);
    Tracked result = v == -xenos::kFltMax ? Tracked{v, u, 0.0f} : mul(a, prev);
    result.undefined |= u;
    return result;
}

// The results of two values and the previous result.
std::optional<Tracked> binaryScalar(ScalarOp op, Tracked a, Tracked b, Tracked prev) {
    switch (op) {
        case ScalarOp::Adds:
        case ScalarOp::AddConst0:
        case ScalarOp::AddConst1:
            return add(a, b);
        case ScalarOp::AddsPrev:
            return add(a, prev);
        case ScalarOp::Muls:
        case ScalarOp::MulConst0:
        case ScalarOp::MulConst1:
            return mul(a, b);
        case ScalarOp::MulsPrev:
            return mul(a, prev);
        case ScalarOp::MulsPrev2:
            return mulPrevious2(a, b, prev);
        case ScalarOp::Maxs:
            return max(a, b);
        case ScalarOp::Mins:
            return min(a, b);
        case ScalarOp::Subs:
        case ScalarOp::SubConst0:
        case ScalarOp::SubConst1:
            return sub(a, b);
        case ScalarOp::SubsPrev:
            return sub(a, prev);
        default:
            return std::nullopt;
    }
}

// The results of a alone.
std::optional<Tracked> unaryScalar(ScalarOp op, Tracked a) {
    switch (op) {
        case ScalarOp::Seqs:
            return setIf<Cmp::Eq>(a, Tracked{}, Tracked{});
        case ScalarOp::Sgts:
            return setIf<Cmp::Gt>(a, Tracked{}, Tracked{});
        case ScalarOp::Sges:
            return setIf<Cmp::Ge>(a, Tracked{}, Tracked{});
        case ScalarOp::Snes:
            return setIf<Cmp::Ne>(a, Tracked{}, Tracked{});
        case ScalarOp::Fracs:
            return frac(a);
        case ScalarOp::Truncs:
            return integerPart(std::trunc(a.value), a);
        case ScalarOp::Floors:
            return integerPart(std::floor(a.value), a);
        case ScalarOp::Exp:
            return exp(a);
        case ScalarOp::LogClamped:
            return log(a, true);
        case ScalarOp::Log:
            return log(a, false);
        case ScalarOp::RcpClamped:
            return rcp(a, InfinityRule::ClampToMax);
        case ScalarOp::RcpFlushed:
            return rcp(a, InfinityRule::FlushToZero);
        case ScalarOp::Rcp:
            return rcp(a, InfinityRule::Ieee);
        case ScalarOp::RsqClamped:
            return rsq(a, InfinityRule::ClampToMax);
        case ScalarOp::RsqFlushed:
            return rsq(a, InfinityRule::FlushToZero);
        case ScalarOp::Rsq:
            return rsq(a, InfinityRule::Ieee);
        case ScalarOp::Sqrt:
            return sqrt(a);
        case ScalarOp::Sin:
            return sinCos(a, false);
        case ScalarOp::Cos:
            return sinCos(a, true);
        default:
            return std::nullopt;
    }
}

void setPredicate(Lane& lane, bool value, uint16_t undefined) {
    lane.p0 = value;
    lane.p0Undefined = undefined | lane.taint;
}

// The predicate from comparing `value` with zero.
bool predicateFrom(Lane& lane, Cmp cmp, Tracked value) {
    uint16_t u = 0;
    bool p = compare(cmp, value, Tracked{}, u);
    setPredicate(lane, p, u);
    return p;
}

// setp_inv: the predicate where a == 1; the result 0 there, 1 where a == 0, else a.
Tracked predicateInvert(Lane& lane, Tracked a) {
    bool p = predicateFrom(lane, Cmp::Eq, Tracked{a.value - 1.0f, a.undefined, a.error});
    uint16_t u = 0;
    bool zero = compare(Cmp::Eq, a, Tracked{}, u);
    Tracked result = p ? Tracked{0.0f, 0, 0.0f} : (zero ? Tracked{1.0f, 0, 0.0f} : a);
    result.undefined |= lane.p0Undefined | u;
    return result;
}

// setp_pop: a - 1, and the predicate (with a result of 0) where that is at most 0.
Tracked predicatePop(Lane& lane, Tracked a) {
    Tracked t = sub(a, Tracked{1.0f, 0, 0.0f});
    uint16_t u = 0;
    bool p = !compare(Cmp::Gt, t, Tracked{}, u) && !std::isnan(t.value);  // t <= 0
    setPredicate(lane, p, u);
    Tracked result = p ? Tracked{0.0f, u, 0.0f} : t;
    result.undefined |= u;
    return result;
}

// The predicate-setting operations; the result is what ps becomes.
Tracked predicateScalar(ScalarOp op, Lane& lane, Tracked a) {
    static constexpr Cmp kSetCompare[] = {Cmp::Eq, Cmp::Ne, Cmp::Gt, Cmp::Ge};
    switch (op) {
        case ScalarOp::PredSetEq:
        case ScalarOp::PredSetNe:
        case ScalarOp::PredSetGt:
        case ScalarOp::PredSetGe: {
            const auto index =
                static_cast<uint32_t>(op) - static_cast<uint32_t>(ScalarOp::PredSetEq);
            bool p = predicateFrom(lane, kSetCompare[index], a);
            return {p ? 0.0f : 1.0f, lane.p0Undefined, 0.0f};
        }
        case ScalarOp::PredSetInv:
            return predicateInvert(lane, a);
        case ScalarOp::PredSetPop:
            return predicatePop(lane, a);
        case ScalarOp::PredSetClear:
            setPredicate(lane, false, 0);
            return {xenos::kFltMax, 0, 0.0f};
        default: {  // setp_rstr
            bool p = predicateFrom(lane, Cmp::Eq, a);
            Tracked result = p ? Tracked{0.0f, lane.p0Undefined, 0.0f} : a;
            result.undefined |= lane.p0Undefined;
            return result;
        }
    }
}

// kills_*: the flag of the kill, which pixel shaders take.
Tracked killScalar(const RunContext& run, Lane& lane, ScalarOp op, Tracked a) {
    uint16_t u = 0;
    bool k = false;
    switch (op) {
        case ScalarOp::KillsEq:
            k = compare(Cmp::Eq, a, Tracked{}, u);
            break;
        case ScalarOp::KillsGt:
            k = compare(Cmp::Gt, a, Tracked{}, u);
            break;
        case ScalarOp::KillsGe:
            k = compare(Cmp::Ge, a, Tracked{}, u);
            break;
        case ScalarOp::KillsNe:
            k = compare(Cmp::Ne, a, Tracked{}, u);
            break;
        default:  // kills_one
            k = compare(Cmp::Eq, a, Tracked{1.0f, 0, 0.0f}, u);
            break;
    }
    killLane(run, lane, k, u);
    return flag(k, u);
}

// maxas, maxasf: a0 from a, rounded or floored, and max(a, b).
Tracked maxAddressScalar(Lane& lane, ScalarOp op, Tracked a, Tracked b) {
    uint16_t undefined = 0;
    const AddressRounding rounding =
        op == ScalarOp::MaxAs ? AddressRounding::Nearest : AddressRounding::Floor;
    int32_t ka = addressValue(a, rounding, undefined);
    Tracked result = max(a, b);
    lane.a0 = ka;
    lane.a0Undefined = undefined;
    return result;
}

Tracked scalarResult(const RunContext& run, Lane& lane, ScalarOp op, Tracked a, Tracked b) {
    if (std::optional<Tracked> r = binaryScalar(op, a, b, lane.ps))
        return *r;
    if (std::optional<Tracked> r = unaryScalar(op, a))
        return *r;
    switch (op) {
        case ScalarOp::MaxAs:
        case ScalarOp::MaxAsFloor:
            return maxAddressScalar(lane, op, a, b);
        case ScalarOp::KillsEq:
        case ScalarOp::KillsGt:
        case ScalarOp::KillsGe:
        case ScalarOp::KillsNe:
        case ScalarOp::KillsOne:
            return killScalar(run, lane, op, a);
        default:
            return predicateScalar(op, lane, a);
    }
}

// Updates ps (and p0, a0, the kill flag) in the lane.
void scalarOperation(const RunContext& run, Lane& lane, AluWords w) {
    const auto op = static_cast<ScalarOp>(w.scalarOpcode());
    const ScalarOperands reads = scalarOpInfo(op).operands;
    if (reads == ScalarOperands::Unused)
        return;
    Tracked a, b;
    if (reads != ScalarOperands::None)
        scalarOperands(run, lane, w, reads, a, b);
    lane.ps = scalarResult(run, lane, op, a, b);
}

// ---------------------------------------------------------------------------------------------

// Saturation with an approximate input near 0 or 1 keeps the bound (the clamp is continuous).
Tracked saturate(Tracked s) {
    return {xenos::saturate(s.value), s.undefined, s.error};
}

// ---------------------------------------------------------------------------------------------
// Coverage: the features that flow into each result.

// A constant operand's modifier and addressing in `own`; what decided a0 flows into a constant
// read relative to it.
Features constantFeatures(const Lane& lane, AluWords a, uint32_t operand, Features& own) {
    using namespace feature;
    Features f;
    if (a.absConstants())
        own.set(kAbsoluteConstants);
    if (constantRelative(a, operand)) {
        own.set(a.addressA0() ? kRelativeConstantA0 : kRelativeConstantAL);
        if (a.addressA0())
            f |= lane.a0F;
    }
    return f;
}

// What flows into an operand from the components `used` (after the swizzle) reads, and the
// operand's own modifiers and addressing in `own`.
Features operandFeatures(const RunContext& run, const Lane& lane, AluWords a, uint32_t operand,
                         uint32_t used, Features& own) {
    using namespace feature;
    Features f;
    const uint32_t byte = a.operandByte(operand);
    const uint32_t swizzle = a.swizzle(operand);
    if (swizzle != 0)
        own.set(kSwizzle);
    if (a.negate(operand))
        own.set(kNegate);
    if (a.operandIsRegister(operand)) {
        const bool relative = (byte & 0x40u) != 0;
        if (relative)
            own.set(kRelativeRegister);
        if (byte & 0x80u)
            own.set(kAbsolute);
        const uint32_t r = registerIndex(run, byte & 63u, relative);
        for (uint32_t i = 0; i < 4; ++i)
            if ((used >> i) & 1u)
                f |= lane.rf[r][(i + (swizzle >> (2 * i))) & 3u];
        return f;
    }
    return constantFeatures(lane, a, operand, own);
}

// What flows into ps from the scalar operation's operands, with its own features in `own`.
Features scalarOperandFeatures(const RunContext& run, const Lane& lane, AluWords w, ScalarOp op,
                               Features& own) {
    using namespace feature;
    own.set(kScalarOpcode + static_cast<uint32_t>(op));
    if (w.scalarSaturate())
        own.set(kScalarSaturate);
    const ScalarOperands reads = scalarOpInfo(op).operands;
    Features f;
    if (reads == ScalarOperands::None)
        return f;
    if (reads == ScalarOperands::ConstantAndRegister) {
        if (w.negate(2))
            own.set(kNegate);
        return constantFeatures(lane, w, 2, own) |
               lane.rf[w.scalarConstRegister()][w.swizzle(2) & 3u];
    }
    // Operand C's source components w (the first value) and x (the second).
    f |= operandFeatures(run, lane, w, 2, 0x9u, own);
    if (op == ScalarOp::AddsPrev || op == ScalarOp::MulsPrev || op == ScalarOp::MulsPrev2 ||
        op == ScalarOp::SubsPrev)
        f |= lane.psF;
    return f;
}

// The vector operation's features: what flows into its result; its own in `own`.
Features vectorFeatures(const RunContext& run, const Lane& lane, AluWords w, uint32_t writes,
                        Features& own) {
    using namespace feature;
    const auto op = static_cast<VectorOp>(w.vectorOpcode());
    Features f;
    for (uint32_t i = 0; i < vectorOpInfo(op).operands; ++i)
        f |= operandFeatures(run, lane, w, i, 0xFu, own);
    own.set(kVectorOpcode + w.vectorOpcode());
    if (w.vectorSaturate())
        own.set(kVectorSaturate);
    if (writes != 0 && w.vectorDestRelative() && !w.isExport())
        own.set(kRelativeDestination);
    return f | own | lane.flowF;
}

bool setsPredicate(VectorOp op) {
    return op >= VectorOp::PredSetEqPush && op <= VectorOp::PredSetGePush;
}
bool kills(VectorOp op) {
    return op >= VectorOp::KillEq && op <= VectorOp::KillNe;
}
bool setsPredicate(ScalarOp op) {
    return op >= ScalarOp::PredSetEq && op <= ScalarOp::PredSetRestore;
}
bool kills(ScalarOp op) {
    return op >= ScalarOp::KillsEq && op <= ScalarOp::KillsOne;
}

// The features `f` of an operation reach the predicate, the kill outcome or a0 it sets.
template <typename Op>
void sideEffectFeatures(const RunContext& run, Lane& lane, Op op, bool setsAddress,
                        const Features& f) {
    if (setsPredicate(op))
        lane.p0F = f;
    else if (kills(op) && run.program.isPixel)
        lane.killF |= f;
    else if (setsAddress)
        lane.a0F = f;
}

// The scalar operation's features into ps (and p0, the kill outcome, a0); its own in `own`.
void scalarFeatures(const RunContext& run, Lane& lane, AluWords w, uint32_t writes, Features& own) {
    using namespace feature;
    const auto op = static_cast<ScalarOp>(w.scalarOpcode());
    if (scalarOpInfo(op).operands == ScalarOperands::Unused) {
        if (writes != 0) {
            // retain_prev written out: ps as it was, through this instruction.
            own.set(kScalarOpcode + w.scalarOpcode());
            lane.psF.set(kScalarOpcode + w.scalarOpcode());
        }
    } else {
        Features sOwn;
        Features sf = scalarOperandFeatures(run, lane, w, op, sOwn);
        own |= sOwn;
        sf |= sOwn | lane.flowF;
        lane.psF = sf;
        sideEffectFeatures(run, lane, op, op == ScalarOp::MaxAs || op == ScalarOp::MaxAsFloor, sf);
    }
    if (w.scalarSaturate())
        own.set(kScalarSaturate);
    if (writes != 0 && w.scalarDestRelative() && !w.isExport())
        own.set(kRelativeDestination);
}

void writeComponents(const Lane& lane, Tracked4& target, Features* targetFeatures, uint32_t mask,
                     const Tracked v[4], const Features& features) {
    for (int i = 0; i < 4; ++i) {
        if ((mask >> i) & 1u) {
            target[i] = v[i];
            target[i].undefined |= lane.taint;
            targetFeatures[i] = features | lane.flowF;
        }
    }
}

// Export writes: the vector and scalar results, and the constants of components both halves
// (one) or neither (zero) name.
void writeExport(const RunContext& run, Lane& lane, AluWords w, const Tracked4& vr,
                 const Tracked scalar[4], const Features& vf, const Features& sf) {
    uint32_t vm = w.vectorMask(), sm = w.scalarMask();
    uint32_t ones = vm & sm;
    uint32_t zeros = w.scalarDestRelative() ? (~(vm | sm) & 0xFu) : 0u;
    int8_t slot = run.program.exportByRegister[w.vectorDest()];
    if (slot == kNoExport)
        return;
    static const Tracked kZero[4] = {};
    static const Tracked kOne[4] = {
        {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}};
    Tracked4& target = lane.out[slot];
    Features* targetF = lane.outF[slot];
    writeComponents(lane, target, targetF, vm & ~sm, vr.data(), vf);
    writeComponents(lane, target, targetF, sm & ~vm, scalar, sf);
    writeComponents(lane, target, targetF, zeros, kZero, Features());
    writeComponents(lane, target, targetF, ones, kOne, Features().set(feature::kExportBoth));
    lane.outWritten[slot] |= static_cast<uint8_t>(vm | sm | zeros);
}

}  // namespace

void executeAlu(const RunContext& run, Lane& lane, AluWords w) {
    uint32_t vectorWrites = w.vectorMask(), scalarWrites = w.scalarMask();
    if (w.isExport()) {
        vectorWrites &= ~w.scalarMask();
        scalarWrites &= ~w.vectorMask();
        if (w.vectorMask() & w.scalarMask())
            lane.executed.set(feature::kExportBoth);
    }
    const auto vop = static_cast<VectorOp>(w.vectorOpcode());
    const VectorOpInfo& info = vectorOpInfo(vop);
    Tracked4 vr;
    Features own, vf;
    if (vectorWrites != 0 || info.sideEffect) {
        Tracked4 s[3];
        for (uint32_t i = 0; i < info.operands; ++i)
            s[i] = operand(run, lane, w, i);
        vf = vectorFeatures(run, lane, w, vectorWrites, own);
        vectorOperation(run, lane, vop, s, vr);
        if (w.vectorSaturate()) {
            for (Tracked& c : vr)
                c = saturate(c);
        }
        sideEffectFeatures(run, lane, vop, vop == VectorOp::MaxA, vf);
    }
    scalarFeatures(run, lane, w, scalarWrites, own);
    lane.executed |= own;
    scalarOperation(run, lane, w);
    Tracked ps = lane.ps;
    if (w.scalarSaturate())
        ps = saturate(ps);
    const Tracked scalar[4] = {ps, ps, ps, ps};
    Features sf = lane.psF;
    if (w.scalarSaturate())
        sf.set(feature::kScalarSaturate);

    if (w.isExport())
        return writeExport(run, lane, w, vr, scalar, vf, sf);
    if (vectorWrites != 0) {
        uint32_t r = registerIndex(run, w.vectorDest(), w.vectorDestRelative());
        writeComponents(lane, lane.r[r], lane.rf[r], vectorWrites, vr.data(), vf);
    }
    if (scalarWrites != 0) {
        uint32_t r = registerIndex(run, w.scalarDest(), w.scalarDestRelative());
        writeComponents(lane, lane.r[r], lane.rf[r], scalarWrites, scalar, sf);
    }
}

}  // namespace zushaders::interp
