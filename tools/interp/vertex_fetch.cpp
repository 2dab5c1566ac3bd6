// The vertex fetch instruction: the index from a register, the element through the host's
// vertex fetch row (binding mode for containers, instruction mode for bare microcode), and the
// destination swizzle. A mini fetch reuses the index (and in instruction mode the row and
// stride) of the last full fetch this lane ran.
#include "lane.h"
#include "precision.h"
#include "vertex_format.h"

#include <cmath>

namespace zushaders::interp {

namespace {

uint32_t fetchRegister(const RunContext& run, uint32_t reg, bool relative) {
    return relative ? static_cast<uint32_t>(static_cast<int32_t>(reg) + run.aL) & 63u : reg;
}

// uint(int(floor(v))): undefined where the float has no integer value in range.
uint32_t vertexIndex(float v, uint16_t& undefined) {
    float f = std::floor(v);
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) {
        undefined |= kUndefinedConversion;
        return 0;
    }
    return static_cast<uint32_t>(static_cast<int32_t>(f));
}

uint16_t fetchUndefinedMask(const FetchUndefined& u) {
    return u.any() ? kUndefinedVertexRead : 0;
}

}  // namespace

void writeFetchResult(const RunContext& run, Lane& lane, FetchWords words, const float value[4],
                      const uint16_t undefined[4], const float error[4]) {
    uint32_t r = fetchRegister(run, words.destRegister(), words.destRelative());
    uint32_t swizzle = words.destSwizzle();
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t code = (swizzle >> (3 * i)) & 7u;
        if (code == 7)
            continue;
        if (code < 4)
            lane.write(r, i, value[code], undefined[code], error[code]);
        else
            lane.write(r, i, code == 5 ? 1.0f : 0.0f, 0, 0.0f);
    }
}

void executeVertexFetch(const RunContext& run, Lane& lane, uint32_t slot, FetchWords f) {
    const Program& p = run.program;
    Features own;
    own.set(feature::kVertexFetch);
    if (f.sourceRelative() || f.destRelative())
        own.set(feature::kRelativeFetch);
    if (!f.mini()) {
        uint32_t src = fetchRegister(run, f.sourceRegister(), f.sourceRelative());
        uint32_t c = f.indexComponent();
        lane.vfIndexF = lane.rf[src][c];
        uint16_t u = lane.ru[src][c];
        float v = lane.r[src][c];
        float index = f.roundIndex() ? v + 0.5f : v;
        if (precision::nearInteger(index, lane.re[src][c]) ||
            (precision::isDenormal(index) && index < 0.0f))
            u |= kUndefinedPrecision;
        lane.vfIndex = vertexIndex(index, u);
        lane.vfIndexU = u;
        if (p.bare) {
            lane.vfBinding = static_cast<uint32_t>(p.vertexInputBySlot[slot]);
            lane.vfStride = f.strideDwords() * 4;
        }
    }
    FetchUndefined fu;
    Float4 element;
    VertexFormatWord word;
    if (p.bare) {
        word.setFormat(f.dataFormat())
            .setSigned(f.formatSigned())
            .setInteger(f.formatInteger())
            .setSignedNoZero(f.formatSignedNoZero())
            .setExponentAdjust(signExtend(f.exponentAdjust(), 6))
            .setSwizzle(VertexFormatWord::kIdentitySwizzle);
        element = fetchRawElement(run.draw, lane.vfBinding, lane.vfIndex, lane.vfStride,
                                  f.offsetDwords() * 4, word, &fu);
    } else {
        uint32_t binding = static_cast<uint32_t>(p.vertexInputBySlot[slot]);
        element = fetchBindingElement(run.draw, binding, lane.vfIndex, &fu);
        if (binding < 16)
            word.value = run.draw.draw.vertexFetch[binding].wordOrEndian;
    }
    own.set(feature::kVertexFormat + word.format());
    lane.executed |= own;
    lane.fetchF = own | lane.vfIndexF;
    uint16_t u = lane.vfIndexU | fetchUndefinedMask(fu);
    const uint16_t undefined[4] = {u, u, u, u};
    // Normalising divisions and the exponent adjust may be approximate on a device.
    const float ulps = static_cast<float>(vertexElementUlpBudget(word));
    float error[4];
    for (int i = 0; i < 4; ++i)
        error[i] = ulps * precision::ulp(element[i]);
    writeFetchResult(run, lane, f, element.data(), undefined, error);
    lane.fetchF.reset();
}

}  // namespace zushaders::interp
