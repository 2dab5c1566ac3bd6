// Vertex shaders: vertex elements in several formats from one or two streams, optional
// skinning through a0-relative bone constants, the position transform, a light loop now and
// then, and the interpolator exports.
#include <algorithm>

#include <fmt/format.h>

#include "fxgen_shader.h"
#include "fxgen_stages.h"

namespace fxgen {

namespace {

struct Format {
    const char* name;
    const char* swizzle;
    int dwords;
    uint8_t written;
    const char* flags;
};

struct Element {
    const char* usage;
    int usageIndex;
    Format format;
    int stream = 0;
    int reg = -1;
};

const Format kPositionFormats[] = {
    {"32_32_32_float", "xyz1", 3, 0xF, ""},
    {"32_32_32_32_float", "xyzw", 4, 0xF, ""},
    {"16_16_16_16_float", "xyz1", 2, 0xF, ""},
};
const Format kNormalFormats[] = {
    {"32_32_32_float", "xyz0", 3, 0xF, ""},    {"10_11_11", "xyz_", 1, 0x7, "signed"},
    {"2_10_10_10", "xyz_", 1, 0x7, "signed"},  {"8_8_8_8", "xyz_", 1, 0x7, "signed"},
    {"16_16_16_16_float", "xyz_", 2, 0x7, ""}, {"11_11_10", "xyz_", 1, 0x7, "signed"},
};
const Format kTexcoordFormats[] = {
    {"32_32_float", "xy__", 2, 0x3, ""},
    {"16_16_float", "xy__", 1, 0x3, ""},
    {"16_16", "xy__", 1, 0x3, "signed"},
    {"32_32_32_32_float", "xyzw", 4, 0xF, ""},
};
const Format kColourFormats[] = {
    {"8_8_8_8", "xyzw", 1, 0xF, ""},
    {"8_8_8_8", "zyxw", 1, 0xF, ""},
    {"32_32_32_32_float", "xyzw", 4, 0xF, ""},
};
const Format kTangentFormats[] = {
    {"8_8_8_8", "xyzw", 1, 0xF, "signed"},
    {"32_32_32_32_float", "xyzw", 4, 0xF, ""},
    {"16_16_16_16", "xyzw", 2, 0xF, "signed"},
};
const Format kWeightFormat = {"8_8_8_8", "xyzw", 1, 0xF, ""};
const Format kIndexFormat = {"8_8_8_8", "xyzw", 1, 0xF, "integer"};
const Format kSizeFormat = {"32_float", "x___", 1, 0x1, ""};
// Integer data: an instance or bone id, a packed pair of ids, four 32-bit values.
const Format kIdFormats[] = {
    {"32", "x___", 1, 0x1, "integer"},
    {"32_32", "xy__", 2, 0x3, "integer"},
    {"32_32_32_32", "xyzw", 4, 0xF, "integer"},
    {"16_16", "xy__", 1, 0x3, "integer signed_nozero"},
};

const char* const kFloatNames[] = {"World",       "MaterialColor", "EyePosition",    "FogParams",
                                   "UVTransform", "AmbientColor",  "LightDirection", "WindParams",
                                   "Time",        "ShadowMatrix",  "ViewVector"};

template <size_t N>
const Format& pickFormat(Rng& rng, const Format (&formats)[N], std::initializer_list<uint32_t> w) {
    return formats[rng.weighted(w)];
}

class VertexWriter : public ShaderWriter {
public:
    explicit VertexWriter(ProgramBuilder& builder) : ShaderWriter(builder) {}
    std::string generate();

private:
    void chooseElements();
    void fetchElements();
    int skin(int position);
    void transform(int position);
    void lightLoop();
    void displacement();
    void outputs();
    void moreOutputs(int first);
    int element(const char* usage) const;

    std::vector<Element> elements_;
    int indexRegister_ = 0;
    int position_ = -1;
    int matrix_ = 0;
};

int VertexWriter::element(const char* usage) const {
    for (const Element& e : elements_)
        if (std::string(e.usage) == usage)
            return e.reg;
    return -1;
}

void VertexWriter::chooseElements() {
    elements_.push_back({"POSITION", 0, pickFormat(rng_, kPositionFormats, {80, 10, 10})});
    bool normal = rng_.percent(70);
    if (normal)
        elements_.push_back(
            {"NORMAL", 0, pickFormat(rng_, kNormalFormats, {45, 12, 12, 15, 10, 6})});
    if (rng_.percent(12)) {
        elements_.push_back({"BLENDWEIGHT", 0, kWeightFormat});
        elements_.push_back({"BLENDINDICES", 0, kIndexFormat});
    }
    if (normal && rng_.percent(25))
        elements_.push_back({"TANGENT", 0, pickFormat(rng_, kTangentFormats, {50, 30, 20})});
    if (rng_.percent(35))
        elements_.push_back({"COLOR", 0, pickFormat(rng_, kColourFormats, {60, 30, 10})});
    if (rng_.percent(85))
        elements_.push_back({"TEXCOORD", 0, pickFormat(rng_, kTexcoordFormats, {45, 30, 15, 10})});
    if (rng_.percent(20))
        elements_.push_back({"TEXCOORD", 1, pickFormat(rng_, kTexcoordFormats, {45, 30, 15, 10})});
    if (rng_.percent(2))
        elements_.push_back({"PSIZE", 0, kSizeFormat});
    if (rng_.percent(4))
        elements_.push_back({"TEXCOORD", 7, pickFormat(rng_, kIdFormats, {40, 20, 20, 20})});
    // Now and then the last elements come from a second stream (instance or lighting data).
    if (elements_.size() > 2 && rng_.percent(15))
        elements_.back().stream = 1;
}

void VertexWriter::fetchElements() {
    RegisterFile& regs = b_.regs();
    int index = 0;
    if (rng_.percent(10)) {
        // The index is computed (instancing, particle corners): the fetches read it from
        // another register, so they cannot be hoisted to the start.
        int k = declareFloat("InstanceParams");
        indexRegister_ = regs.fresh(rng_);
        b_.alu(fmt::format("vop=add sop=retain_prev vdst=r{}.x a=r0.x b=c{}.x", indexRegister_, k));
        regs.write(indexRegister_, 0x1);
        index = indexRegister_;
    }
    int stride[2] = {0, 0};
    for (const Element& e : elements_)
        stride[e.stream] += e.format.dwords;
    int offset[2] = {0, 0};
    bool full[2] = {false, false};
    for (Element& e : elements_) {
        e.reg = regs.fresh(rng_);
        std::string label = b_.newSlotLabel();
        b_.declare(fmt::format("vfetch_binding @{} {} {}", label, e.usage, e.usageIndex));
        std::string text =
            fmt::format("vfetch dst=r{}.{} src=r{}.x const={} format={} offset={}", e.reg,
                        e.format.swizzle, index, e.stream * 1, e.format.name, offset[e.stream]);
        if (full[e.stream])
            text += " mini";
        else
            text += fmt::format(" stride={}", stride[e.stream]);
        if (*e.format.flags)
            text += std::string(" ") + e.format.flags;
        if (std::string(e.format.name) == "16_16" && rng_.percent(25))
            text += " exp=-4";  // compressed coordinates scaled by 1/16
        if (!full[e.stream] && index != 0 && rng_.percent(30))
            text += " round";
        full[e.stream] = true;
        offset[e.stream] += e.format.dwords;
        b_.fetch(text, label);
        regs.write(e.reg, e.format.written);
    }
    position_ = elements_.front().reg;
}

int VertexWriter::skin(int position) {
    RegisterFile& regs = b_.regs();
    int weights = element("BLENDWEIGHT");
    int indices = element("BLENDINDICES");
    int bones = rng_.between(8, 50);
    int palette = declareFloat("Bones", bones * 3,
                               fmt::format("class=matrix_rows rows=3 columns=4 "
                                           "elements={}",
                                           bones));
    int three = literal("3 1 0 0");
    int idx = regs.fresh(rng_);
    b_.alu(fmt::format("vop=mul sop=retain_prev vdst=r{}.xy a=r{} b=c{}.x", idx, indices, three));
    regs.write(idx, 0x3);
    int influences = rng_.percent(60) ? 2 : 1;
    int skinned = -1;
    for (int k = 0; k < influences; ++k) {
        char comp = "xy"[k];
        b_.alu(fmt::format("vop=maxa sop=retain_prev a=r{}.{} b=r{}.{}", idx, comp, idx, comp));
        int t = regs.fresh(rng_);
        for (int row = 0; row < 3; ++row)
            b_.alu(fmt::format("vop=dp4 sop=retain_prev vdst=r{}.{} a=r{} b=c{} addr=a0 rel1", t,
                               "xyz"[row], position, palette + row));
        regs.write(t, 0x7);
        if (skinned < 0) {
            skinned = t;
            b_.alu(
                fmt::format("vop=mul sop=retain_prev vdst=r{}.xyz a=r{} b=r{}.x", t, t, weights));
        } else {
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{}.xyz a=r{} b=r{}.y c=r{}", skinned,
                               t, weights, skinned));
        }
    }
    b_.alu(
        fmt::format("vop=max sop=retain_prev vdst=r{}.w a=c{}.y b=c{}.y", skinned, three, three));
    regs.write(skinned, 0x8);
    return skinned;
}

void VertexWriter::transform(int position) {
    RegisterFile& regs = b_.regs();
    b_.flush();
    b_.controlFlow("alloc", "position");
    switch (rng_.weighted({55, 35, 10})) {
        case 0:
            for (int row = 0; row < 4; ++row)
                b_.alu(fmt::format("vop=dp4 sop=retain_prev export=oPos vmask={} a=r{} b=c{}",
                                   "xyzw"[row], position, matrix_ + row));
            break;
        case 1: {
            int t = regs.fresh(rng_);
            b_.alu(fmt::format("vop=mul sop=retain_prev vdst=r{} a=r{}.w b=c{}", t, position,
                               matrix_ + 3));
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{} a=r{}.z b=c{} c=r{}", t, position,
                               matrix_ + 2, t));
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{} a=r{}.y b=c{} c=r{}", t, position,
                               matrix_ + 1, t));
            b_.alu(fmt::format("vop=mad sop=retain_prev export=oPos vmask=xyzw a=r{}.x b=c{} c=r{}",
                               position, matrix_, t));
            regs.write(t, 0xF);
            break;
        }
        default: {
            int world = declareFloat("World", 4, "class=matrix_columns rows=4 columns=4");
            int w = regs.fresh(rng_);
            for (int row = 0; row < 4; ++row)
                b_.alu(fmt::format("vop=dp4 sop=retain_prev vdst=r{}.{} a=r{} b=c{}", w,
                                   "xyzw"[row], position, world + row));
            regs.write(w, 0xF);
            for (int row = 0; row < 4; ++row)
                b_.alu(fmt::format("vop=dp4 sop=retain_prev export=oPos vmask={} a=r{} b=c{}",
                                   "xyzw"[row], w, matrix_ + row));
            position_ = w;
            break;
        }
    }
}

void VertexWriter::lightLoop() {
    RegisterFile& regs = b_.regs();
    int normal = element("NORMAL");
    if (normal < 0)
        normal = position_;
    int lights = rng_.between(2, 8);
    int directions = declareFloat("LightDirections", lights);
    int colours = declareFloat("LightColors", lights);
    int ambient = declareFloat("AmbientColor");
    int zero = literal("0 0 0 1");
    int acc = regs.fresh(rng_);
    b_.alu(fmt::format("vop=max sop=retain_prev vdst=r{} a=c{} b=c{}", acc, ambient, ambient));
    regs.write(acc, 0xF);
    loop(lights, rng_.percent(40), rng_.percent(15), [&](int) {
        int d = regs.fresh(rng_);
        b_.alu(fmt::format("vop=dp3 sop=retain_prev vdst=r{}.x a=r{} b=-c{} rel1", d, normal,
                           directions));
        b_.alu(fmt::format("vop=max sop=retain_prev vdst=r{}.x a=r{}.x b=c{}.x", d, d, zero));
        regs.write(d, 0x1);
        b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{}.xyz a=c{} b=r{}.x c=r{} rel1", acc,
                           colours, d, acc));
        if (rng_.percent(25))
            aluRun(rng_.between(1, 3));
    });
}

void VertexWriter::displacement() {
    // Vertex texture fetch: a height map moves the position along the normal.
    RegisterFile& regs = b_.regs();
    int uv = element("TEXCOORD");
    int normal = element("NORMAL");
    if (uv < 0 || normal < 0)
        return;
    b_.declare("constant HeightMap sampler s0");
    int h = regs.fresh(rng_);
    b_.fetch(
        fmt::format("tfetch sample dst=r{}.x___ src=r{}.xy const=0 dim=2d mag=1 min=1", h, uv));
    regs.write(h, 0x1);
    int scale = declareFloat("DisplacementScale");
    b_.alu(fmt::format("vop=mul sop=retain_prev vdst=r{}.x a=r{}.x b=c{}.x", h, h, scale));
    b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{}.xyz a=r{} b=r{}.x c=r{}", position_,
                       normal, h, position_));
}

void VertexWriter::outputs() {
    RegisterFile& regs = b_.regs();
    b_.flush();
    b_.controlFlow("alloc", "interpolators");
    int count = 1 + int(rng_.weighted({20, 25, 20, 12, 8, 6, 5, 4}));
    const bool more = rng_.percent(80);
    if (more)
        moreOutputs(count);
    int uv = element("TEXCOORD");
    int normal = element("NORMAL");
    int colour = element("COLOR");
    for (int o = 0; o < count; ++o) {
        std::string usage = fmt::format("TEXCOORD {}", o);
        if (o == count - 1 && colour >= 0 && rng_.percent(70))
            usage = "COLOR 0";
        else if (o == count - 1 && rng_.percent(5))
            usage = "FOG 0";
        else if (o == count - 1 && rng_.percent(3))
            usage = "POSITION 1";
        b_.declare(fmt::format("interpolator {} o{}", usage, o));
        if (usage == "COLOR 0") {
            b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask=xyzw a=r{} b=r{}", o,
                               colour, colour));
            continue;
        }
        if (usage == "FOG 0") {
            int t = regs.fresh(rng_);
            int fog = declareFloat("FogParams");
            b_.alu(fmt::format("vop=mad sop=retain_prev vdst=r{}.x a=r{}.z b=c{}.x c=c{}.y", t,
                               position_, fog, fog));
            b_.alu(fmt::format("vop=max sop=exp sdst=r{}.y c=r{}.x", t, t));
            b_.alu(
                fmt::format("vop=max sop=retain_prev export=o{} vmask=x a=r{}.y b=r{}.y", o, t, t));
            regs.write(t, 0x3);
            continue;
        }
        switch (rng_.weighted({30, 20, 15, 10, 25})) {
            case 0:
                if (uv >= 0) {
                    b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask=xy a=r{} b=r{}", o,
                                       uv, uv));
                    break;
                }
                [[fallthrough]];
            case 1:
                if (uv >= 0) {
                    int k = b_.constants().pick(rng_);
                    b_.alu(fmt::format(
                        "vop=mad sop=retain_prev export=o{} vmask=xy a=r{}.xy b=c{}.xy c=c{}.zw", o,
                        uv, k, k));
                    break;
                }
                [[fallthrough]];
            case 2:
                if (normal >= 0) {
                    int t = regs.fresh(rng_);
                    int world = b_.constants().pick(rng_);
                    for (int row = 0; row < 3; ++row)
                        b_.alu(fmt::format("vop=dp3 sop=retain_prev vdst=r{}.{} a=r{} b=c{}", t,
                                           "xyz"[row], normal, world));
                    regs.write(t, 0x7);
                    b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask=xyz a=r{} b=r{}",
                                       o, t, t));
                    break;
                }
                [[fallthrough]];
            case 3: {
                int eye = declareFloat("EyePosition");
                int t = regs.fresh(rng_);
                b_.alu(fmt::format("vop=add sop=retain_prev vdst=r{}.xyz a=c{} b=-r{}", t, eye,
                                   position_));
                regs.write(t, 0x7);
                b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask=xyz a=r{} b=r{}", o, t,
                                   t));
                break;
            }
            default: {
                aluRun(rng_.between(1, 4));
                int v = regs.pickSource(rng_);
                std::string mask = b_.writeMask();
                b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask={} a=r{} b=r{}", o,
                                   mask, v, v));
                break;
            }
        }
    }
}

void VertexWriter::moreOutputs(int first) {
    // The most recently computed values in the free interpolator slots, so that they are compared
    // too.
    RegisterFile& regs = b_.regs();
    const std::vector<int>& recent = regs.recent();
    int count = std::min<int>({16 - first, int(recent.size()), rng_.between(2, 8)});
    for (int i = 0; i < count; ++i) {
        const int o = first + i;
        const int v = recent[recent.size() - 1 - size_t(i)];
        b_.declare(fmt::format("interpolator TEXCOORD {} o{}", o, o));
        // Both halves on one component write 1.0 there.
        b_.alu(fmt::format("vop=max sop=retain_prev export=o{} vmask=xyzw{} a=r{} b=r{}", o,
                           rng_.percent(15) ? " smask=w" : "", v, v));
    }
}

std::string VertexWriter::generate() {
    RegisterFile& regs = b_.regs();
    regs.write(0, 0x1);  // the vertex index
    matrix_ = declareFloat("WorldViewProjection", 4, "class=matrix_columns rows=4 columns=4");
    int named = int(rng_.weighted({25, 30, 25, 20}));
    for (int i = 0; i < named; ++i)
        declareFloat(kFloatNames[rng_.below(std::size(kFloatNames))]);
    int literals = int(rng_.weighted({35, 35, 20, 10}));
    for (int i = 0; i < literals; ++i)
        literal();

    chooseElements();
    regs.setLimit(int(elements_.size()) + 1 + rng_.between(4, 16));
    int budget = instructionBudget(rng_, false);
    fetchElements();
    b_.flush();
    if (rng_.percent(4))
        displacement();
    int position = position_;
    if (element("BLENDINDICES") >= 0)
        position = skin(position);
    position_ = position;
    transform(position);
    Features f;
    f.loop = rng_.percent(10) ? 1 : 0;
    f.call = rng_.percent(3) ? 1 : 0;
    f.ifElse = rng_.percent(2) ? 1 : 0;
    f.skip = rng_.percent(4) ? 1 : 0;
    f.boolClause = rng_.percent(20) ? rng_.between(1, 3) : 0;
    f.predication = rng_.percent(30) ? rng_.between(1, 2) : 0;
    while (int(b_.instructionCount()) + 4 < budget) {
        switch (rng_.weighted({50, 15, f.loop ? 8u : 0u, f.boolClause ? 8u : 0u,
                               f.predication ? 6u : 0u, f.skip ? 3u : 0u, f.ifElse ? 3u : 0u,
                               f.call ? 3u : 0u})) {
            case 0:
                aluRun(rng_.between(2, 8));
                break;
            case 1:
                idiom();
                break;
            case 2:
                --f.loop;
                lightLoop();
                break;
            case 3:
                --f.boolClause;
                boolSection([&] { aluRun(rng_.between(2, 6)); }, rng_.percent(40));
                break;
            case 4:
                --f.predication;
                predicatedSection({});
                break;
            case 5:
                --f.skip;
                skipSection([&] { aluRun(rng_.between(2, 6)); });
                break;
            case 6:
                --f.ifElse;
                ifElseSection([&] { aluRun(rng_.between(2, 5)); },
                              [&] { aluRun(rng_.between(2, 5)); });
                break;
            default:
                --f.call;
                callSection([&] { aluRun(rng_.between(3, 8)); });
                break;
        }
    }
    outputs();
    b_.flush("exec", {}, true);
    placeSubroutines();
    return "shader vertex\ntarget \"vs_3_0\"\n";
}

}  // namespace

std::string generateVertexShader(ProgramBuilder& builder) {
    return VertexWriter(builder).generate();
}

}  // namespace fxgen
