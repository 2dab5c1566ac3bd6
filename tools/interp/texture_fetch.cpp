// Texture fetch instructions: sampling with a level of detail set, computed from the quad's
// derivatives or from shader gradients; the level-of-detail, gradient and weight queries; the
// setters of the level of detail and gradients. Coordinates take the guest texture size for
// unnormalised coordinates and texel offsets; 1D textures are N x 1 2D textures sampled on their
// middle row; stacked 3D textures are 2D arrays whose slice is chosen from r; cube coordinates
// (S, T, face) become a direction first.
//
// A fetch runs on every lane of a group at once, because implicit derivatives need the 2x2
// quad; they are defined only where all four lanes run the fetch and fine and coarse
// derivatives agree.
#include "lane.h"
#include "precision.h"
#include "sampling.h"
#include "xenos_math.h"

#include <cmath>

namespace zushaders::interp {

namespace {

constexpr uint32_t kDim1D = 0, kDim2D = 1, kDim3D = 2, kDimCube = 3;

// What one lane computes before the sample: the coordinate passed to the sampler (up to three
// components), the texel-space facts for the weights query, and its undefined marks.
struct LaneFetch {
    float c[3] = {};     // the coordinate the sampler sees (direction for cubes)
    float kc[3] = {};    // the normalised coordinate before the 1D row or the array slice
    float size[3] = {};  // the guest size as float, where the instruction reads it
    uint16_t u = 0;
    float e = 0.0f;  // error bound of the coordinate, the largest over its components
    Tracked4 result = {};
};

// A coordinate error below this fraction of a texel is far inside the device's own sub-texel
// rounding, which the sampler emulation accounts for.
constexpr float kNegligibleTexels = 1.0f / 4096.0f;
// Rounding of a filtered blend, in ulps of the largest texel that entered it.
constexpr float kFilterRoundingUlps = 8.0f;

struct Texture {
    const execution::TextureImage* image = nullptr;
    const execution::SamplerDesc* sampler = nullptr;
    bool stacked = false;
};

// The guest size of a host size: uint(host * zu_TexInvScale[slot] + 0.5).
uint32_t guestSize(uint32_t host, float invScale, uint16_t& undefined) {
    float v = static_cast<float>(host) * invScale + 0.5f;
    if (!(v >= 0.0f && v < 4294967296.0f)) {
        undefined |= kUndefinedConversion;
        return 0;
    }
    return static_cast<uint32_t>(v);
}

class TextureFetch {
public:
    TextureFetch(const RunContext& run, std::array<Lane, 4>& lanes, uint32_t mask, bool fullQuad,
                 uint32_t slot, FetchWords f)
        : run_(run),
          lanes_(lanes),
          mask_(mask),
          fullQuad_(fullQuad),
          slot_(slot),
          f_(f),
          pixel_(run.program.isPixel) {}

    void execute() {
        const auto op = static_cast<FetchOpcode>(f_.opcode());
        switch (op) {
            case FetchOpcode::SetLod:
            case FetchOpcode::SetGradientsH:
            case FetchOpcode::SetGradientsV:
                return setters(op);
            case FetchOpcode::BorderFraction:
                return borderFraction();
            case FetchOpcode::GetGradients:
                return gradients();
            default:
                return sampleOrQuery(op);
        }
    }

private:
    bool runs(uint32_t l) const { return ((mask_ >> l) & 1u) != 0; }

    float coordinate(const Lane& lane, uint32_t i, uint16_t& u, float& e) const {
        uint32_t r = registerIndex(run_, f_.sourceRegister(), f_.sourceRelative());
        uint32_t c = f_.coordComponent(i);
        u |= lane.r[r][c].undefined;
        e = std::fmax(e, lane.r[r][c].error);
        return lane.r[r][c].value;
    }

    void setters(FetchOpcode op) {
        for (uint32_t l = 0; l < 4; ++l) {
            if (!runs(l))
                continue;
            Lane& lane = lanes_[l];
            uint16_t u = 0;
            float e = 0.0f;
            if (op == FetchOpcode::SetLod) {
                const float level = coordinate(lane, 0, u, e);
                lane.texLod = {level, static_cast<uint16_t>(u | lane.taint), e};
                continue;
            }
            TrackedGradient& g = op == FetchOpcode::SetGradientsH ? lane.gradH : lane.gradV;
            for (uint32_t i = 0; i < 3; ++i)
                g.value[i] = coordinate(lane, i, u, e);
            g.undefined = u | lane.taint;
            g.error = e;
        }
    }

    void borderFraction() {
        static constexpr Tracked4 kZero = {};
        for (uint32_t l = 0; l < 4; ++l) {
            if (runs(l))
                writeFetchResult(run_, lanes_[l], f_, kZero);
        }
    }

    // Fine derivatives of a per-lane value along x and y, and whether they are defined (all
    // four lanes ran, and fine and coarse agree).
    // Fine derivatives of a per-lane value along x and y; how far each lane's fine derivative
    // lies from the coarse one (a device may use either); whether they are defined at all.
    struct Derivative {
        float dx[4] = {};
        float dy[4] = {};
        float spreadX[4] = {};
        float spreadY[4] = {};
        bool defined = false;
    };

    // Fine and coarse derivatives may differ by the rounding of the values themselves; beyond
    // that (a value that is not linear over the quad) the device's choice matters.
    static bool close(float fine, float coarse, float roundingSlack) {
        float scale = std::fmax(std::fabs(fine), std::fabs(coarse));
        return std::fabs(fine - coarse) <= scale * 1e-3f + roundingSlack;
    }

    Derivative derivative(const float value[4]) const {
        Derivative d;
        d.defined = fullQuad_;
        float largest = 0.0f;
        for (uint32_t l = 0; l < 4; ++l)
            largest = std::fmax(largest, std::fabs(value[l]));
        const float slack = 8.0f * precision::ulp(largest);
        for (uint32_t l = 0; l < 4; ++l) {
            uint32_t row = l & 2u, column = l & 1u;
            d.dx[l] = value[row + 1] - value[row];
            d.dy[l] = value[column + 2] - value[column];
        }
        for (uint32_t l = 0; l < 4; ++l) {
            d.spreadX[l] = std::fabs(d.dx[l] - d.dx[0]);
            d.spreadY[l] = std::fabs(d.dy[l] - d.dy[0]);
            if (!close(d.dx[l], d.dx[0], slack) || !close(d.dy[l], d.dy[0], slack))
                d.defined = false;
        }
        return d;
    }

    void gradients() {
        float x[4] = {}, y[4] = {};
        uint16_t u[4] = {};
        float e = 0.0f;
        for (uint32_t l = 0; l < 4; ++l) {
            if (!runs(l))
                continue;
            x[l] = coordinate(lanes_[l], 0, u[l], e);
            y[l] = coordinate(lanes_[l], 1, u[l], e);
        }
        Derivative dx = derivative(x), dy = derivative(y);
        uint16_t quadU = 0;
        for (uint32_t l = 0; l < 4; ++l)
            quadU |= u[l];
        for (uint32_t l = 0; l < 4; ++l) {
            if (!runs(l))
                continue;
            Tracked4 result = {};
            if (pixel_) {
                // The coarse derivatives are what the shader model's ddx and ddy give.
                const float value[4] = {dx.dx[0], dx.dy[0], dy.dx[0], dy.dy[0]};
                const uint16_t mark =
                    quadU | ((dx.defined && dy.defined) ? 0 : kUndefinedDerivatives);
                // A device with fine derivatives gives this lane's own.
                const float spread[4] = {dx.spreadX[l], dx.spreadY[l], dy.spreadX[l],
                                         dy.spreadY[l]};
                for (uint32_t i = 0; i < 4; ++i)
                    result[i] = {value[i], mark, precision::rounded(value[i], 2 * e) + spread[i]};
            }
            writeFetchResult(run_, lanes_[l], f_, result);
        }
    }

    // The texture and sampler of this fetch; null image where the draw does not bind one.
    Texture texture(uint32_t dim, uint16_t& undefined) const {
        const execution::DrawInputs& d = run_.draw;
        Texture t;
        uint32_t index = d.draw.textureIndex[f_.fetchConstant()];
        const std::vector<execution::TextureImage>* list = &d.textures2D;
        execution::TextureKind kind = execution::TextureKind::Texture2D;
        if (dim == kDim3D) {
            t.stacked = (index & kStackedTextureBit) != 0;
            if (t.stacked) {
                index &= ~kStackedTextureBit;
                list = &d.textures2DArray;
                kind = execution::TextureKind::Texture2DArray;
            } else {
                list = &d.textures3D;
                kind = execution::TextureKind::Texture3D;
            }
        } else if (dim == kDimCube) {
            list = &d.texturesCube;
            kind = execution::TextureKind::TextureCube;
        }
        if (index < list->size() && (*list)[index].kind == kind)
            t.image = &(*list)[index];
        int16_t binding = run_.program.samplerBySlot[slot_];
        if (binding >= 0) {
            const uint32_t* slots = pixel_ ? d.draw.psSampler : d.draw.vsSampler;
            uint32_t s = slots[binding & 31];
            if (s < d.samplers.size())
                t.sampler = &d.samplers[s];
        }
        if (t.image == nullptr || t.sampler == nullptr)
            undefined |= kUndefinedTexture;
        return t;
    }

    // Guest size of the bound texture's level 0, as GetDimensions and zu_GuestSize give it.
    void readSize(const Texture& t, uint32_t dim, LaneFetch& lf) const {
        uint32_t w = 0, h = 0, depth = 0;
        if (t.image != nullptr) {
            w = t.image->width;
            h = t.image->height;
            depth = t.image->kind == execution::TextureKind::TextureCube ? 1 : t.image->depth;
        }
        const Float4& inv = run_.draw.scale.texInvScale[f_.fetchConstant()];
        if (run_.program.options.guestTextureSize) {
            w = guestSize(w, inv[0], lf.u);
            h = guestSize(h, inv[1], lf.u);
        }
        lf.size[0] = static_cast<float>(w);
        lf.size[1] = static_cast<float>(h);
        lf.size[2] = static_cast<float>(dim == kDim3D ? depth : 0);
    }

    float offset(uint32_t axis) const { return static_cast<float>(f_.offsetHalfTexels(axis)) / 2; }

    bool hasOffsets(uint32_t dim) const {
        if (dim == kDimCube)
            return false;
        return offset(0) != 0 || ((dim == kDim2D || dim == kDim3D) && offset(1) != 0) ||
               (dim == kDim3D && offset(2) != 0);
    }

    // The coordinate of one lane up to the sampler's input.
    void prepareLane(const Lane& lane, FetchOpcode op, uint32_t dim, const Texture& t,
                     LaneFetch& lf) const {
        uint32_t n = dim == kDim1D ? 1 : (dim == kDim2D ? 2 : 3);
        for (uint32_t i = 0; i < n; ++i)
            lf.kc[i] = coordinate(lane, i, lf.u, lf.e);
        bool unnormalized = f_.unnormalized();
        if (dim == kDimCube) {
            bool f = op == FetchOpcode::Sample && (offset(0) != 0 || offset(1) != 0);
            if (unnormalized || f)
                readSize(t, dim, lf);
            for (uint32_t i = 0; i < 2; ++i) {
                if (unnormalized && f)
                    lf.kc[i] = (lf.kc[i] + offset(i)) / lf.size[i];
                else if (unnormalized)
                    lf.kc[i] /= lf.size[i];
                else if (f)
                    lf.kc[i] += offset(i) / lf.size[i];
            }
            if (op == FetchOpcode::Sample && offset(2) != 0)
                lf.kc[2] += offset(2);
            if (unnormalized || f)
                lf.e = divisionError(lf);
            // The face is chosen by truncation: an approximate face number near an integer.
            if (precision::nearInteger(lf.kc[2], lf.e))
                lf.u |= kUndefinedPrecision;
            cubeDirection(lf.kc, lf.c);
            lf.e *= 2.0f;
            return;
        }
        bool offsets = hasOffsets(dim);
        bool needSize = dim == kDim3D || op == FetchOpcode::GetWeights || unnormalized || offsets;
        if (needSize)
            readSize(t, dim, lf);
        for (uint32_t i = 0; i < n; ++i) {
            if (unnormalized)
                lf.kc[i] /= lf.size[i];
        }
        if (offsets) {
            for (uint32_t i = 0; i < n; ++i)
                lf.kc[i] += offset(i) / lf.size[i];
        }
        if (unnormalized || offsets)
            lf.e = divisionError(lf);
        lf.c[0] = lf.kc[0];
        lf.c[1] = dim == kDim1D ? 0.5f : lf.kc[1];
        lf.c[2] = n == 3 ? lf.kc[2] : 0.0f;
        if (dim == kDim3D && t.stacked)
            lf.c[2] = lf.kc[2] * lf.size[2] - 0.5f;
    }

    // The coordinate's bound after divisions by the size (approximate on a device) and the
    // offsets' additions.
    static float divisionError(const LaneFetch& lf) {
        float e = lf.e;
        float smallest = std::fmin(lf.size[0], lf.size[1]);
        if (smallest > 0.0f)
            e /= smallest;
        float largest =
            std::fmax(std::fabs(lf.kc[0]), std::fmax(std::fabs(lf.kc[1]), std::fabs(lf.kc[2])));
        return e + (precision::kDivideUlps + 1.0f) * precision::ulp(largest);
    }

    // zu_CubeDirection: (S, T, face) with S, T in [1, 2] back to a direction.
    static void cubeDirection(const float c[3], float out[3]) {
        float u = (c[0] - 1.5f) * 2.0f, v = (c[1] - 1.5f) * 2.0f;
        float face = c[2] >= 0.0f ? c[2] : 0.0f;
        face = face > 5.0f ? 5.0f : face;
        switch (static_cast<uint32_t>(face)) {
            case 0:
                out[0] = 1, out[1] = -v, out[2] = -u;
                break;
            case 1:
                out[0] = -1, out[1] = -v, out[2] = u;
                break;
            case 2:
                out[0] = u, out[1] = 1, out[2] = v;
                break;
            case 3:
                out[0] = u, out[1] = -1, out[2] = -v;
                break;
            case 4:
                out[0] = u, out[1] = -v, out[2] = 1;
                break;
            default:
                out[0] = -u, out[1] = -v, out[2] = -1;
                break;
        }
    }

    // Components of the sampler's coordinate that carry derivatives: s, t (and r for 3D and
    // cube), never the array slice.
    static uint32_t derivativeComponents(uint32_t dim, bool stacked) {
        if (dim == kDim3D)
            return stacked ? 2 : 3;
        return dim == kDimCube ? 3 : 2;
    }

    void sampleOrQuery(FetchOpcode op) {
        const uint32_t dim = f_.dimension();
        uint16_t textureU = 0;
        const Texture t = texture(dim, textureU);
        LaneFetch lf[4];
        for (uint32_t l = 0; l < 4; ++l) {
            if (runs(l))
                prepareLane(lanes_[l], op, dim, t, lf[l]);
        }
        // Implicit derivatives of the sampler's coordinate over the quad.
        const uint32_t dc = derivativeComponents(dim, t.stacked);
        Derivative deriv[3];
        bool derivativesDefined = pixel_;
        for (uint32_t i = 0; i < dc; ++i) {
            float v[4] = {lf[0].c[i], lf[1].c[i], lf[2].c[i], lf[3].c[i]};
            deriv[i] = derivative(v);
            derivativesDefined = derivativesDefined && deriv[i].defined;
        }
        uint16_t quadU = 0;
        for (uint32_t l = 0; l < 4; ++l)
            quadU |= runs(l) ? lf[l].u : 0;
        uint16_t derivU = quadU | (derivativesDefined ? 0 : kUndefinedDerivatives);

        for (uint32_t l = 0; l < 4; ++l) {
            if (!runs(l))
                continue;
            Lane& lane = lanes_[l];
            SampleRequest request;
            for (uint32_t i = 0; i < 3; ++i)
                request.coords[i] = lf[l].c[i];
            for (uint32_t i = 0; i < dc; ++i) {
                request.ddx[i] = deriv[i].dx[l];
                request.ddy[i] = deriv[i].dy[l];
            }
            Tracked4& result = lf[l].result;
            uint16_t base = lf[l].u | textureU | coordinatePrecision(t, lf[l]);
            for (uint32_t i = 0; i < 4; ++i)
                result[i].undefined = base;
            if (op == FetchOpcode::Sample) {
                sampleInto(lane, t, lf[l], request, base, derivU);
            } else if (op == FetchOpcode::GetLod) {
                if (pixel_)
                    result[0].value = lod(t, request, result[0].undefined, result[0].error, derivU);
            } else {
                weights(dim, t, lf[l], request, derivU);
            }
            writeFetchResult(run_, lane, f_, result);
        }
    }

    // The sample itself: the texel value, its bound from the coordinate's error and the
    // filter's rounding, and whether the sampler emulation leaves it open.
    void sampleInto(const Lane& lane, const Texture& t, LaneFetch& lf, SampleRequest& request,
                    uint16_t base, uint16_t derivU) const {
        Tracked4& result = lf.result;
        uint16_t u = base | requestMode(lane, request, derivU, t.stacked);
        if (t.image != nullptr && t.sampler != nullptr) {
            SampleResult s = sample(*t.image, *t.sampler, request);
            // An approximate coordinate (below the texel-choosing threshold) still
            // moves the filter weights: by its error in texels along every axis, each
            // weight step moving the value by at most twice the largest texel.
            const float weightShift = 3.0f * lf.e * textureSize(t);
            for (uint32_t i = 0; i < 4; ++i) {
                result[i].value = s.value[i];
                result[i].error = s.weightErrorBound[i] +
                                  kFilterRoundingUlps * precision::ulp(s.magnitude[i]) +
                                  2.0f * s.magnitude[i] * weightShift;
            }
            if (s.undefined || zeroDerivativesChooseFilter(t, request))
                u |= kUndefinedTexture;
        }
        for (uint32_t i = 0; i < 4; ++i)
            result[i].undefined = u;
    }

    // The level of detail the device may compute lies between the bounds around it.
    float lod(const Texture& t, const SampleRequest& request, uint16_t& u, float& e,
              uint16_t derivU) const {
        u |= derivU;
        if (t.image == nullptr || t.sampler == nullptr)
            return 0.0f;
        LodBounds bounds;
        float v = computeLod(*t.image, *t.sampler, request, &bounds);
        if (bounds.undefined)
            u |= kUndefinedTexture;
        e = std::fmax(bounds.high - v, v - bounds.low);
        if (!std::isfinite(e))
            e = 0.0f;
        return v;
    }

    // With all derivatives (implicit or given) zero the level of detail is log2(0); devices need
    // not agree that this magnifies (lavapipe minifies), so the filter is theirs to pick.
    static bool zeroDerivativesChooseFilter(const Texture& t, const SampleRequest& request) {
        if (request.mode == LodMode::Explicit || t.sampler->magFilter == t.sampler->minFilter)
            return false;
        for (uint32_t i = 0; i < 3; ++i) {
            if (request.ddx[i] != 0.0f || request.ddy[i] != 0.0f)
                return false;
        }
        return true;
    }

    // The largest extent of the bound image in texels.
    static float textureSize(const Texture& t) {
        if (t.image == nullptr)
            return 0.0f;
        uint32_t size = std::max(t.image->width, t.image->height);
        if (t.image->kind == execution::TextureKind::Texture3D)
            size = std::max(size, t.image->depth);
        return static_cast<float>(size);
    }

    // A coordinate whose bound reaches a visible part of a texel could select other texels.
    uint16_t coordinatePrecision(const Texture& t, const LaneFetch& lf) const {
        if (!(lf.e > 0.0f) || t.image == nullptr)
            return 0;
        return lf.e * textureSize(t) > kNegligibleTexels ? kUndefinedPrecision : 0;
    }

    void weights(uint32_t dim, const Texture& t, LaneFetch& lf, const SampleRequest& request,
                 uint16_t derivU) const {
        if (dim != kDimCube) {
            uint32_t n = dim == kDim1D ? 1 : (dim == kDim2D ? 2 : 3);
            for (uint32_t i = 0; i < n; ++i) {
                float texel = lf.kc[i] * lf.size[i] - 0.5f;
                float e = lf.e > 0.0f ? precision::rounded(texel, lf.e * lf.size[i]) : 0.0f;
                if (precision::nearInteger(texel, e))
                    lf.result[i].undefined |= kUndefinedPrecision;
                lf.result[i].value = xenos::frac(texel);
                lf.result[i].error = e;
            }
        }
        if (pixel_) {
            float e = 0.0f;
            float v = lod(t, request, lf.result[3].undefined, e, derivU);
            if (precision::nearInteger(v, e))
                lf.result[3].undefined |= kUndefinedPrecision;
            lf.result[3].value = xenos::frac(v);
            lf.result[3].error = e;
        }
    }

    // Fills the request's level-of-detail mode; returns the marks the mode brings.
    uint16_t requestMode(const Lane& lane, SampleRequest& request, uint16_t derivU,
                         bool stacked) const {
        float bias = static_cast<float>(f_.lodBiasSixteenths()) / 16.0f;
        // Shader gradients: x and y for 1D, 2D and stacked 3D, x, y and z for 3D and cubes.
        uint32_t gradientComponents = derivativeComponents(f_.dimension(), stacked);
        if (f_.registerGradients()) {
            float scale = bias != 0.0f ? std::exp2(bias) : 1.0f;
            request.mode = LodMode::Gradients;
            for (uint32_t i = 0; i < 3; ++i) {
                bool used = i < gradientComponents;
                request.ddx[i] = used ? lane.gradH.value[i] * scale : 0.0f;
                request.ddy[i] = used ? lane.gradV.value[i] * scale : 0.0f;
            }
            return lane.gradH.undefined | lane.gradV.undefined |
                   (lane.gradH.error + lane.gradV.error > 0.0f ? kUndefinedPrecision : 0);
        }
        float level = bias;
        uint16_t u = 0;
        if (f_.registerLod()) {
            level = lane.texLod.value + bias;
            u = lane.texLod.undefined | (lane.texLod.error > 0.0f ? kUndefinedPrecision : 0);
        }
        if (pixel_ && f_.computedLod()) {
            request.mode = LodMode::Implicit;
            // The translator's clamp to -16..15.99 takes NaN to -16, as HLSL's clamp does.
            request.bias =
                std::isnan(level) || level < -16.0f ? -16.0f : (level > 15.99f ? 15.99f : level);
            return u | derivU;
        }
        request.mode = LodMode::Explicit;
        request.lod = level;
        return u;
    }

    const RunContext& run_;
    std::array<Lane, 4>& lanes_;
    uint32_t mask_;
    bool fullQuad_;
    uint32_t slot_;
    FetchWords f_;
    bool pixel_;
};

// The fetch's own features: its opcode, addressing and, for a sampling fetch, its forms.
Features textureFetchFeatures(FetchWords words, bool setter) {
    using namespace feature;
    Features own;
    own.set(kTextureFetch + words.opcode());
    if (words.sourceRelative() || words.destRelative())
        own.set(kRelativeFetch);
    if (!setter) {
        own.set(kTexture1D + words.dimension());
        own.set(kComputedLod, words.computedLod());
        own.set(kRegisterLod, words.registerLod());
        own.set(kRegisterGradients, words.registerGradients());
        own.set(kUnnormalized, words.unnormalized());
    }
    return own;
}

}  // namespace

void executeTextureFetch(const RunContext& run, std::array<Lane, 4>& lanes, uint32_t mask,
                         bool fullQuad, uint32_t slot, FetchWords words) {
    const auto op = static_cast<FetchOpcode>(words.opcode());
    const bool setter = op == FetchOpcode::SetLod || op == FetchOpcode::SetGradientsH ||
                        op == FetchOpcode::SetGradientsV;
    const Features own = textureFetchFeatures(words, setter);
    const uint32_t reg = registerIndex(run, words.sourceRegister(), words.sourceRelative());
    for (uint32_t l = 0; l < 4; ++l) {
        if (!((mask >> l) & 1u))
            continue;
        Lane& lane = lanes[l];
        lane.executed |= own;
        // A setter's operands flow into every later sampling fetch of the lane.
        Features f = own | lane.flowF;
        for (uint32_t i = 0; i < 3; ++i)
            f |= lane.rf[reg][words.coordComponent(i)];
        if (setter)
            lane.texStateF |= f;
        else
            lane.fetchF = f | lane.texStateF;
    }
    TextureFetch(run, lanes, mask, fullQuad, slot, words).execute();
    for (Lane& lane : lanes)
        lane.fetchF.reset();
}

}  // namespace zushaders::interp
