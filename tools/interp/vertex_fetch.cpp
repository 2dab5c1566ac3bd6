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

// The fetch's own features (its format, relative addressing) join what went into the index.
void recordFetchFeatures(Lane& lane, FetchWords f, const VertexFormatWord& word) {
    Features own;
    own.set(feature::kVertexFetch);
    own.set(feature::kVertexFormat + word.format());
    if (f.sourceRelative() || f.destRelative())
        own.set(feature::kRelativeFetch);
    lane.executed |= own;
    lane.fetchF = own | lane.vfIndexF;
}

}  // namespace

void writeFetchResult(const RunContext& run, Lane& lane, FetchWords words, const Tracked4& result) {
    uint32_t r = registerIndex(run, words.destRegister(), words.destRelative());
    uint32_t swizzle = words.destSwizzle();
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t code = (swizzle >> (3 * i)) & 7u;
        if (code == 7)
            continue;
        if (code < 4)
            lane.write(r, i, result[code]);
        else
            lane.write(r, i, {code == 5 ? 1.0f : 0.0f, 0, 0.0f});
    }
}

void executeVertexFetch(const RunContext& run, Lane& lane, uint32_t slot, FetchWords f) {
    const Program& p = run.program;
    if (!f.mini()) {
        uint32_t src = registerIndex(run, f.sourceRegister(), f.sourceRelative());
        uint32_t c = f.indexComponent();
        lane.vfIndexF = lane.rf[src][c];
        uint16_t u = lane.r[src][c].undefined;
        float v = lane.r[src][c].value;
        float index = f.roundIndex() ? v + 0.5f : v;
        if (precision::nearInteger(index, lane.r[src][c].error) ||
            (precision::isDenormal(index) && index < 0.0f))
            u |= kUndefinedPrecision;
        lane.vfIndex = vertexIndex(index, u);
        lane.vfIndexUndefined = u;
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
    recordFetchFeatures(lane, f, word);
    const uint16_t u = lane.vfIndexUndefined | fetchUndefinedMask(fu);
    // Normalising divisions and the exponent adjust may be approximate on a device.
    const float ulps = static_cast<float>(vertexElementUlpBudget(word));
    Tracked4 result;
    for (int i = 0; i < 4; ++i)
        result[i] = {element[i], u, ulps * precision::ulp(element[i])};
    writeFetchResult(run, lane, f, result);
    lane.fetchF.reset();
}

}  // namespace zushaders::interp
