#include "sampling.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace zushaders::interp {
namespace {

using execution::AddressMode;
using execution::BorderColor;
using execution::Filter;
using execution::TextureKind;

constexpr float kWeightStep = 1.0f / (1 << kSubTexelPrecisionBits);
constexpr float kLodStep = 1.0f / (1 << kMipmapPrecisionBits);
// Beyond this many texels a float coordinate keeps fewer fraction bits than the device's
// sub-texel precision, so repeating modes no longer pick a well-defined texel.
constexpr double kLargestWrappedCoordinate = 32768.0;
// Unnormalised coordinates are clamped here before conversion to integers; every address mode
// gives the same texel for anything beyond.
constexpr double kCoordinateClamp = 1048576.0;

bool finite3(const std::array<float, 3>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool sameBits(const Float4& a, const Float4& b) {
    for (int c = 0; c < 4; ++c) {
        if (std::bit_cast<uint32_t>(a[c]) != std::bit_cast<uint32_t>(b[c]))
            return false;
    }
    return true;
}

bool allFinite(const Float4& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}

// a + w (b - a) with the multiply and add fused, as the reference device's compiler fuses
// them (any order is within the filter's tolerance; this one agrees bit for bit most often).
// *overflow is set when finite ends lie so far apart that their difference is infinite: the
// result then depends on how the device arranges the blend.
Float4 lerp(const Float4& a, const Float4& b, float weight, bool* overflow) {
    Float4 r;
    for (int c = 0; c < 4; ++c) {
        const float difference = b[c] - a[c];
        if (std::isinf(difference) && std::isfinite(a[c]) && std::isfinite(b[c]))
            *overflow = true;
        r[c] = std::fma(weight, difference, a[c]);
    }
    return r;
}

Float4 borderColor(BorderColor border) {
    switch (border) {
        case BorderColor::OpaqueBlack:
            return {0.0f, 0.0f, 0.0f, 1.0f};
        case BorderColor::OpaqueWhite:
            return {1.0f, 1.0f, 1.0f, 1.0f};
        case BorderColor::TransparentBlack:
            break;
    }
    return {0.0f, 0.0f, 0.0f, 0.0f};
}

bool imageUsable(const TextureImage& image) {
    if (image.width == 0 || image.height == 0 || image.depth == 0 || image.mipLevels == 0)
        return false;
    if (image.kind == TextureKind::TextureCube && image.width != image.height)
        return false;
    return image.texels.size() >= image.floatCount();
}

// The integer coordinate after the address mode, or -1 for a border texel.
int64_t wrapCoordinate(int64_t i, int64_t size, AddressMode mode) {
    auto mirror = [](int64_t n) { return n >= 0 ? n : -(1 + n); };
    auto positiveMod = [](int64_t a, int64_t m) { return ((a % m) + m) % m; };
    switch (mode) {
        case AddressMode::Repeat:
            return positiveMod(i, size);
        case AddressMode::MirroredRepeat:
            return (size - 1) - mirror(positiveMod(i, 2 * size) - size);
        case AddressMode::ClampToEdge:
            return std::clamp<int64_t>(i, 0, size - 1);
        case AddressMode::ClampToBorder:
            return (i < 0 || i >= size) ? -1 : i;
        case AddressMode::MirrorClampToEdge:
            return std::clamp<int64_t>(mirror(i), 0, size - 1);
    }
    return 0;
}

bool repeats(AddressMode mode) {
    return mode == AddressMode::Repeat || mode == AddressMode::MirroredRepeat;
}

// ---------------------------------------------------------------------------------------------
// Cube faces

struct FaceCoordsD {
    uint32_t face = 0;
    double sc = 0, tc = 0, ma = 0;  // the table's s_c, t_c and |r_c|
    bool tie = false;
};

// Vulkan's face table; equal magnitudes pick z over y over x and are marked as a tie, since a
// device may pick the other face.
FaceCoordsD selectFace(double rx, double ry, double rz) {
    const double ax = std::fabs(rx), ay = std::fabs(ry), az = std::fabs(rz);
    FaceCoordsD f;
    if (az >= ax && az >= ay) {
        f.face = rz < 0 ? 5 : 4;
        f.sc = rz < 0 ? -rx : rx;
        f.tc = -ry;
        f.ma = az;
        f.tie = az == ax || az == ay;
    } else if (ay >= ax) {
        f.face = ry < 0 ? 3 : 2;
        f.sc = rx;
        f.tc = ry < 0 ? -rz : rz;
        f.ma = ay;
        f.tie = ay == ax;
    } else {
        f.face = rx < 0 ? 1 : 0;
        f.sc = rx < 0 ? rz : -rz;
        f.tc = -ry;
        f.ma = ax;
    }
    f.tie = f.tie || f.ma == 0;
    return f;
}

// The direction of face coordinates (s_c, t_c) on a face, major axis magnitude 1.
std::array<double, 3> faceDirection(uint32_t face, double sc, double tc) {
    switch (face) {
        case 0:
            return {1, -tc, -sc};
        case 1:
            return {-1, -tc, sc};
        case 2:
            return {sc, 1, tc};
        case 3:
            return {sc, -1, -tc};
        case 4:
            return {sc, -tc, 1};
        default:
            return {-sc, -tc, -1};
    }
}

// ---------------------------------------------------------------------------------------------
// One level

Float4 fetchTexel(const TextureImage& image, uint32_t level, uint32_t layerOrZ, uint32_t x,
                  uint32_t y) {
    const size_t w = image.levelWidth(level), h = image.levelHeight(level);
    const size_t offset = image.levelOffset(level) + ((size_t{layerOrZ} * h + y) * w + x) * 4;
    return {image.texels[offset], image.texels[offset + 1], image.texels[offset + 2],
            image.texels[offset + 3]};
}

// Where one sample looks, independent of the level.
struct Lookup {
    const TextureImage* image = nullptr;
    const SamplerDesc* sampler = nullptr;
    int dims = 2;  // filtered axes: 2 (2D, array, cube face) or 3 (3D)
    bool cube = false;
    double coords[3] = {};  // normalised s, t, r (a cube's face coordinates)
    uint32_t layer = 0;     // array layer or cube face
};

struct LevelSample {
    Float4 value = {};
    Float4 bound = {};
    Float4 magnitude = {};
    bool undefined = false;
};

AddressMode addressMode(const SamplerDesc& sampler, int axis) {
    return axis == 0 ? sampler.addressU : (axis == 1 ? sampler.addressV : sampler.addressW);
}

uint32_t levelSize(const TextureImage& image, uint32_t level, int axis) {
    if (axis == 0)
        return image.levelWidth(level);
    if (axis == 1)
        return image.levelHeight(level);
    return image.levelDepth(level);
}

// A cube texel that may lie one texel beyond its face in one or both directions.
Float4 cubeTexel(const TextureImage& image, uint32_t level, uint32_t face, int64_t i, int64_t j,
                 bool* corner) {
    const int64_t size = image.levelWidth(level);
    const bool outI = i < 0 || i >= size, outJ = j < 0 || j >= size;
    if (!outI && !outJ)
        return fetchTexel(image, level, face, static_cast<uint32_t>(i), static_cast<uint32_t>(j));
    auto neighbour = [&](int64_t ni, int64_t nj) {
        const double sc = 2.0 * (static_cast<double>(ni) + 0.5) / static_cast<double>(size) - 1.0;
        const double tc = 2.0 * (static_cast<double>(nj) + 0.5) / static_cast<double>(size) - 1.0;
        const std::array<double, 3> d = faceDirection(face, sc, tc);
        const FaceCoordsD f = selectFace(d[0], d[1], d[2]);
        const double s = 0.5 * f.sc / f.ma + 0.5, t = 0.5 * f.tc / f.ma + 0.5;
        const auto texelIndex = [&](double c) {
            return static_cast<uint32_t>(
                std::clamp<double>(std::floor(c * static_cast<double>(size)), 0, size - 1));
        };
        return fetchTexel(image, level, f.face, texelIndex(s), texelIndex(t));
    };
    if (outI && outJ) {
        // No unique neighbour: the average of the three texels meeting at the corner, the
        // rule Vulkan recommends but does not require.
        *corner = true;
        const int64_t ci = std::clamp<int64_t>(i, 0, size - 1);
        const int64_t cj = std::clamp<int64_t>(j, 0, size - 1);
        const Float4 own =
            fetchTexel(image, level, face, static_cast<uint32_t>(ci), static_cast<uint32_t>(cj));
        const Float4 alongI = neighbour(i, cj), alongJ = neighbour(ci, j);
        Float4 r;
        for (int c = 0; c < 4; ++c)
            r[c] = (own[c] + alongI[c] + alongJ[c]) / 3.0f;
        // The one constraint: three equal texels give that value.
        if (sameBits(own, alongI) && sameBits(own, alongJ)) {
            *corner = false;
            return own;
        }
        return r;
    }
    return neighbour(i, j);
}

// The texel a nearest filter picks on one axis, and whether the coordinate is so close to a
// texel boundary that the device's sub-texel precision may pick the neighbour instead.
struct NearestAxis {
    int64_t index = 0;
    int64_t alternative = 0;
    bool nearBoundary = false;
};

NearestAxis nearestAxis(double u) {
    NearestAxis a;
    const double f = std::floor(u);
    a.index = static_cast<int64_t>(f);
    const double frac = u - f;
    if (frac < kWeightStep) {
        a.nearBoundary = true;
        a.alternative = a.index - 1;
    } else if (frac > 1.0 - kWeightStep) {
        a.nearBoundary = true;
        a.alternative = a.index + 1;
    }
    return a;
}

// The texel at wrapped integer coordinates (-1 on any axis: the border) of a 2D, array or 3D
// image.
Float4 wrappedTexel(const Lookup& look, uint32_t level, const int64_t* idx) {
    for (int axis = 0; axis < look.dims; ++axis) {
        if (idx[axis] < 0)
            return borderColor(look.sampler->border);
    }
    const uint32_t layerOrZ = look.dims == 3 ? static_cast<uint32_t>(idx[2]) : look.layer;
    return fetchTexel(*look.image, level, layerOrZ, static_cast<uint32_t>(idx[0]),
                      static_cast<uint32_t>(idx[1]));
}

// A finite coordinate whose texel position overflows a float: the device's position is
// infinite, and its weights and index are then its own (lavapipe blends to NaN).
bool texelPositionOverflows(double coord, int64_t size) {
    return std::isinf(static_cast<float>(coord) * static_cast<float>(size));
}

LevelSample nearestLevel(const Lookup& look, uint32_t level) {
    const TextureImage& image = *look.image;
    LevelSample out;
    int64_t index[3] = {}, alternative[3] = {};
    bool near[3] = {};
    for (int axis = 0; axis < look.dims; ++axis) {
        const int64_t size = levelSize(image, level, axis);
        const double u = std::clamp(look.coords[axis] * size, -kCoordinateClamp, kCoordinateClamp);
        if (texelPositionOverflows(look.coords[axis], size))
            out.undefined = true;
        const NearestAxis a = nearestAxis(u);
        // Cubes filtered by nearest use clamp to edge within the face.
        const AddressMode mode =
            look.cube ? AddressMode::ClampToEdge : addressMode(*look.sampler, axis);
        if (repeats(mode) && std::fabs(u) > kLargestWrappedCoordinate)
            out.undefined = true;
        index[axis] = wrapCoordinate(a.index, size, mode);
        alternative[axis] = wrapCoordinate(a.alternative, size, mode);
        near[axis] = a.nearBoundary && alternative[axis] != index[axis];
    }
    auto texelAt = [&](const int64_t* idx) { return wrappedTexel(look, level, idx); };
    out.value = texelAt(index);
    // Near a boundary the neighbour is an equally valid answer; only equal texels keep the
    // result defined.
    for (int axis = 0; axis < look.dims; ++axis) {
        if (!near[axis])
            continue;
        int64_t other[3] = {index[0], index[1], index[2]};
        other[axis] = alternative[axis];
        if (!sameBits(texelAt(other), out.value))
            out.undefined = true;
    }
    return out;
}

// The two texels and the weight along each axis of a linear footprint.
struct Footprint {
    int64_t i0[3] = {};
    int64_t i1[3] = {};
    float weight[3] = {};
};

Footprint linearFootprint(const Lookup& look, uint32_t level, bool& undefined) {
    const TextureImage& image = *look.image;
    Footprint fp;
    for (int axis = 0; axis < look.dims; ++axis) {
        const int64_t size = levelSize(image, level, axis);
        double u = std::clamp(look.coords[axis] * size - 0.5, -kCoordinateClamp, kCoordinateClamp);
        if (texelPositionOverflows(look.coords[axis], size))
            undefined = true;
        if (!look.cube && addressMode(*look.sampler, axis) == AddressMode::Repeat &&
            std::fabs(u) <= kLargestWrappedCoordinate) {
            // The reference device repeats the normalised coordinate before scaling it, in
            // float; Vulkan's sub-texel precision allows either.
            const float s = static_cast<float>(look.coords[axis]);
            u = static_cast<double>((s - std::floor(s)) * static_cast<float>(size) - 0.5f);
        }
        const double f = std::floor(u);
        fp.weight[axis] = static_cast<float>(u - f);
        if (look.cube) {
            fp.i0[axis] = static_cast<int64_t>(f);
            fp.i1[axis] = fp.i0[axis] + 1;
            continue;
        }
        const AddressMode mode = addressMode(*look.sampler, axis);
        if (repeats(mode) && std::fabs(u) > kLargestWrappedCoordinate)
            undefined = true;
        fp.i0[axis] = wrapCoordinate(static_cast<int64_t>(f), size, mode);
        fp.i1[axis] = wrapCoordinate(static_cast<int64_t>(f) + 1, size, mode);
    }
    return fp;
}

// The footprint's corner texels (bit n of the corner: the upper texel along axis n), with their
// magnitudes in `out`.
void cornerTexels(const Lookup& look, uint32_t level, const Footprint& fp, Float4 (&texels)[8],
                  LevelSample& out) {
    const int corners = 1 << look.dims;
    for (int corner = 0; corner < corners; ++corner) {
        int64_t idx[3] = {};
        for (int axis = 0; axis < look.dims; ++axis)
            idx[axis] = (corner >> axis) & 1 ? fp.i1[axis] : fp.i0[axis];
        if (look.cube) {
            bool cornerTexel = false;
            texels[corner] =
                cubeTexel(*look.image, level, look.layer, idx[0], idx[1], &cornerTexel);
            out.undefined = out.undefined || cornerTexel;
        } else {
            texels[corner] = wrappedTexel(look, level, idx);
        }
        // How a device blends infinities and NaNs (weighted sum or lerp) is its own choice.
        if (!allFinite(texels[corner]))
            out.undefined = true;
        for (int c = 0; c < 4; ++c)
            out.magnitude[c] = std::max(out.magnitude[c], std::fabs(texels[corner][c]));
    }
}

// Each axis' weight may be off by one sub-texel step: the value moves by at most the largest
// difference of the texel pairs along that axis times the step.
void addWeightStepBound(const Float4 (&texels)[8], int dims, LevelSample& out) {
    const int corners = 1 << dims;
    for (int axis = 0; axis < dims; ++axis) {
        for (int c = 0; c < 4; ++c) {
            float largest = 0.0f;
            for (int corner = 0; corner < corners; ++corner) {
                if ((corner >> axis) & 1)
                    continue;
                largest = std::max(largest,
                                   std::fabs(texels[corner | (1 << axis)][c] - texels[corner][c]));
            }
            out.bound[c] += largest * kWeightStep;
        }
    }
}

LevelSample linearLevel(const Lookup& look, uint32_t level) {
    LevelSample out;
    const Footprint fp = linearFootprint(look, level, out.undefined);
    Float4 texels[8];
    cornerTexels(look, level, fp, texels, out);
    addWeightStepBound(texels, look.dims, out);
    // Blend along x, then y, then z.
    int count = 1 << look.dims;
    for (int axis = 0; axis < look.dims; ++axis) {
        for (int k = 0; k < count / 2; ++k)
            texels[k] = lerp(texels[2 * k], texels[2 * k + 1], fp.weight[axis], &out.undefined);
        count /= 2;
    }
    out.value = texels[0];
    return out;
}

LevelSample filterLevel(const Lookup& look, uint32_t level, Filter filter) {
    return filter == Filter::Linear ? linearLevel(look, level) : nearestLevel(look, level);
}

// ---------------------------------------------------------------------------------------------
// Level of detail

struct Derivatives {
    // Per screen axis (x, y) the magnitudes m_u, m_v, m_w in texels of the base level.
    double m[2][3] = {};
};

// The derivative table: the derivatives of s_c, t_c and |r_c| of a face, from those of the
// direction.
std::array<double, 3> cubeFaceDerivatives(uint32_t face, const std::array<float, 3>& g) {
    switch (face) {
        case 0:
            return {-g[2], -g[1], g[0]};
        case 1:
            return {g[2], -g[1], -g[0]};
        case 2:
            return {g[0], g[2], g[1]};
        case 3:
            return {g[0], -g[2], -g[1]};
        case 4:
            return {g[0], -g[1], g[2]};
        default:
            return {-g[0], -g[1], -g[2]};
    }
}

Derivatives scaledDerivatives(const TextureImage& image, const SampleRequest& request) {
    Derivatives d;
    const std::array<float, 3>* grads[2] = {&request.ddx, &request.ddy};
    if (image.kind == TextureKind::TextureCube) {
        const std::array<float, 3>& r = request.coords;
        const FaceCoordsD f = selectFace(r[0], r[1], r[2]);
        const double size = image.width;
        for (int screen = 0; screen < 2; ++screen) {
            const std::array<double, 3> df = cubeFaceDerivatives(f.face, *grads[screen]);
            // d(s_c / |r_c|) with |r_c| changing by the signed derivative of the major axis.
            const double ma2 = f.ma * f.ma;
            const double ds = 0.5 * (f.ma * df[0] - f.sc * df[2]) / ma2;
            const double dt = 0.5 * (f.ma * df[1] - f.tc * df[2]) / ma2;
            d.m[screen][0] = std::fabs(ds) * size;
            d.m[screen][1] = std::fabs(dt) * size;
        }
        return d;
    }
    const double sizes[3] = {
        static_cast<double>(image.width), static_cast<double>(image.height),
        image.kind == TextureKind::Texture3D ? static_cast<double>(image.depth) : 0.0};
    for (int screen = 0; screen < 2; ++screen) {
        for (int axis = 0; axis < 3; ++axis)
            d.m[screen][axis] =
                std::fabs(static_cast<double>((*grads[screen])[axis])) * sizes[axis];
    }
    return d;
}

float clampedBias(const SamplerDesc& sampler, float shaderBias) {
    return std::clamp(sampler.mipLodBias + shaderBias, -kMaxSamplerLodBias, kMaxSamplerLodBias);
}

// log2 of rho: the exact value and the range the Vulkan approximation rules allow.
LodBounds baseLod(const TextureImage& image, const SampleRequest& request) {
    const Derivatives d = scaledDerivatives(image, request);
    double exact = 0, low = 0, high = 0;
    for (int screen = 0; screen < 2; ++screen) {
        const double* m = d.m[screen];
        exact = std::max(exact, std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
        low = std::max(low, std::max({m[0], m[1], m[2]}));
        high = std::max(high, std::sqrt(2.0) * (m[0] + m[1] + m[2]));
    }
    LodBounds b;
    b.undefined = !(exact > 0) || !std::isfinite(exact);
    b.ideal = static_cast<float>(std::log2(exact));
    if (request.lodMargin >= 0) {
        b.low = b.ideal - request.lodMargin;
        b.high = b.ideal + request.lodMargin;
    } else {
        b.low = static_cast<float>(std::log2(low)) - kLodStep;
        b.high = static_cast<float>(std::log2(high)) + kLodStep;
    }
    return b;
}

LevelSample sampleAtLod(const Lookup& look, float lambda) {
    const TextureImage& image = *look.image;
    const SamplerDesc& sampler = *look.sampler;
    const Filter filter = lambda <= 0.0f ? sampler.magFilter : sampler.minFilter;
    const float q = static_cast<float>(image.mipLevels - 1);
    const float dPrime = std::clamp(lambda, 0.0f, q);
    if (sampler.mipFilter == Filter::Point) {
        // The preferred rounding; at an exact half the alternative picks the level above.
        const float d = std::ceil(dPrime + 0.5f) - 1.0f;
        LevelSample s = filterLevel(look, static_cast<uint32_t>(d), filter);
        if (dPrime - std::floor(dPrime) == 0.5f && d + 1.0f <= q) {
            const LevelSample other = filterLevel(look, static_cast<uint32_t>(d + 1.0f), filter);
            if (!sameBits(other.value, s.value))
                s.undefined = true;
        }
        return s;
    }
    const float hi = std::floor(dPrime);
    const float lo = std::min(hi + 1.0f, q);
    const float delta = dPrime - hi;
    LevelSample a = filterLevel(look, static_cast<uint32_t>(hi), filter);
    if (lo == hi)
        return a;
    const LevelSample b = filterLevel(look, static_cast<uint32_t>(lo), filter);
    LevelSample out;
    out.undefined = a.undefined || b.undefined;
    out.value = lerp(a.value, b.value, delta, &out.undefined);
    for (int c = 0; c < 4; ++c) {
        out.magnitude[c] = std::max(
            {a.magnitude[c], b.magnitude[c], std::fabs(a.value[c]), std::fabs(b.value[c])});
        out.bound[c] =
            std::max(a.bound[c], b.bound[c]) + std::fabs(b.value[c] - a.value[c]) * kLodStep;
    }
    return out;
}

float clampLod(const SamplerDesc& sampler, float lambdaPrime) {
    if (lambdaPrime > sampler.maxLod)
        return sampler.maxLod;
    if (lambdaPrime < sampler.minLod)
        return sampler.minLod;
    return lambdaPrime;
}

// Whether the neighbours one derivative away along x or y select another cube face.
bool quadCrossesFaces(const SampleRequest& request) {
    const std::array<float, 3>& c = request.coords;
    const uint32_t face = selectFace(c[0], c[1], c[2]).face;
    for (const std::array<float, 3>* d : {&request.ddx, &request.ddy}) {
        for (float sign : {1.0f, -1.0f}) {
            const FaceCoordsD f =
                selectFace(c[0] + sign * (*d)[0], c[1] + sign * (*d)[1], c[2] + sign * (*d)[2]);
            if (f.face != face)
                return true;
        }
    }
    return false;
}

// Builds the level-independent part of the lookup; false when the coordinates leave the
// result to the implementation.
bool makeLookup(const TextureImage& image, const SamplerDesc& sampler, const SampleRequest& request,
                Lookup* look, uint32_t* alternativeLayer) {
    look->image = &image;
    look->sampler = &sampler;
    const std::array<float, 3>& c = request.coords;
    bool defined = true;
    switch (image.kind) {
        case TextureKind::Texture2D:
            look->coords[0] = c[0];
            look->coords[1] = c[1];
            break;
        case TextureKind::Texture3D:
            look->dims = 3;
            look->coords[0] = c[0];
            look->coords[1] = c[1];
            look->coords[2] = c[2];
            break;
        case TextureKind::Texture2DArray: {
            look->coords[0] = c[0];
            look->coords[1] = c[1];
            const float last = static_cast<float>(image.layers() - 1);
            const float rounded = std::nearbyint(c[2]);  // ties to even
            look->layer = static_cast<uint32_t>(std::clamp(rounded, 0.0f, last));
            // The alternative rounding, floor(a + 0.5), differs at odd halves below.
            const float alternative = std::floor(c[2] + 0.5f);
            *alternativeLayer = static_cast<uint32_t>(std::clamp(alternative, 0.0f, last));
            break;
        }
        case TextureKind::TextureCube: {
            look->cube = true;
            const FaceCoordsD f = selectFace(c[0], c[1], c[2]);
            look->layer = f.face;
            if (f.ma > 0) {
                look->coords[0] = 0.5 * f.sc / f.ma + 0.5;
                look->coords[1] = 0.5 * f.tc / f.ma + 0.5;
            }
            defined = !f.tie;
            break;
        }
    }
    return defined;
}

// The level of detail, clamped as the sampler clamps it, and the range the device may compute
// instead.
struct LodRange {
    float ideal = 0.0f;
    float low = 0.0f;
    float high = 0.0f;
};

LodRange lodRange(const TextureImage& image, const SamplerDesc& sampler,
                  const SampleRequest& request) {
    float ideal, low, high;
    if (request.mode != LodMode::Explicit) {
        const LodBounds b = baseLod(image, request);
        const float bias =
            clampedBias(sampler, request.mode == LodMode::Implicit ? request.bias : 0.0f);
        ideal = b.ideal + bias;
        low = b.low + bias;
        high = b.high + bias;
        if (image.kind == TextureKind::TextureCube && quadCrossesFaces(request)) {
            // Vulkan only suggests how per-face derivatives are formed; across a face change
            // implementations differ by whole levels, so any level the sampler allows may come.
            low = -INFINITY;
            high = INFINITY;
        }
    } else {
        // The device keeps kMipmapPrecisionBits of the level of detail: a value on that grid
        // stays exact, any other may move to a neighbouring grid point.
        ideal = low = high = request.lod + clampedBias(sampler, 0.0f);
        const float scaled = std::ldexp(ideal, kMipmapPrecisionBits);
        if (std::isfinite(scaled) && scaled != std::floor(scaled)) {
            low = ideal - kLodStep;
            high = ideal + kLodStep;
        }
    }
    return {clampLod(sampler, ideal), clampLod(sampler, low), clampLod(sampler, high)};
}

// Every level and filter the range touches: its ends, the whole levels inside, and both sides
// of the magnification switch at 0; they widen the bound, or leave the sample undefined.
void widenOverLodRange(const Lookup& look, const TextureImage& image, const SamplerDesc& sampler,
                       const LodRange& range, LevelSample& s) {
    const float low = range.low, high = range.high;
    std::vector<float> candidates = {low, high};
    // Outside 0..q the level is clamped, so only whole levels inside it matter.
    const float last = static_cast<float>(image.mipLevels - 1);
    for (float l = std::max(std::ceil(low), 0.0f); l < high && l <= last; l += 1.0f)
        candidates.push_back(l);
    if (low <= 0.0f && high > 0.0f)
        candidates.push_back(std::nextafter(0.0f, 1.0f));
    const bool continuous = sampler.mipFilter == Filter::Linear &&
                            (sampler.magFilter == sampler.minFilter || low > 0.0f || high <= 0.0f);
    for (float lambda : candidates) {
        const LevelSample other = sampleAtLod(look, lambda);
        s.undefined = s.undefined || other.undefined;
        if (continuous) {
            // Linear in the level of detail between these points: the largest distance from
            // the ideal value bounds the whole range.
            for (int c = 0; c < 4; ++c) {
                s.bound[c] =
                    std::max(s.bound[c], other.bound[c] + std::fabs(other.value[c] - s.value[c]));
                s.magnitude[c] = std::max(s.magnitude[c], other.magnitude[c]);
            }
        } else if (!sameBits(other.value, s.value)) {
            s.undefined = true;
        }
    }
}

}  // namespace

CubeFaceCoords selectCubeFace(const std::array<float, 3>& direction) {
    const FaceCoordsD f = selectFace(direction[0], direction[1], direction[2]);
    CubeFaceCoords out;
    out.face = f.face;
    out.tie = f.tie;
    if (f.ma > 0) {
        out.s = static_cast<float>(0.5 * f.sc / f.ma + 0.5);
        out.t = static_cast<float>(0.5 * f.tc / f.ma + 0.5);
    }
    return out;
}

float computeLod(const TextureImage& image, const SamplerDesc& sampler,
                 const SampleRequest& request, LodBounds* bounds) {
    LodBounds b = baseLod(image, request);
    const float bias = clampedBias(sampler, 0.0f);
    b.ideal += bias;
    b.low += bias;
    b.high += bias;
    b.undefined = b.undefined || !finite3(request.coords) || !finite3(request.ddx) ||
                  !finite3(request.ddy) || !imageUsable(image);
    if (bounds != nullptr)
        *bounds = b;
    return b.ideal;
}

SampleResult sample(const TextureImage& image, const SamplerDesc& sampler,
                    const SampleRequest& request) {
    SampleResult result;
    const bool implicit = request.mode != LodMode::Explicit;
    if (!imageUsable(image) || !finite3(request.coords) ||
        (implicit && (!finite3(request.ddx) || !finite3(request.ddy))) ||
        (!implicit && !std::isfinite(request.lod)) || sampler.minLod > sampler.maxLod) {
        result.undefined = true;
        return result;
    }
    Lookup look;
    uint32_t alternativeLayer = 0;
    result.undefined = !makeLookup(image, sampler, request, &look, &alternativeLayer);

    const LodRange range = lodRange(image, sampler, request);
    if (std::isnan(range.ideal) || std::isnan(range.low) || std::isnan(range.high)) {
        result.undefined = true;
        return result;
    }
    LevelSample s = sampleAtLod(look, range.ideal);
    if (range.low != range.high)
        widenOverLodRange(look, image, sampler, range, s);
    if (image.kind == TextureKind::Texture2DArray && alternativeLayer != look.layer) {
        Lookup other = look;
        other.layer = alternativeLayer;
        if (!sameBits(sampleAtLod(other, range.ideal).value, s.value))
            s.undefined = true;
    }
    result.value = s.value;
    result.undefined = result.undefined || s.undefined;
    result.weightErrorBound = s.bound;
    result.magnitude = s.magnitude;
    return result;
}

Float4 sampleTexture(const TextureImage& image, const SamplerDesc& sampler,
                     const SampleRequest& request, bool* undefined) {
    const SampleResult r = sample(image, sampler, request);
    if (undefined != nullptr)
        *undefined = r.undefined;
    return r.value;
}

}  // namespace zushaders::interp
