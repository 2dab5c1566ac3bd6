#include "exec/random_inputs.h"

#include <zushaders/abi.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zushaders::exec {

using execution::AddressMode;
using execution::BorderColor;
using execution::DrawInputs;
using execution::Filter;
using execution::Float4;
using execution::SamplerDesc;
using execution::TextureImage;
using execution::TextureKind;

uint64_t Random::next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t Random::below(uint32_t bound) {
    return bound == 0 ? 0 : static_cast<uint32_t>(next() % bound);
}

bool Random::chance(uint32_t percent) {
    return below(100) < percent;
}

float Random::unit() {
    return static_cast<float>(next() >> 40) * 0x1p-24f;
}

float Random::between(float low, float high) {
    return low + (high - low) * unit();
}

namespace {

float specialFloat(Random& random) {
    static constexpr uint32_t kSpecials[] = {
        0x7FC00000u,  // NaN
        0xFFC00000u,  // negative NaN
        0x7F800000u,  // +infinity
        0xFF800000u,  // -infinity
        0x80000000u,  // -0
        0x00000001u,  // the smallest denormal
        0x807FFFFFu,  // the largest negative denormal
        0x7F7FFFFFu,  // the largest float
        0xFF7FFFFFu,
        0x00800000u,  // the smallest normal
    };
    return std::bit_cast<float>(kSpecials[random.below(std::size(kSpecials))]);
}

}  // namespace

float boundaryFloat(Random& random) {
    static constexpr uint32_t kBoundaries[] = {
        0x00000000u, 0x80000000u,  // ±0
        0x3F800000u, 0xBF800000u,  // ±1
        0x3F000000u, 0xBF000000u,  // ±0.5
        0x3FC00000u, 0xBFC00000u,  // ±1.5 and ±2.5: rounding to nearest differs from floor
        0x40200000u, 0xC0200000u, 0x00800000u, 0x80800000u,  // the smallest normals
        0x00000001u, 0x807FFFFFu,                            // denormals, smallest and largest
        0x7F800000u, 0xFF800000u,                            // ±infinity
        0x7FC00000u,                                         // NaN
    };
    return std::bit_cast<float>(kBoundaries[random.below(std::size(kBoundaries))]);
}

float randomShaderFloat(Random& random, bool special, uint32_t specialPercent,
                        uint32_t boundaryPercent) {
    if (boundaryPercent != 0 && random.chance(boundaryPercent))
        return boundaryFloat(random);
    // A higher rate draws once more before the plain draw, so the default inputs stay the same.
    if (special && specialPercent > kDefaultSpecialPercent &&
        random.chance(specialPercent - kDefaultSpecialPercent))
        return specialFloat(random);
    const uint32_t pick = random.below(100);
    if (special && pick < kDefaultSpecialPercent)
        return specialFloat(random);
    if (pick < 15) {
        static constexpr float kPlain[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, -0.5f, 0.25f};
        return kPlain[random.below(std::size(kPlain))];
    }
    if (pick < 55)  // k / 16 in [-4, 4]: sums and products stay exact
        return static_cast<float>(static_cast<int32_t>(random.below(129)) - 64) / 16.0f;
    if (pick < 90)
        return random.between(-2.0f, 2.0f);
    // A wider range of magnitudes, 2^-12 to 2^12.
    const float magnitude =
        std::ldexp(1.0f + random.unit(), static_cast<int>(random.below(25)) - 12);
    return random.chance(50) ? magnitude : -magnitude;
}

namespace {

uint32_t swapForEndian(uint32_t v, uint32_t endian) {
    switch (endian & 3u) {
        case 1:  // 8 in 16
            return ((v & 0x00FF00FFu) << 8) | ((v & 0xFF00FF00u) >> 8);
        case 2:  // 8 in 32
            return __builtin_bswap32(v);
        case 3:  // 16 in 32
            return (v << 16) | (v >> 16);
        default:
            return v;
    }
}

uint16_t randomHalfBits(Random& random, bool special) {
    if (special && random.chance(5)) {
        static constexpr uint16_t kSpecials[] = {0x7E00, 0x7C00, 0xFC00, 0x8000, 0x0001, 0x7BFF};
        return kSpecials[random.below(std::size(kSpecials))];
    }
    // Exponents 10-20: magnitudes 2^-5 to 2^5.
    const uint16_t sign = random.chance(50) ? 0x8000 : 0;
    const uint16_t exponent = static_cast<uint16_t>(10 + random.below(11));
    return static_cast<uint16_t>(sign | (exponent << 10) | random.below(1024));
}

void putLittleEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A stream of elements of one format, each dword as the decoder will see it after its swap.
std::vector<uint8_t> makeVertexBuffer(Random& random, const VertexFormatInfo* info, uint32_t endian,
                                      uint32_t byteOffset, uint32_t stride, uint32_t vertexCount,
                                      const InputProfile& profile) {
    const bool special = profile.specialValues;
    const uint32_t elements = vertexCount + 4;
    std::vector<uint8_t> bytes(size_t{byteOffset} + size_t{stride} * elements, 0);
    for (size_t d = 0; d + 4 <= bytes.size(); d += 4) {
        uint32_t value = static_cast<uint32_t>(random.next());
        if (info != nullptr && info->kind == VertexFormatKind::Float32)
            value = std::bit_cast<uint32_t>(randomShaderFloat(
                random, special, profile.specialPercent, profile.boundaryPercent));
        else if (info != nullptr && info->kind == VertexFormatKind::Float16)
            value = randomHalfBits(random, special) |
                    (static_cast<uint32_t>(randomHalfBits(random, special)) << 16);
        putLittleEndian(bytes, d, swapForEndian(value, endian));
    }
    return bytes;
}

// `specialPercent` 0 draws no special texels (and nothing more from `random`).
Float4 randomTexel(Random& random, uint32_t specialPercent) {
    Float4 texel;
    for (float& c : texel) {
        if (specialPercent != 0 && random.chance(specialPercent))
            c = specialFloat(random);
        else if (random.chance(70))
            c = random.unit();
        else if (random.chance(70))
            c = static_cast<float>(random.below(17)) / 16.0f;
        else
            c = random.between(-8.0f, 8.0f);
    }
    return texel;
}

TextureImage makeTexture(Random& random, TextureKind kind, uint32_t specialPercent) {
    static constexpr uint32_t kSizes[] = {1, 2, 3, 4, 5, 7, 8, 16};
    TextureImage image;
    image.kind = kind;
    image.width = kSizes[random.below(std::size(kSizes))];
    image.height = kSizes[random.below(std::size(kSizes))];
    if (kind == TextureKind::TextureCube)
        image.height = image.width;
    if (kind == TextureKind::Texture3D || kind == TextureKind::Texture2DArray)
        image.depth = 1 + random.below(kind == TextureKind::Texture3D ? 6 : 5);
    uint32_t largest = std::max(image.width, image.height);
    if (kind == TextureKind::Texture3D)
        largest = std::max(largest, image.depth);
    const uint32_t fullChain = static_cast<uint32_t>(std::bit_width(largest));
    image.mipLevels = random.chance(50) ? 1 : 1 + random.below(fullChain);
    image.texels.resize(image.floatCount());
    for (size_t i = 0; i < image.texels.size(); i += 4) {
        const Float4 texel = randomTexel(random, specialPercent);
        std::copy(texel.begin(), texel.end(), image.texels.begin() + static_cast<ptrdiff_t>(i));
    }
    return image;
}

TextureImage makeOneDimensional(Random& random, uint32_t specialPercent) {
    TextureImage image = makeTexture(random, TextureKind::Texture2D, specialPercent);
    image.height = 1;
    image.mipLevels = std::min(image.mipLevels, static_cast<uint32_t>(std::bit_width(image.width)));
    image.texels.resize(image.floatCount());
    for (size_t i = 0; i < image.texels.size(); i += 4) {
        const Float4 texel = randomTexel(random, specialPercent);
        std::copy(texel.begin(), texel.end(), image.texels.begin() + static_cast<ptrdiff_t>(i));
    }
    return image;
}

SamplerDesc makeSampler(Random& random) {
    SamplerDesc sampler;
    auto filter = [&] { return random.chance(50) ? Filter::Linear : Filter::Point; };
    auto address = [&] { return static_cast<AddressMode>(random.below(5)); };
    sampler.magFilter = filter();
    sampler.minFilter = filter();
    sampler.mipFilter = filter();
    sampler.addressU = address();
    sampler.addressV = address();
    sampler.addressW = address();
    sampler.border = static_cast<BorderColor>(random.below(3));
    static constexpr float kBiases[] = {0.0f, 0.0f, 0.5f, -1.0f, 1.25f};
    sampler.mipLodBias = kBiases[random.below(std::size(kBiases))];
    sampler.minLod = random.chance(80) ? 0.0f : 1.0f;
    sampler.maxLod = random.chance(80) ? 1000.0f : 2.0f;
    return sampler;
}

void fillConstants(Random& random, Float4 (&constants)[kFloatConstantCount],
                   const InputProfile& profile) {
    float* values = &constants[0][0];
    for (size_t i = 0; i < 4 * kFloatConstantCount; ++i) {
        // Now and then the same value as an earlier constant, so comparisons meet equality.
        if (i > 0 && profile.boundaryPercent != 0 && random.chance(profile.boundaryPercent))
            values[i] = values[random.below(static_cast<uint32_t>(i))];
        else
            values[i] = randomShaderFloat(random, profile.specialValues, profile.specialPercent,
                                          profile.boundaryPercent);
    }
}

void fillTextures(Random& random, const ShaderBindings& bindings, const InputProfile& profile,
                  DrawInputs& inputs) {
    const uint32_t texelPercent =
        profile.specialValues && profile.specialTexels ? profile.specialPercent : 0;
    uint32_t* samplerSlots =
        bindings.stage == ShaderStage::Pixel ? inputs.draw.psSampler : inputs.draw.vsSampler;
    for (size_t i = 0; i < bindings.samplers.size() && i < 32; ++i) {
        const SamplerBinding& binding = bindings.samplers[i];
        samplerSlots[i] = static_cast<uint32_t>(inputs.samplers.size());
        inputs.samplers.push_back(makeSampler(random));
        uint32_t& index = inputs.draw.textureIndex[binding.slot & 31];
        switch (binding.dim) {
            case 0:
                index = static_cast<uint32_t>(inputs.textures2D.size());
                inputs.textures2D.push_back(makeOneDimensional(random, texelPercent));
                break;
            case 1:
                index = static_cast<uint32_t>(inputs.textures2D.size());
                inputs.textures2D.push_back(
                    makeTexture(random, TextureKind::Texture2D, texelPercent));
                break;
            case 2:
                if (random.chance(50)) {
                    index =
                        static_cast<uint32_t>(inputs.textures2DArray.size()) | kStackedTextureBit;
                    inputs.textures2DArray.push_back(
                        makeTexture(random, TextureKind::Texture2DArray, texelPercent));
                } else {
                    index = static_cast<uint32_t>(inputs.textures3D.size());
                    inputs.textures3D.push_back(
                        makeTexture(random, TextureKind::Texture3D, texelPercent));
                }
                break;
            default:
                index = static_cast<uint32_t>(inputs.texturesCube.size());
                inputs.texturesCube.push_back(
                    makeTexture(random, TextureKind::TextureCube, texelPercent));
                break;
        }
    }
}

void fillVertexRows(Random& random, const ShaderContainer& container,
                    const ShaderBindings& bindings, const InputProfile& profile,
                    DrawInputs& inputs) {
    const size_t rows = std::min<size_t>(bindings.vertexInputs.size(), 16);
    for (size_t i = 0; i < rows; ++i) {
        ZUVertexFetchRow& row = inputs.draw.vertexFetch[i];
        row.buffer = static_cast<uint32_t>(inputs.buffers.size());
        const uint32_t endian = random.below(4);
        if (container.bareMicrocode) {
            // Instruction mode: the instruction gives format, offset and stride; the row only
            // bounds the read and names the swap. Floats are the common case of such streams.
            const VertexFormatInfo* info = findVertexFormat(38);
            row.byteOffset = 4 * random.below(3);
            row.wordOrEndian = endian;
            std::vector<uint8_t> bytes = makeVertexBuffer(random, info, endian, row.byteOffset, 64,
                                                          profile.vertexCount, profile);
            row.strideOrSize = static_cast<uint32_t>(bytes.size()) - row.byteOffset;
            inputs.buffers.push_back(std::move(bytes));
            continue;
        }
        const VertexFormatInfo& info = kVertexFormats[random.below(std::size(kVertexFormats))];
        VertexFormatWord word = VertexFormatWord::make(info.format);
        word.setEndian(static_cast<VertexEndian>(endian));
        if (info.kind == VertexFormatKind::Packed) {
            word.setSigned(random.chance(50));
            word.setInteger(random.chance(25));
            word.setSignedNoZero(random.chance(15));
            if (random.chance(20))
                word.setExponentAdjust(static_cast<int32_t>(random.below(9)) - 4);
        }
        if (random.chance(25)) {
            word.setSwizzle(random.below(4096));
        }
        row.wordOrEndian = word.value;
        row.byteOffset = 4 * random.below(4);
        row.strideOrSize = 4 * (info.dwords + random.below(3));
        inputs.buffers.push_back(makeVertexBuffer(random, &info, endian, row.byteOffset,
                                                  row.strideOrSize, profile.vertexCount, profile));
    }
}

void fillDrawConstants(Random& random, DrawInputs& inputs) {
    ZUDrawConstants& draw = inputs.draw;
    for (uint32_t& word : draw.boolWords)
        word = static_cast<uint32_t>(random.next());
    for (uint32_t& loop : draw.loopConstants) {
        static constexpr int32_t kSteps[] = {1, 1, 1, 2, -1, 0, 3};
        loop = makeLoopConstant(random.below(7), random.below(9),
                                kSteps[random.below(std::size(kSteps))]);
    }
    for (auto& plane : draw.clipPlane)
        for (float& v : plane)
            v = random.between(-1.0f, 1.0f);
    static constexpr float kScales[] = {1.0f, 1.0f, 0.5f, 2.0f, -1.0f};
    for (int c = 0; c < 3; ++c) {
        draw.ndcScale[c] = kScales[random.below(std::size(kScales))];
        draw.ndcOffset[c] =
            random.chance(50) ? 0.0f : static_cast<float>(random.below(9)) / 8.0f - 0.5f;
    }
    draw.flags.clipPlaneMask = random.below(64);
    // Half the draws without the alpha test, so that most pixels reach the comparison; never
    // (function 1) rarely, since it discards everything.
    draw.flags.alphaTestFunction =
        random.chance(50) ? 0 : (random.chance(90) ? 2 + random.below(8) : 1);
    draw.flags.alphaReferenceBits =
        std::bit_cast<uint32_t>(static_cast<float>(random.below(17)) / 16.0f);
}

}  // namespace

DrawInputs makeDrawInputs(const ShaderContainer& container, const ShaderBindings& bindings,
                          const InputProfile& profile) {
    Random random(profile.seed * 0x2545F4914F6CDD1Dull + 0x5851F42D4C957F2Dull);
    DrawInputs inputs;
    fillConstants(random, inputs.vertexConstants, profile);
    fillConstants(random, inputs.pixelConstants, profile);
    fillDrawConstants(random, inputs);
    if (!profile.fixedFunction) {
        inputs.draw.flags.alphaTestFunction = 0;
        inputs.draw.flags.clipPlaneMask = 0;
    }
    fillTextures(random, bindings, profile, inputs);
    fillVertexRows(random, container, bindings, profile, inputs);
    for (Float4& scale : inputs.scale.texInvScale)
        scale = {1.0f, 1.0f, 1.0f, 1.0f};
    inputs.width = profile.width;
    inputs.height = profile.height;
    inputs.vertexCount = bindings.stage == ShaderStage::Vertex ? profile.vertexCount : 3;
    inputs.topology = execution::Topology::TriangleList;
    if (profile.adjust)
        profile.adjust(inputs);
    return inputs;
}

InterpolatorPlan makeInterpolatorPlan(const InputProfile& profile) {
    Random random(profile.seed ^ 0xA0761D6478BD642Full);
    InterpolatorPlan plan;
    for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot) {
        for (int c = 0; c < 4; ++c) {
            plan.topLeft[slot][c] = random.between(-2.0f, 2.0f);
            // Steps of k / 64 per pixel keep the interpolated values well inside [-4, 4].
            plan.dx[slot][c] =
                static_cast<float>(static_cast<int32_t>(random.below(17)) - 8) / 64.0f;
            plan.dy[slot][c] =
                static_cast<float>(static_cast<int32_t>(random.below(17)) - 8) / 64.0f;
        }
    }
    // Boundary values stay the same over the whole area, where constants may equal them.
    if (profile.boundaryPercent != 0) {
        for (int slot = 0; slot < 20; ++slot) {
            for (int c = 0; c < 4; ++c) {
                if (!random.chance(profile.boundaryPercent))
                    continue;
                // Only values far from the denormals: the device's interpolation of a tiny
                // value may come out denormal, and the device may flush that before using it.
                const float v = boundaryFloat(random);
                plan.topLeft[slot][c] = std::fabs(v) >= 0.5f && std::isfinite(v) ? v : 0.0f;
                plan.dx[slot][c] = plan.dy[slot][c] = 0.0f;
            }
        }
    }
    if (profile.specialInterpolators) {
        static constexpr uint32_t kSpecials[] = {0x7FC00000u, 0xFFC00000u, 0x7F800000u, 0xFF800000u,
                                                 0x80000000u};
        for (auto& slot : plan.topLeft) {
            for (float& v : slot) {
                if (!random.chance(profile.specialPercent))
                    continue;
                v = std::bit_cast<float>(kSpecials[random.below(std::size(kSpecials))]);
            }
        }
        // A special value stays the same over the whole area: no steps where it lies.
        for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(plan.topLeft[slot][c]) ||
                    (std::signbit(plan.topLeft[slot][c]) && plan.topLeft[slot][c] == 0.0f))
                    plan.dx[slot][c] = plan.dy[slot][c] = 0.0f;
    }
    return plan;
}

}  // namespace zushaders::exec
