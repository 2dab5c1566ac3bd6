// One ALU instruction on one lane: the sources are read first, then the vector operation (with
// its predicate, kill and address side effects), then the scalar operation, then the writes,
// so both halves see the registers as they were before the instruction.
//
// Every value carries undefined reasons and an error bound (precision.h) alongside.
#include "lane.h"
#include "precision.h"
#include "xenos_math.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace zushaders::interp {

namespace {

using precision::ambiguous;
using precision::flushed;
using precision::flushSlack;
using precision::isDenormal;
using precision::nearInteger;
using precision::rounded;
using precision::ulp;

struct Src {
    float v[4] = {};
    uint16_t u[4] = {};
    float e[4] = {};

    uint16_t all() const { return u[0] | u[1] | u[2] | u[3]; }
};

// One result: value, reasons, bound.
struct Scalar {
    float v = 0.0f;
    uint16_t u = 0;
    float e = 0.0f;
};

// A float constant, absolute or relative to a0 / aL; literal constants of the container win
// over the host's values, and a relative index outside 0-255 reads zero.
Src floatConstant(const RunContext& run, const Lane& lane, uint32_t index, bool relative,
                  bool useA0) {
    Src s;
    int32_t i = static_cast<int32_t>(index);
    uint16_t undefined = 0;
    if (relative) {
        i += useA0 ? lane.a0 : run.aL;
        if (useA0)
            undefined = lane.a0u;
    }
    const Program& p = run.program;
    if (i >= 0 && i < 256) {
        const Float4& c = p.hasFloatLiteral[i] ? p.floatLiteral[i]
                                               : (p.isPixel ? run.draw.pixelConstants[i]
                                                            : run.draw.vertexConstants[i]);
        for (int k = 0; k < 4; ++k)
            s.v[k] = c[k];
    }
    for (uint16_t& u : s.u)
        u = undefined;
    return s;
}

uint32_t registerIndex(const RunContext& run, uint32_t reg, bool relative) {
    return relative ? static_cast<uint32_t>(static_cast<int32_t>(reg) + run.aL) & 63u : reg;
}

Src registerValue(const RunContext& run, const Lane& lane, uint32_t reg, bool relative) {
    Src s;
    uint32_t r = registerIndex(run, reg, relative);
    for (int k = 0; k < 4; ++k) {
        s.v[k] = lane.r[r][k];
        s.u[k] = lane.ru[r][k];
        s.e[k] = lane.re[r][k];
    }
    return s;
}

void applyModifiers(Src& s, bool absolute, bool negate) {
    for (float& v : s.v) {
        if (absolute)
            v = std::fabs(v);
        if (negate)
            v = -v;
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
Src operandBase(const RunContext& run, const Lane& lane, AluWords a, uint32_t operand) {
    uint32_t byte = a.operandByte(operand);
    Src s;
    if (a.operandIsRegister(operand)) {
        s = registerValue(run, lane, byte & 63u, (byte & 0x40u) != 0);
        applyModifiers(s, (byte & 0x80u) != 0, a.negate(operand));
    } else {
        s = floatConstant(run, lane, byte, constantRelative(a, operand), a.addressA0());
        applyModifiers(s, a.absConstants(), a.negate(operand));
    }
    return s;
}

Src swizzled(const Src& base, uint32_t swizzle) {
    Src s;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t c = (i + (swizzle >> (2 * i))) & 3u;
        s.v[i] = base.v[c];
        s.u[i] = base.u[c];
        s.e[i] = base.e[c];
    }
    return s;
}

Src operand(const RunContext& run, const Lane& lane, AluWords a, uint32_t index) {
    return swizzled(operandBase(run, lane, a, index), a.swizzle(index));
}

Scalar component(const Src& s, uint32_t i) {
    return {s.v[i], s.u[i], s.e[i]};
}

// ---------------------------------------------------------------------------------------------
// Operations on single values with their bounds.

// Sums: the inputs' bounds, a rounding, and what a device's flushing of denormal inputs or a
// denormal result moves.
Scalar sum(float v, Scalar a, Scalar b) {
    float e = a.e + b.e + flushSlack(a.v) + flushSlack(b.v);
    uint16_t u = a.u | b.u;
    // An infinity of open sign against another infinity may cancel or not.
    if ((u & kUndefinedSign) && std::isinf(a.v) && std::isinf(b.v))
        u |= kUndefinedPrecision;
    // At the edge of the range a device that fuses or orders a chain otherwise may overflow
    // where the console does not, or stay finite where it overflows.
    if (std::isfinite(a.v) && std::isfinite(b.v) && !(std::fabs(v) < 0x1p127f))
        u |= kUndefinedPrecision;
    return {v, u, rounded(v, e) + flushSlack(v)};
}

Scalar add(Scalar a, Scalar b) {
    return sum(a.v + b.v, a, b);
}
Scalar sub(Scalar a, Scalar b) {
    return sum(a.v - b.v, a, b);
}

// The console's product; where a perturbed input could cross the zero-or-denormal threshold,
// the bound still covers the product it would then give.
Scalar mul(Scalar a, Scalar b) {
    Scalar r{xenos::mul(a.v, b.v), uint16_t(a.u | b.u), 0.0f};
    if (a.e + b.e > 0.0f) {
        if (!std::isfinite(r.v)) {
            // An infinite or NaN product stays what it is unless a factor could become zero.
            auto couldVanish = [](Scalar x) {
                return x.e > 0.0f && !(std::fabs(x.v) - x.e >= xenos::kSmallestNormal);
            };
            if (couldVanish(a) || couldVanish(b))
                r.u |= kUndefinedPrecision;
            return r;
        }
        // In double, so that the bound itself is not rounded below the true spread.
        double ma = std::fabs(a.v), mb = std::fabs(b.v);
        float e = static_cast<float>((ma + a.e) * (mb + b.e) - ma * mb);
        if (!std::isfinite(e))
            r.u |= kUndefinedPrecision;
        r.e = rounded(r.v, std::isfinite(e) ? e : 0.0f);
    }
    // A denormal product may be flushed to zero.
    r.e += flushSlack(r.v);
    return r;
}

// Picks a where `keepA`; an ambiguous choice widens the bound by the distance of the two.
Scalar choose(bool keepA, Scalar a, Scalar b) {
    Scalar r = keepA ? a : b;
    r.u = a.u | b.u;
    if ((r.u & kUndefinedSign) && std::bit_cast<uint32_t>(a.v) != std::bit_cast<uint32_t>(b.v))
        r.u |= kUndefinedPrecision;
    if (ambiguous(a.v, b.v, a.e, b.e))
        r.e = std::fmax(a.e, b.e) + std::fabs(a.v - b.v);
    return r;
}

Scalar max(Scalar a, Scalar b) {
    return choose(xenos::ge(a.v, b.v), a, b);
}
Scalar min(Scalar a, Scalar b) {
    return choose(a.v < b.v, a, b);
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
bool compare(Cmp c, Scalar l, Scalar r, uint16_t& u) {
    u |= l.u | r.u;
    if (u & kUndefinedSign)
        u |= kUndefinedPrecision;  // the outcome may hang on the open sign
    bool result = compareValues(c, l.v, r.v);
    if (ambiguous(l.v, r.v, l.e, r.e))
        u |= kUndefinedPrecision;
    else if ((isDenormal(l.v) || isDenormal(r.v)) &&
             compareValues(c, flushed(l.v), flushed(r.v)) != result)
        u |= kUndefinedPrecision;
    return result;
}

Scalar flag(bool value, uint16_t u) {
    return {value ? 1.0f : 0.0f, u, 0.0f};
}

// floor, trunc and frac: an approximate input near an integer may land on either side.
Scalar integerPart(float v, Scalar a) {
    Scalar r{v, a.u, 0.0f};
    if (nearInteger(a.v, a.e) || (isDenormal(a.v) && a.v < 0.0f))
        r.u |= kUndefinedPrecision;
    return r;
}

Scalar frac(Scalar a) {
    Scalar r = integerPart(xenos::frac(a.v), a);
    r.e = rounded(r.v, a.e);
    return r;
}

// Converts a float clamped to -256..255 to the address register; NaN has no defined result.
int32_t addressValue(Scalar a, bool round, uint16_t& undefined) {
    undefined |= a.u;
    if (std::isnan(a.v)) {
        undefined |= kUndefinedConversion;
        return 0;
    }
    float c = a.v < -256.0f ? -256.0f : (a.v > 255.0f ? 255.0f : a.v);
    float adjusted = round ? c + 0.5f : c;
    if (nearInteger(adjusted, a.e) || (!round && isDenormal(a.v) && a.v < 0.0f))
        undefined |= kUndefinedPrecision;
    return static_cast<int32_t>(std::floor(adjusted));
}

// Transcendental and division results: Vulkan's allowance for the operation plus the input's
// bound carried through the derivative (|slope| times the input's error).
Scalar approximate(float v, Scalar a, float ulps, float absolute, float slope) {
    Scalar r{v, a.u, 0.0f};
    if (!std::isfinite(v))
        return r;
    float e = ulps * ulp(v) + absolute;
    if (a.e > 0.0f) {
        float carried = std::fabs(slope) * a.e;
        if (!std::isfinite(carried))
            r.u |= kUndefinedPrecision;
        else
            e += carried;
    }
    r.e = e;
    return r;
}

// log, rcp, rsq and sqrt of a denormal read as zero give another result altogether.
Scalar nearPole(Scalar r, Scalar a) {
    if (isDenormal(a.v))
        r.u |= kUndefinedPrecision;
    return r;
}

Scalar exp(Scalar a) {
    float v = xenos::exp(a.v);
    if (a.v == 0.0f && a.e == 0.0f)
        return {v, a.u, 0.0f};
    return approximate(v, a, precision::exp2Ulps(a.v), 0.0f, v * std::numbers::ln2_v<float>);
}

Scalar logOf(Scalar a, bool clamped) {
    float v = clamped ? xenos::logClamped(a.v) : xenos::log(a.v);
    Scalar in = a;
    if (a.e > 0.0f && std::fabs(a.v) <= a.e)
        in.u |= kUndefinedPrecision;  // might fall below 0 (NaN) or reach 0 (infinity)
    if (a.v == 1.0f && a.e == 0.0f)
        return {v, in.u, 0.0f};
    bool nearOne = a.v >= 0.5f && a.v <= 2.0f;
    return approximate(v, in, nearOne ? 0.0f : precision::kLog2Ulps,
                       nearOne ? precision::kLog2AbsoluteNearOne : 0.0f,
                       1.0f / (a.v * std::numbers::ln2_v<float>));
}

// 1 / a, exact at 1; the clamping and flushing forms replace infinities.
Scalar rcpOf(Scalar a, int form) {
    float v = xenos::rcp(a.v);
    if (form == 1)
        v = xenos::clampInf(v, xenos::kFltMax);
    else if (form == 2)
        v = xenos::flushInf(v);
    if (a.e > 0.0f && std::fabs(a.v) <= a.e)
        return {v, uint16_t(a.u | kUndefinedPrecision), 0.0f};
    // Exact at 1, and at zero the infinity (or its replacement) is exact too.
    if ((a.v == 1.0f || a.v == 0.0f) && a.e == 0.0f)
        return {v, a.u, 0.0f};
    return approximate(v, a, precision::kDivideUlps, 0.0f, v * v);
}

Scalar rsqOf(Scalar a, int form) {
    float v = xenos::rsq(a.v);
    if (form == 1)
        v = xenos::clampInf(v, xenos::kFltMax);
    else if (form == 2)
        v = xenos::flushInf(v);
    if (a.e > 0.0f && std::fabs(a.v) <= a.e)
        return {v, uint16_t(a.u | kUndefinedPrecision), 0.0f};
    if ((a.v == 1.0f || a.v == 0.0f) && a.e == 0.0f)
        return {v, a.u, 0.0f};
    return approximate(v, a, precision::kRsqrtUlps, 0.0f, 0.5f * v / a.v);
}

Scalar sqrtOf(Scalar a) {
    float v = xenos::sqrt(a.v);
    if (a.e > 0.0f && std::fabs(a.v) <= a.e)
        return {v, uint16_t(a.u | kUndefinedPrecision), 0.0f};
    return approximate(v, a, precision::kSqrtUlps, 0.0f, v > 0.0f ? 0.5f / v : 0.0f);
}

Scalar log(Scalar a, bool clamped) {
    return nearPole(logOf(a, clamped), a);
}
// At a zero the result's sign is the zero's, which a device need not keep; the flushing form
// gives a zero, whose sign the comparison already leaves open.
Scalar signOpenAtZero(Scalar r, Scalar a, int form) {
    if (a.v == 0.0f && form != 2)
        r.u |= kUndefinedSign;
    return r;
}
Scalar rcp(Scalar a, int form) {
    return signOpenAtZero(nearPole(rcpOf(a, form), a), a, form);
}
Scalar rsq(Scalar a, int form) {
    return signOpenAtZero(nearPole(rsqOf(a, form), a), a, form);
}
Scalar sqrt(Scalar a) {
    return nearPole(sqrtOf(a), a);
}

// sin and cos are bounded only on [-pi, pi].
Scalar sinCos(Scalar a, bool cosine) {
    float v = cosine ? std::cos(a.v) : std::sin(a.v);
    Scalar r = approximate(v, a, 0.0f, precision::kSinCosAbsolute, 1.0f);
    if (!(std::fabs(a.v) + a.e <= std::numbers::pi_v<float>)&&!std::isnan(a.v))
        r.u |= kUndefinedPrecision;
    return r;
}

// ---------------------------------------------------------------------------------------------

uint32_t operandCount(uint32_t op) {
    switch (op) {
        case 8:
        case 9:
        case 10:
        case 18:
        case 19:
            return 1;
        case 11:
        case 12:
        case 13:
        case 14:
        case 17:
            return 3;
        default:
            return 2;
    }
}

bool vectorHasSideEffect(uint32_t op) {
    return (op >= 20 && op <= 27) || op == 29;
}

struct VectorResult {
    Scalar c[4];
};

void splat(VectorResult& r, Scalar s) {
    for (Scalar& c : r.c)
        c = s;
}

// The cube instruction on (z, -, x, y): the major axis picks the face, ties go to z, then y.
void cube(const Src& s, VectorResult& r) {
    Scalar x = component(s, 2), y = component(s, 3), z = component(s, 0);
    Scalar ax{std::fabs(x.v), x.u, x.e}, ay{std::fabs(y.v), y.u, y.e}, az{std::fabs(z.v), z.u, z.e};
    uint16_t u = x.u | y.u | z.u;
    auto neg = [](Scalar v) { return Scalar{-v.v, v.u, v.e}; };
    auto sign = [&](Scalar axis, Scalar v, bool flipWhenNegative) {
        if (ambiguous(axis.v, 0.0f, axis.e, 0.0f))
            u |= kUndefinedPrecision;
        bool negative = axis.v < 0;
        return negative == flipWhenNegative ? neg(v) : v;
    };
    Scalar out[4];
    uint16_t cmp = 0;
    bool zMajor = compare(Cmp::Ge, az, ax, cmp) && compare(Cmp::Ge, az, ay, cmp);
    bool yMajor = !zMajor && compare(Cmp::Ge, ay, ax, cmp);
    if (zMajor) {
        out[0] = neg(y);
        out[1] = sign(z, x, true);
        out[2] = z;
        out[3] = {z.v < 0 ? 5.0f : 4.0f, 0, 0.0f};
    } else if (yMajor) {
        out[0] = sign(y, z, true);
        out[1] = x;
        out[2] = y;
        out[3] = {y.v < 0 ? 3.0f : 2.0f, 0, 0.0f};
    } else {
        out[0] = neg(y);
        out[1] = sign(x, z, false);
        out[2] = x;
        out[3] = {x.v < 0 ? 1.0f : 0.0f, 0, 0.0f};
    }
    out[2].v *= 2.0f;
    out[2].e *= 2.0f;
    for (int i = 0; i < 4; ++i) {
        r.c[i] = out[i];
        r.c[i].u = u | (cmp & kUndefinedPrecision);
    }
}

Scalar max4(const Src& s) {
    Scalar a[4] = {component(s, 0), component(s, 1), component(s, 2), component(s, 3)};
    uint16_t u = 0;
    Scalar zw = compare(Cmp::Ge, a[2], a[3], u) ? a[2] : a[3];
    bool y = compare(Cmp::Ge, a[1], a[2], u) && compare(Cmp::Ge, a[1], a[3], u);
    Scalar yzw = y ? a[1] : zw;
    bool x = compare(Cmp::Ge, a[0], a[1], u) && compare(Cmp::Ge, a[0], a[2], u) &&
             compare(Cmp::Ge, a[0], a[3], u);
    Scalar r = x ? a[0] : yzw;
    r.u = u | s.all();
    return r;
}

Scalar dot(const Src& a, const Src& b, int n) {
    Scalar sum = mul(component(a, 0), component(b, 0));
    for (int i = 1; i < n; ++i)
        sum = add(sum, mul(component(a, i), component(b, i)));
    return sum;
}

// The vector operation; `s` holds operands A, B, C after their swizzles.
void vectorOperation(const RunContext& run, Lane& lane, uint32_t op, const Src s[3],
                     VectorResult& r) {
    const Src &a = s[0], &b = s[1], &c = s[2];
    auto each = [&](auto f) {
        for (uint32_t i = 0; i < 4; ++i)
            r.c[i] = f(component(a, i), component(b, i), component(c, i));
    };
    switch (op) {
        case 0:
            return each([](Scalar x, Scalar y, Scalar) { return add(x, y); });
        case 1:
            return each([](Scalar x, Scalar y, Scalar) { return mul(x, y); });
        case 2:
            return each([](Scalar x, Scalar y, Scalar) { return max(x, y); });
        case 3:
            return each([](Scalar x, Scalar y, Scalar) { return min(x, y); });
        case 4:
        case 5:
        case 6:
        case 7: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Gt, Cmp::Ge, Cmp::Ne};
            Cmp cmp = kCmp[op - 4];
            return each([cmp](Scalar x, Scalar y, Scalar) {
                uint16_t u = 0;
                bool v = compare(cmp, x, y, u);
                return flag(v, u);
            });
        }
        case 8:
            return each([](Scalar x, Scalar, Scalar) { return frac(x); });
        case 9:
            return each([](Scalar x, Scalar, Scalar) { return integerPart(std::trunc(x.v), x); });
        case 10:
            return each([](Scalar x, Scalar, Scalar) { return integerPart(std::floor(x.v), x); });
        case 11:
            return each([](Scalar x, Scalar y, Scalar z) { return add(mul(x, y), z); });
        case 12:
        case 13:
        case 14: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Ge, Cmp::Gt};
            Cmp cmp = kCmp[op - 12];
            return each([cmp](Scalar x, Scalar y, Scalar z) {
                uint16_t u = 0;
                bool keep = compare(cmp, x, Scalar{}, u);
                Scalar v = keep ? y : z;
                v.u |= u;
                return v;
            });
        }
        case 15:
            return splat(r, dot(a, b, 4));
        case 16:
            return splat(r, dot(a, b, 3));
        case 17:
            return splat(r, add(dot(a, b, 2), component(c, 0)));
        case 18:
            return cube(a, r);
        case 19:
            return splat(r, max4(a));
        case 20:
        case 21:
        case 22:
        case 23: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Ne, Cmp::Gt, Cmp::Ge};
            Cmp cmp = kCmp[op - 20];
            uint16_t pu = 0;
            bool kp = compare(Cmp::Eq, component(a, 3), Scalar{}, pu);
            kp = compare(cmp, component(b, 3), Scalar{}, pu) && kp;
            uint16_t xu = 0;
            bool zero = compare(Cmp::Eq, component(a, 0), Scalar{}, xu);
            zero = compare(cmp, component(b, 0), Scalar{}, xu) && zero;
            Scalar x = zero ? Scalar{0.0f, 0, 0.0f} : add(component(a, 0), Scalar{1.0f, 0, 0.0f});
            x.u |= xu;
            splat(r, x);
            lane.p0 = kp;
            lane.p0u = pu | lane.taint;
            return;
        }
        case 24:
        case 25:
        case 26:
        case 27: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Gt, Cmp::Ge, Cmp::Ne};
            Cmp cmp = kCmp[op - 24];
            bool kill = false;
            uint16_t u = 0;
            for (uint32_t i = 0; i < 4; ++i)
                kill = compare(cmp, component(a, i), component(b, i), u) || kill;
            splat(r, flag(kill, u));
            if (run.program.isPixel) {
                lane.killed = lane.killed || kill;
                if (kill || u != 0)
                    lane.killedU |= u | lane.taint;
            }
            return;
        }
        case 28:
            r.c[0] = {1.0f, 0, 0.0f};
            r.c[1] = mul(component(a, 1), component(b, 1));
            r.c[2] = component(a, 2);
            r.c[3] = component(b, 3);
            return;
        case 29: {
            uint16_t undefined = 0;
            int32_t ka = addressValue(component(a, 3), true, undefined);
            each([](Scalar x, Scalar y, Scalar) { return max(x, y); });
            lane.a0 = ka;
            lane.a0u = undefined;
            return;
        }
        default:
            return splat(r, Scalar{});
    }
}

// The two values the scalar operation reads: a from operand C's w swizzle, b from its x.
void scalarOperands(const RunContext& run, const Lane& lane, AluWords w, uint32_t op, Scalar& a,
                    Scalar& b) {
    uint32_t swizzle = w.swizzle(2);
    uint32_t compA = ((swizzle >> 6) + 3u) & 3u;  // component w of operand C's swizzle
    uint32_t compB = swizzle & 3u;                // component x
    if (op >= 42 && op <= 47) {
        Src c = floatConstant(run, lane, w.operandByte(2), constantRelative(w, 2), w.addressA0());
        Src r = registerValue(run, lane, w.scalarConstRegister(), false);
        applyModifiers(c, w.absConstants(), w.negate(2));
        applyModifiers(r, w.absConstants(), w.negate(2));
        a = component(c, compA);
        b = component(r, compB);
        return;
    }
    Src base = operandBase(run, lane, w, 2);
    a = component(base, compA);
    b = component(base, compB);
}

// The scalar operation: updates ps (and p0, a0, the kill flag) in the lane.
void scalarOperation(const RunContext& run, Lane& lane, AluWords w) {
    uint32_t op = w.scalarOpcode();
    if (op == 50 || op == 41 || op > 50)
        return;
    Scalar a, b;
    if (op != 33)
        scalarOperands(run, lane, w, op, a, b);
    const Scalar prev{lane.ps, lane.psu, lane.pse};
    auto setPredicate = [&](bool value, uint16_t undefined) {
        lane.p0 = value;
        lane.p0u = undefined | lane.taint;
    };
    auto predicateOp = [&](Cmp cmp, Scalar value) {
        uint16_t u = 0;
        bool p = compare(cmp, value, Scalar{}, u);
        setPredicate(p, u);
        return p;
    };
    Scalar result;
    switch (op) {
        case 0:
            result = add(a, b);
            break;
        case 1:
            result = add(a, prev);
            break;
        case 2:
            result = mul(a, b);
            break;
        case 3:
            result = mul(a, prev);
            break;
        case 4: {
            // -max where the previous result or b is not a usable factor.
            uint16_t u = a.u | b.u | prev.u;
            if (ambiguous(b.v, 0.0f, b.e, 0.0f) || ambiguous(prev.v, -xenos::kFltMax, prev.e, 0.0f))
                u |= kUndefinedPrecision;
            float v = xenos::mulPrev2(a.v, b.v, prev.v);
            result = v == -xenos::kFltMax ? Scalar{v, u, 0.0f} : mul(a, prev);
            result.u |= u;
            break;
        }
        case 5:
            result = max(a, b);
            break;
        case 6:
            result = min(a, b);
            break;
        case 7:
        case 8:
        case 9:
        case 10: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Gt, Cmp::Ge, Cmp::Ne};
            uint16_t u = 0;
            bool v = compare(kCmp[op - 7], a, Scalar{}, u);
            result = flag(v, u);
            break;
        }
        case 11:
            result = frac(a);
            break;
        case 12:
            result = integerPart(std::trunc(a.v), a);
            break;
        case 13:
            result = integerPart(std::floor(a.v), a);
            break;
        case 14:
            result = exp(a);
            break;
        case 15:
            result = log(a, true);
            break;
        case 16:
            result = log(a, false);
            break;
        case 17:
        case 18:
        case 19:
            result = rcp(a, op == 17 ? 1 : (op == 18 ? 2 : 0));
            break;
        case 20:
        case 21:
        case 22:
            result = rsq(a, op == 20 ? 1 : (op == 21 ? 2 : 0));
            break;
        case 23:
        case 24: {
            uint16_t au = 0;
            int32_t ka = addressValue(a, op == 23, au);
            result = max(a, b);
            lane.a0 = ka;
            lane.a0u = au;
            break;
        }
        case 25:
            result = sub(a, b);
            break;
        case 26:
            result = sub(a, prev);
            break;
        case 27:
        case 28:
        case 29:
        case 30: {
            static constexpr Cmp kCmp[] = {Cmp::Eq, Cmp::Ne, Cmp::Gt, Cmp::Ge};
            bool p = predicateOp(kCmp[op - 27], a);
            result = {p ? 0.0f : 1.0f, lane.p0u, 0.0f};
            break;
        }
        case 31: {
            bool p = predicateOp(Cmp::Eq, Scalar{a.v - 1.0f, a.u, a.e});
            uint16_t u = 0;
            bool zero = compare(Cmp::Eq, a, Scalar{}, u);
            result = p ? Scalar{0.0f, 0, 0.0f} : (zero ? Scalar{1.0f, 0, 0.0f} : a);
            result.u |= lane.p0u | u;
            break;
        }
        case 32: {
            Scalar t = sub(a, Scalar{1.0f, 0, 0.0f});
            uint16_t u = 0;
            bool p = !compare(Cmp::Gt, t, Scalar{}, u) && !std::isnan(t.v);  // t <= 0
            setPredicate(p, u);
            result = p ? Scalar{0.0f, u, 0.0f} : t;
            result.u |= u;
            break;
        }
        case 33:
            result = {xenos::kFltMax, 0, 0.0f};
            setPredicate(false, 0);
            break;
        case 34: {
            bool p = predicateOp(Cmp::Eq, a);
            result = p ? Scalar{0.0f, lane.p0u, 0.0f} : a;
            result.u |= lane.p0u;
            break;
        }
        case 35:
        case 36:
        case 37:
        case 38:
        case 39: {
            uint16_t u = 0;
            bool k = false;
            switch (op) {
                case 35:
                    k = compare(Cmp::Eq, a, Scalar{}, u);
                    break;
                case 36:
                    k = compare(Cmp::Gt, a, Scalar{}, u);
                    break;
                case 37:
                    k = compare(Cmp::Ge, a, Scalar{}, u);
                    break;
                case 38:
                    k = compare(Cmp::Ne, a, Scalar{}, u);
                    break;
                default:
                    k = compare(Cmp::Eq, a, Scalar{1.0f, 0, 0.0f}, u);
                    break;
            }
            result = flag(k, u);
            if (run.program.isPixel) {
                lane.killed = lane.killed || k;
                if (k || u != 0)
                    lane.killedU |= u | lane.taint;
            }
            break;
        }
        case 40:
            result = sqrt(a);
            break;
        case 42:
        case 43:
            result = mul(a, b);
            break;
        case 44:
        case 45:
            result = add(a, b);
            break;
        case 46:
        case 47:
            result = sub(a, b);
            break;
        case 48:
        case 49:
            result = sinCos(a, op == 49);
            break;
        default:
            return;
    }
    lane.ps = result.v;
    lane.psu = result.u;
    lane.pse = result.e;
}

// Saturation with an approximate input near 0 or 1 keeps the bound (the clamp is continuous).
Scalar saturate(Scalar s) {
    return {xenos::saturate(s.v), s.u, s.e};
}

struct Target {
    float (*value)[4];
    uint16_t (*undefined)[4];
    float (*error)[4];
    Features (*features)[4];
};

void writeComponents(const Lane& lane, Target t, uint32_t mask, const Scalar v[4],
                     const Features& features) {
    for (int i = 0; i < 4; ++i) {
        if ((mask >> i) & 1u) {
            (*t.value)[i] = v[i].v;
            (*t.undefined)[i] = v[i].u | lane.taint;
            (*t.error)[i] = v[i].e;
            (*t.features)[i] = features | lane.flowF;
        }
    }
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
    if (a.absConstants())
        own.set(kAbsoluteConstants);
    if (constantRelative(a, operand)) {
        own.set(a.addressA0() ? kRelativeConstantA0 : kRelativeConstantAL);
        if (a.addressA0())
            f |= lane.a0F;
    }
    return f;
}

// What flows into ps from the scalar operation's operands, with its own features in `own`.
Features scalarFeatures(const RunContext& run, const Lane& lane, AluWords w, Features& own) {
    using namespace feature;
    const uint32_t op = w.scalarOpcode();
    own.set(kScalarOpcode + op);
    if (w.scalarSaturate())
        own.set(kScalarSaturate);
    Features f;
    if (op == 33)
        return f;
    if (op >= 42 && op <= 47) {
        if (w.absConstants())
            own.set(kAbsoluteConstants);
        if (w.negate(2))
            own.set(kNegate);
        if (constantRelative(w, 2)) {
            own.set(w.addressA0() ? kRelativeConstantA0 : kRelativeConstantAL);
            if (w.addressA0())
                f |= lane.a0F;
        }
        return f | lane.rf[w.scalarConstRegister()][w.swizzle(2) & 3u];
    }
    // Operand C's source components w (the first value) and x (the second).
    f |= operandFeatures(run, lane, w, 2, 0x9u, own);
    if (op == 1 || op == 3 || op == 4 || op == 26)
        f |= lane.psF;
    return f;
}

}  // namespace

void executeAlu(const RunContext& run, Lane& lane, AluWords w) {
    using namespace feature;
    uint32_t vm = w.vectorMask(), sm = w.scalarMask();
    uint32_t vectorWrites = vm, scalarWrites = sm, ones = 0, zeros = 0;
    if (w.isExport()) {
        vectorWrites = vm & ~sm;
        scalarWrites = sm & ~vm;
        ones = vm & sm;
        zeros = w.scalarDestRelative() ? (~(vm | sm) & 0xFu) : 0u;
    }
    uint32_t vop = w.vectorOpcode();
    VectorResult vr;
    Features own, vf;
    if (vectorWrites != 0 || vectorHasSideEffect(vop)) {
        Src s[3];
        uint32_t n = operandCount(vop);
        for (uint32_t i = 0; i < n; ++i) {
            s[i] = operand(run, lane, w, i);
            vf |= operandFeatures(run, lane, w, i, 0xFu, own);
        }
        own.set(kVectorOpcode + vop);
        if (w.vectorSaturate())
            own.set(kVectorSaturate);
        if (vectorWrites != 0 && w.vectorDestRelative() && !w.isExport())
            own.set(kRelativeDestination);
        vf |= own | lane.flowF;
        vectorOperation(run, lane, vop, s, vr);
        if (w.vectorSaturate()) {
            for (Scalar& c : vr.c)
                c = saturate(c);
        }
        if (vop >= 20 && vop <= 23)
            lane.p0F = vf;
        else if (vop >= 24 && vop <= 27 && run.program.isPixel)
            lane.killF |= vf;
        else if (vop == 29)
            lane.a0F = vf;
    }
    const uint32_t sop = w.scalarOpcode();
    if (sop != 50 && sop != 41 && sop <= 50) {
        Features sOwn;
        Features sf = scalarFeatures(run, lane, w, sOwn);
        own |= sOwn;
        sf |= sOwn | lane.flowF;
        lane.psF = sf;
        if (sop >= 27 && sop <= 34)
            lane.p0F = sf;
        else if (sop >= 35 && sop <= 39 && run.program.isPixel)
            lane.killF |= sf;
        else if (sop == 23 || sop == 24)
            lane.a0F = sf;
    } else if (scalarWrites != 0) {
        // retain_prev written out: ps as it was, through this instruction.
        own.set(kScalarOpcode + sop);
        lane.psF.set(kScalarOpcode + sop);
    }
    scalarOperation(run, lane, w);
    Scalar ps{lane.ps, lane.psu, lane.pse};
    if (w.scalarSaturate()) {
        ps = saturate(ps);
        own.set(kScalarSaturate);
    }
    const Scalar scalar[4] = {ps, ps, ps, ps};
    const Features sf =
        lane.psF | (w.scalarSaturate() ? Features().set(kScalarSaturate) : Features());
    if (ones != 0)
        own.set(kExportBoth);
    if (scalarWrites != 0 && w.scalarDestRelative() && !w.isExport())
        own.set(kRelativeDestination);
    lane.executed |= own;

    if (w.isExport()) {
        int8_t slot = run.program.exportByRegister[w.vectorDest()];
        if (slot == kNoExport)
            return;
        Target t{&lane.out[slot], &lane.outU[slot], &lane.outE[slot], &lane.outF[slot]};
        static const Scalar kZero[4] = {};
        static const Scalar kOne[4] = {
            {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}, {1.0f, 0, 0.0f}};
        writeComponents(lane, t, vectorWrites, vr.c, vf);
        writeComponents(lane, t, scalarWrites, scalar, sf);
        writeComponents(lane, t, zeros, kZero, Features());
        writeComponents(lane, t, ones, kOne, Features().set(kExportBoth));
        lane.outWritten[slot] |= static_cast<uint8_t>(vectorWrites | scalarWrites | zeros | ones);
        return;
    }
    if (vectorWrites != 0) {
        uint32_t r = registerIndex(run, w.vectorDest(), w.vectorDestRelative());
        writeComponents(lane, {&lane.r[r], &lane.ru[r], &lane.re[r], &lane.rf[r]}, vectorWrites,
                        vr.c, vf);
    }
    if (scalarWrites != 0) {
        uint32_t r = registerIndex(run, w.scalarDest(), w.scalarDestRelative());
        writeComponents(lane, {&lane.r[r], &lane.ru[r], &lane.re[r], &lane.rf[r]}, scalarWrites,
                        scalar, sf);
    }
}

}  // namespace zushaders::interp
