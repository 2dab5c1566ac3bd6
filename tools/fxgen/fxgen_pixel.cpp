// Pixel shaders: interpolated inputs, texture fetches (2D mostly, some cube, volume and 1D),
// lighting and colour arithmetic, and the colour (sometimes depth) exports.
#include <algorithm>

#include <fmt/format.h>

#include "fxgen_shader.h"
#include "fxgen_stages.h"

namespace fxgen {

namespace {

// The order matters: the values index kTypes and kDims and match the order of the weights in
// chooseSamplers.
enum Dim { k1D, k2D, k3D, kCube };

// One declared sampler as the fetches need it: slot is the fetch constant number, and filters is
// ready assembler text, empty when the fetch gives no filter keys.
struct Sampler {
    int slot;
    Dim dim;
    std::string filters;
    bool computedLod;
};

const char* const kSamplerNames[] = {"DiffuseMap", "NormalMap", "SpecularMap",   "DetailMap",
                                     "LightMap",   "ShadowMap", "MaskMap",       "NoiseMap",
                                     "EnvMap",     "RampMap",   "ReflectionMap", "GlowMap"};
const char* const kFloatNames[] = {"DiffuseColor",   "AmbientColor", "LightDirection", "LightColor",
                                   "SpecularParams", "FogColor",     "FogParams",      "TintColor",
                                   "UVTransform",    "EyePosition",  "Exposure",       "AlphaRef",
                                   "ScreenParams",   "BlendFactors", "EmissiveColor"};

// Writes one pixel shader into the builder, with generate() calling the other methods in order.
// Every choice comes from the one random stream, so adding, removing or moving a draw changes the
// choices after it and with them the shader that a given seed produces.
class PixelWriter : public ShaderWriter {
public:
    explicit PixelWriter(ProgramBuilder& builder) : ShaderWriter(builder) {}
    std::string generate();

private:
    void chooseSamplers();
    void fetch(const Sampler& s, const std::string& extra = {});
    void fetchGroup(int count);
    void cubeFetch(const Sampler& s);
    void coordinateMath();
    void lodFeature();
    void blurLoop();
    void kill();
    void exports();
    const Sampler& pickSampler(bool only2D = false);

    // Number of interpolators, which occupy r0 up to r(inputs_ - 1). It is at least 1 once
    // generate() has started, which kill() needs for its draw and fetch() for its fallback to r0.
    int inputs_ = 0;
    // Filled once by chooseSamplers and left alone afterwards, because pickSampler hands out
    // references to its elements.
    std::vector<Sampler> samplers_;
};

void PixelWriter::chooseSamplers() {
    // One to seven samplers, with small counts the most likely.
    int count = 1 + int(rng_.weighted({30, 25, 20, 10, 7, 5, 3}));
    std::vector<int> slots;
    for (int i = 0; i < count; ++i)
        slots.push_back(i);
    // Slots are moved up by random steps and held at 31, the highest slot used here.
    if (rng_.percent(15))  // some shaders use scattered fetch constants
        for (int& s : slots)
            s = std::min(31, s + rng_.between(0, 8));
    // Scattering can make two slots equal: 0, 1, 2 moved by 3, 2, 0 become 3, 3, 2. Sorting and
    // removing duplicates leaves 2 and 3, so a shader may end up with fewer samplers than drawn,
    // but not with none.
    std::sort(slots.begin(), slots.end());
    slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
    for (int slot : slots) {
        Sampler s;
        s.slot = slot;
        // The weights follow the order of Dim, so 84 out of 100 samplers are 2D.
        s.dim = Dim(std::vector<int>{k1D, k2D, k3D, kCube}[rng_.weighted({3, 84, 4, 9})]);
        switch (rng_.weighted({35, 35, 15, 15})) {
            case 0:
                s.filters = "";
                break;
            case 1:
                s.filters = "mag=1 min=1 mip=1";
                break;
            case 2:
                s.filters = "mag=1 min=1";
                break;
            default:
                s.filters = "mag=1 min=1 mip=1 aniso=3";
                break;
        }
        s.computedLod = rng_.percent(75);
        // Indexed by Dim. The entry for 2D is empty, so a 2D sampler is declared without a type.
        static const char* const kTypes[] = {" type=sampler1d", "", " type=sampler3d",
                                             " type=samplercube"};
        b_.declare(fmt::format("constant {} sampler s{}{}",
                               uniqueName(kSamplerNames[rng_.below(std::size(kSamplerNames))]),
                               slot, kTypes[s.dim]));
        samplers_.push_back(s);
    }
}

// only2D is a wish and not a promise: without a 2D sampler the result is one of another kind, so
// callers that depend on 2D must test dim themselves. samplers_ must not be empty.
const Sampler& PixelWriter::pickSampler(bool only2D) {
    if (only2D) {
        std::vector<const Sampler*> flat;
        for (const Sampler& s : samplers_)
            if (s.dim == k2D)
                flat.push_back(&s);
        if (!flat.empty())
            return *flat[rng_.below(uint32_t(flat.size()))];
    }
    return samplers_[rng_.below(uint32_t(samplers_.size()))];
}

// Emits one sample instruction and records what it writes. Cube samplers take another path that
// does not use extra; lodFeature passes extra only for 2D samplers.
void PixelWriter::fetch(const Sampler& s, const std::string& extra) {
    if (s.dim == kCube)
        return cubeFetch(s);
    RegisterFile& regs = b_.regs();
    int comps = s.dim == k1D ? 1 : s.dim == k2D ? 2 : 3;
    // Bit mask of the components the coordinate needs, x in bit 0, so that a register is picked in
    // which they have been written.
    uint8_t need = comps == 1 ? 0x1 : comps == 2 ? 0x3 : 0x7;
    int src = regs.pickWithComponents(rng_, need);
    std::string srcSwizzle = comps == 1 ? "x" : comps == 2 ? "xy" : "xyz";
    if (comps == 2 && rng_.percent(20)) {
        int packed = regs.pickWithComponents(rng_, 0xC);  // two coordinates in z and w
        if (packed >= 0) {
            src = packed;
            srcSwizzle = "zw";
        }
    }
    // No register has the needed components. r0 is the first interpolator and has been written
    // since the start of the shader, so it can be read in any case.
    if (src < 0)
        src = 0;
    static const char* const kDst[] = {"", ".xyz_", ".x___", "._x__", ".xyz1", ".zyxw", ".xy__"};
    size_t d = rng_.weighted({60, 18, 6, 3, 4, 4, 5});
    // Runs parallel to kDst and gives the components each swizzle writes, so both tables must
    // change together. The suffix .xyz1 counts as 0xF because the constant 1 is written to w,
    // while ._x__ writes only y.
    static const uint8_t kDstBits[] = {0xF, 0x7, 0x1, 0x2, 0xF, 0xF, 0x3};
    int dst = regs.pickDestination(rng_);
    static const char* const kDims[] = {"1d", "2d", "3d", "cube"};
    std::string text = fmt::format("tfetch sample dst=r{}{} src=r{}.{} const={} dim={}", dst,
                                   kDst[d], src, srcSwizzle, s.slot, kDims[s.dim]);
    if (!s.filters.empty())
        text += " " + s.filters;
    if (s.dim == k3D)
        text += " volmag=1 volmin=1";
    if (s.computedLod)
        text += " computed_lod";
    if (rng_.percent(5))
        text += rng_.percent(50) ? " bias=-1" : " bias=0.5";
    // The offset texts carry two values, so 1D samplers are left out.
    if (s.dim != k1D && rng_.percent(6))
        text += rng_.percent(50) ? " offset=0.5,0.5" : " offset=-1,0";
    if (s.dim == k2D && rng_.percent(3))
        text += " unnorm";  // coordinates in texels
    if (!extra.empty())
        text += " " + extra;
    b_.fetch(text);
    // Recorded after the instruction is emitted, with only the components really written, so later
    // picks do not read a component that holds nothing.
    regs.write(dst, kDstBits[d]);
}

void PixelWriter::cubeFetch(const Sampler& s) {
    // The compiler's cube sequence: cube, 1 / |major axis|, scale and bias into [1, 2].
    RegisterFile& regs = b_.regs();
    int dir = regs.pickWithComponents(rng_, 0x7);
    if (dir < 0)
        dir = 0;
    // The steps below hand values on through this register, and a fresh one keeps the direction in
    // dir from being overwritten.
    int c = regs.fresh(rng_);
    b_.alu(fmt::format("vop=cube sop=retain_prev vdst=r{} a=r{}.zzxy", c, dir));
    regs.write(c, 0xF);
    int t = regs.pickDestination(rng_);
    // The reciprocal must not land in c: it would replace c.x, which the mad below still reads.
    if (t == c)
        t = regs.fresh(rng_);
    // The absolute value keeps the sign of the major axis out of the scale, so opposite faces are
    // scaled alike.
    b_.alu(fmt::format("vop=max sop=rcp sdst=r{}.x c=|r{}|.z", t, c));
    regs.write(t, 0x1);
    int bias = literal("1.5 2 0 0");
    // Adding 1.5 to a quotient between -0.5 and 0.5 gives the range from 1 to 2. Only x and y are
    // written, so the fourth component of the cube result is still there for the fetch, which
    // reads xyw.
    b_.alu(
        fmt::format("vop=mad sop=retain_prev vdst=r{}.xy a=r{}.yx b=r{}.x c=c{}.x", c, c, t, bias));
    int dst = regs.pickDestination(rng_);
    std::string text =
        fmt::format("tfetch sample dst=r{} src=r{}.xyw const={} dim=cube", dst, c, s.slot);
    if (!s.filters.empty())
        text += " " + s.filters;
    if (s.computedLod)
        text += " computed_lod";
    b_.fetch(text);
    regs.write(dst, 0xF);
}

// Goes through the samplers in order most of the time, so that most declared ones get used, and
// mixes in random picks. Once i passes the last sampler, only random picks remain.
void PixelWriter::fetchGroup(int count) {
    for (int i = 0; i < count; ++i)
        fetch(i < int(samplers_.size()) && rng_.percent(70) ? samplers_[size_t(i)] : pickSampler());
}

void PixelWriter::coordinateMath() {
    // A texture coordinate scaled and moved by constants (tiling, atlas offsets, scrolling).
    RegisterFile& regs = b_.regs();
    // Without a register that holds x and y nothing is emitted, and callers carry on without the
    // new coordinate.
    int uv = regs.pickWithComponents(rng_, 0x3);
    if (uv < 0)
        return;
    int t = regs.fresh(rng_);
    int k = b_.constants().pick(rng_);
    // One constant serves both purposes here: its xy scales the coordinate and its zw moves it.
    if (rng_.percent(60))
        b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{}.xy a=r{}.xy b=c{}.xy c=c{}.zw", t, uv,
                           k, k));
    else
        b_.alu(fmt::format("vop=add sop=retain_prev vdst=r{}.xy a=r{}.xy b=c{}.xy", t, uv, k));
    regs.write(t, 0x3);
}

// The forms below write dim=2d or are built around a 2D fetch, so a sampler of another kind, or a
// missing coordinate, ends in an ordinary fetch and not in an instruction with unsuited operands.
void PixelWriter::lodFeature() {
    RegisterFile& regs = b_.regs();
    const Sampler& s = pickSampler(true);
    if (s.dim != k2D)
        return fetch(s);
    switch (rng_.weighted({30, 25, 20, 15, 10})) {
        // The set instruction has to come before the fetch that uses it; register_lod tells the
        // fetch to take the level from there.
        case 0: {  // explicit level of detail
            int lod = regs.pickSource(rng_);
            b_.fetch(fmt::format("tfetch setlod src=r{}.{} const={}", lod, "xyzw"[rng_.below(4)],
                                 s.slot));
            fetch(s, "register_lod");
            break;
        }
        case 1: {  // gradients set by the shader
            int h = regs.pickWithComponents(rng_, 0x7);
            if (h < 0)
                h = regs.pickSource(rng_);
            // Both gradients read the same register, but with the components in opposite order, so
            // that they are not simply equal.
            b_.fetch(fmt::format("tfetch setgradh src=r{}.xyz const={}", h, s.slot));
            b_.fetch(fmt::format("tfetch setgradv src=r{}.zyx const={}", h, s.slot));
            fetch(s, "register_grad");
            break;
        }
        case 2: {  // gradients of a coordinate
            int uv = regs.pickWithComponents(rng_, 0x3);
            if (uv < 0)
                return fetch(s);
            int d = regs.pickDestination(rng_);
            b_.fetch(
                fmt::format("tfetch getgrad dst=r{} src=r{}.xy const={} dim=2d", d, uv, s.slot));
            regs.write(d, 0xF);
            break;
        }
        case 3: {  // the computed level of detail
            int uv = regs.pickWithComponents(rng_, 0x3);
            if (uv < 0)
                return fetch(s);
            int d = regs.pickDestination(rng_);
            b_.fetch(fmt::format("tfetch getlod dst=r{}.x___ src=r{}.xy const={} dim=2d {}", d, uv,
                                 s.slot, s.filters));
            // Only x is written by the .x___ destination, so only x may be marked as available.
            regs.write(d, 0x1);
            break;
        }
        default: {  // bilinear weights
            int uv = regs.pickWithComponents(rng_, 0x3);
            if (uv < 0)
                return fetch(s);
            int d = regs.pickDestination(rng_);
            b_.fetch(fmt::format("tfetch weights dst=r{} src=r{}.xy const={} dim=2d {}", d, uv,
                                 s.slot, s.filters));
            regs.write(d, 0xF);
            break;
        }
    }
}

void PixelWriter::blurLoop() {
    // A filter kernel: per iteration one offset coordinate, one fetch, one weighted add, the
    // offsets and weights read from constant arrays indexed by aL.
    RegisterFile& regs = b_.regs();
    // Both early returns come before the arrays are declared, so a shader that skips the loop does
    // not carry constants for it.
    int uv = regs.pickWithComponents(rng_, 0x3);
    if (uv < 0)
        return;
    const Sampler& s = pickSampler(true);
    if (s.dim != k2D)
        return;
    // The number of taps is also the length of both arrays, so each iteration has its own offset
    // and weight.
    int taps = rng_.between(2, 8);
    bool runtime = rng_.percent(30);
    int offsets = declareFloat("SampleOffsets", taps);
    int weights = declareFloat("SampleWeights", taps);
    int zero = literal("0 0 0 0");
    int acc = regs.fresh(rng_);
    // The sum has to start at zero, because every weighted add reads the register before writing
    // it. The maximum of zero and zero serves as the move.
    b_.alu(fmt::format("vop=max sop=retain_prev vdst=r{} a=c{} b=c{}", acc, zero, zero));
    regs.write(acc, 0xF);
    // Drawn once before the loop, so the body keeps the same form however often it is written out.
    bool relativeRegisters = rng_.percent(8);
    loop(taps, runtime, rng_.percent(10), [&](int) {
        int t = regs.fresh(rng_);
        b_.alu(
            fmt::format("vop=add sop=retain_prev vdst=r{}.xy a=r{}.xy b=c{} rel1", t, uv, offsets));
        regs.write(t, 0x3);
        int sample = regs.fresh(rng_);
        // Now and then the coordinates come from the register array at 40 + aL.
        std::string source = fmt::format("r{}", t);
        // The coordinate is copied into the array and fetched from there, so that a fetch source
        // with relative addressing occurs as well.
        if (rng_.percent(30)) {
            b_.alu(fmt::format("vop=max sop=retain_prev vdst=r[40+aL] a=r{} b=r{}", t, t));
            source = "r[40+aL]";
        }
        std::string text =
            fmt::format("tfetch sample dst=r{} src={}.xy const={} dim=2d", sample, source, s.slot);
        if (!s.filters.empty())
            text += " " + s.filters;
        if (s.computedLod)
            text += " computed_lod";
        b_.fetch(text);
        regs.write(sample, 0xF);
        // In this form the sample is written to r[32+aL] and read back from it by the weighted
        // add. With at most 8 taps and aL counting from 0, this uses r32 to r39 and stays clear of
        // the coordinates at r40.
        if (relativeRegisters) {
            // Keep every tap in its own register, r[32 + aL].
            b_.alu(
                fmt::format("vop=max sop=retain_prev vdst=r[32+aL] a=r{} b=r{}", sample, sample));
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{} a=r[32+aL] b=c{}.x c=r{} rel1",
                               acc, weights, acc));
        } else {
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{} a=r{} b=c{}.x c=r{} rel1", acc,
                               sample, weights, acc));
        }
        // Sometimes other arithmetic shares the loop body, so that loops are not limited to the
        // bare kernel.
        if (rng_.percent(30))
            aluRun(rng_.between(1, 3));
    });
}

void PixelWriter::kill() {
    // An interpolated input against a constant or another input, whole vectors: the components
    // differ, so a kill on any component differs from one on all of them, and the outcome
    // differs from pixel to pixel.
    RegisterFile& regs = b_.regs();
    const int input = int(rng_.below(uint32_t(inputs_)));
    const bool scalar = rng_.percent(40);
    const char* op = killOpcode(scalar, rng_.below(killOpcodeCount(scalar)));
    // The scalar form tests a single component given as operand C. The vector half is a max
    // without a destination, so the kill is the only effect.
    if (scalar) {
        b_.alu(fmt::format("vop=max sop={} c={}r{}.{}", op, rng_.percent(30) ? "-" : "", input,
                           "xyzw"[rng_.below(4)]));
        return;
    }
    const std::string other = rng_.percent(50) ? fmt::format("c{}", b_.constants().pick(rng_))
                                               : b_.registerOperand(regs.pickSource(rng_), false);
    // The input appears on either side, since a comparison such as greater-than gives different
    // results when its operands are swapped.
    if (rng_.percent(50))
        b_.alu(fmt::format("vop={} sop=retain_prev a=r{} b={}", op, input, other));
    else
        b_.alu(fmt::format("vop={} sop=retain_prev a={} b=r{}", op, other, input));
}

void PixelWriter::exports() {
    RegisterFile& regs = b_.regs();
    // Instructions still waiting in the builder belong before the alloc, so they are written out
    // first.
    b_.flush();
    b_.controlFlow("alloc", "colors");
    aluRun(rng_.between(0, 3));
    // A register with all four components written is preferred; if there is none, any readable
    // source has to do.
    int colour = regs.pickWithComponents(rng_, 0xF);
    if (colour < 0)
        colour = regs.pickSource(rng_);
    int tint = b_.constants().pick(rng_);
    switch (rng_.weighted({35, 30, 20, 15})) {
        case 0:
            b_.alu(fmt::format("vop=max sop=retain_prev export=oC0 vmask=xyzw a=r{} b=r{}", colour,
                               colour));
            break;
        case 1:
            b_.alu(fmt::format("vop=mul sop=retain_prev export=oC0 vmask=xyzw a=r{} b=c{}", colour,
                               tint));
            break;
        case 2: {
            // Both halves of one instruction export to oC0 here: the vector half writes xyz and
            // the scalar half writes w from another register.
            int alpha = regs.pickSource(rng_);
            b_.alu(fmt::format("vop=mul sop=maxs export=oC0 vmask=xyz smask=w a=r{} b=c{} c={}",
                               colour, tint, b_.scalarOperand(alpha, 1)));
            break;
        }
        default: {
            int other = regs.pickSource(rng_);
            b_.alu(fmt::format("vop=mad sop=retain_prev export=oC0 vmask=xyzw a=r{} b=c{} c=r{}",
                               colour, tint, other));
            break;
        }
    }
    if (rng_.percent(70)) {
        // More targets, most recently computed values first, so that they are compared too.
        int targets = 1 + int(rng_.weighted({40, 30, 30}));
        const std::vector<int>& recent = regs.recent();
        for (int n = 1; n <= targets; ++n) {
            // Counts back from the end of the list: with two recent values, targets 1 and 2 take
            // the last and the one before it, and target 3 falls back to a random source.
            int v =
                n <= int(recent.size()) ? recent[recent.size() - size_t(n)] : regs.pickSource(rng_);
            b_.alu(
                fmt::format("vop=max sop=retain_prev export=oC{} vmask=xyzw a=r{} b=r{}", n, v, v));
        }
    }
    if (rng_.percent(4)) {
        int v = regs.pickSource(rng_);
        char comp = "xyzw"[rng_.below(4)];
        // The maximum of a value with itself is a plain move, and vsat clamps the result to the
        // range 0 to 1 for the depth.
        b_.alu(fmt::format("vop=max sop=retain_prev export=oDepth vmask=x a=r{}.{} b=r{}.{} vsat",
                           v, comp, v, comp));
    }
    b_.flush("exec", {}, true);
}

std::string PixelWriter::generate() {
    // Inputs: texture coordinates mostly, a vertex colour now and then, in r0 upwards.
    inputs_ = 1 + int(rng_.weighted({22, 26, 20, 13, 8, 5, 3, 3}));
    bool colour = rng_.percent(30);
    for (int i = 0; i < inputs_; ++i) {
        // The colour takes the last input, so a shader with a single input may have a colour and
        // no texture coordinate.
        if (colour && i == inputs_ - 1)
            b_.declare(fmt::format("interpolator COLOR 0 r{}", i));
        else
            b_.declare(fmt::format("interpolator TEXCOORD {} r{}", i, i));
        b_.regs().write(i, kAllComponents);
    }
    // The limit is at most 8 + 1 + 14 = 23, below the registers from r32 that blurLoop addresses
    // through aL. The 1 leaves room for the screen position.
    b_.regs().setLimit(inputs_ + 1 + rng_.between(2, 14));
    if (rng_.percent(4)) {
        // The screen position arrives in the register after the interpolators.
        b_.declare("reads_vpos");
        // Only x and y are marked as written, so later code does not pick z or w of this register.
        b_.regs().write(inputs_, 0x3);
    }

    chooseSamplers();
    int named = 1 + int(rng_.weighted({20, 25, 20, 15, 10, 10}));
    for (int i = 0; i < named; ++i)
        declareFloat(kFloatNames[rng_.below(std::size(kFloatNames))]);
    int literals = int(rng_.weighted({25, 30, 25, 15, 5}));
    for (int i = 0; i < literals; ++i)
        literal();

    // A target and not a hard cap: it is compared between sections, so the last section, the
    // remaining kills and the exports can go beyond it.
    int budget = instructionBudget(rng_, true);
    if (rng_.percent(50))
        coordinateMath();
    // Half of the time one sampler is left out of the opening group, but at least one fetch is
    // made.
    fetchGroup(std::max<int>(1, int(samplers_.size()) - int(rng_.below(2))));
    // Control-flow features are chosen per shader, as compiled shaders either use one or not.
    Features f;
    // Each counter holds how many sections of its kind may still be written; zero means the shader
    // does not use the feature.
    f.loop = rng_.percent(12) ? 1 : 0;
    f.call = rng_.percent(3) ? 1 : 0;
    f.ifElse = rng_.percent(3) ? 1 : 0;
    f.skip = rng_.percent(6) ? rng_.between(1, 2) : 0;
    f.boolClause = rng_.percent(20) ? rng_.between(1, 3) : 0;
    f.predication = rng_.percent(25) ? rng_.between(1, 3) : 0;
    f.kill = rng_.percent(30) ? rng_.between(1, 3) : 0;
    f.lod = rng_.percent(20) ? rng_.between(1, 3) : 0;
    while (int(b_.instructionCount()) < budget) {
        // The position of a weight is the case it selects, so list and cases must keep the same
        // order; the eleventh weight leads to default. A used-up counter gives weight 0, which
        // keeps its case from being drawn and the counter from going negative. The first three
        // weights are constant, so there is a choice left at any time.
        switch (rng_.weighted({44, 16, 14, f.predication ? 7u : 0u, f.boolClause ? 5u : 0u,
                               f.skip ? 3u : 0u, f.ifElse ? 3u : 0u, f.loop ? 4u : 0u,
                               f.kill ? 8u : 0u, f.lod ? 3u : 0u, f.call ? 3u : 0u})) {
            case 0:
                aluRun(rng_.between(2, 10));
                break;
            case 1: {  // dependent fetches from computed coordinates
                // The new coordinate is written first, so that the fetches after it can pick it as
                // their source.
                coordinateMath();
                fetchGroup(rng_.between(1, 3));
                break;
            }
            case 2:
                idiom();
                break;
            case 3:
                --f.predication;
                // The body is passed as a function because the section has to put its own
                // instructions around it.
                predicatedSection([&] { fetch(pickSampler()); });
                break;
            case 4:
                --f.boolClause;
                boolSection([&] { aluRun(rng_.between(2, 6)); }, rng_.percent(40));
                break;
            case 5:
                --f.skip;
                skipSection([&] { aluRun(rng_.between(2, 8)); });
                break;
            case 6:
                --f.ifElse;
                ifElseSection([&] { aluRun(rng_.between(2, 6)); },
                              [&] { aluRun(rng_.between(2, 6)); });
                break;
            case 7:
                --f.loop;
                blurLoop();
                break;
            case 8:
                --f.kill;
                kill();
                break;
            case 9:
                --f.lod;
                lodFeature();
                break;
            default:
                --f.call;
                callSection([&] { aluRun(rng_.between(3, 8)); });
                break;
        }
    }
    // The kills and level-of-detail work a shader was given come before its exports, also
    // when the budget ran out.
    for (; f.lod > 0; --f.lod)
        lodFeature();
    // Only level-of-detail work and kills are made up for here; loops, calls and branches that the
    // budget did not reach are dropped.
    for (; f.kill > 0; --f.kill)
        kill();
    exports();
    // Comes after the exports, so subroutine bodies follow the main program and do not stand in
    // its path.
    placeSubroutines();
    // Only the header lines are returned. generateSource passes them to the builder's text(),
    // which joins them with the declarations and code collected there.
    return "shader pixel\ntarget \"ps_3_0\"\n";
}

}  // namespace

// The writer is a temporary object; what it produced stays in the builder, which the caller owns.
std::string generatePixelShader(ProgramBuilder& builder) {
    return PixelWriter(builder).generate();
}

// Picks a size class by weight and then a count within it. The weights of each stage add up to 100
// and so read as percentages: 8 of 100 pixel shaders aim for 150 to 320 instructions, and 3 of 100
// vertex shaders for 150 to 220.
int instructionBudget(Rng& rng, bool pixel) {
    if (!pixel) {
        switch (rng.weighted({40, 45, 12, 3})) {
            case 0:
                return rng.between(6, 30);
            case 1:
                return rng.between(30, 80);
            case 2:
                return rng.between(80, 150);
            default:
                return rng.between(150, 220);
        }
    }
    switch (rng.weighted({30, 40, 22, 8})) {
        case 0:
            return rng.between(6, 20);
        case 1:
            return rng.between(20, 60);
        case 2:
            return rng.between(60, 150);
        default:
            return rng.between(150, 320);
    }
}

}  // namespace fxgen
