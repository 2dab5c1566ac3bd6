// The sampler emulation against the device: translated pixel shaders sample a texture on the
// Vulkan device with every filter combination and address mode, at explicit, computed and
// given levels of detail, and each pixel is compared through the tolerance policy with what
// sample() computes from the pixel's own inputs. The level-of-detail query is checked against
// the Vulkan bounds, and the largest deviations seen are printed as the device's measured
// precision.
#include <gtest/gtest.h>

#include "exec/targets.h"

#ifdef ZU_HAVE_VKHOST

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "../vkhost/vkhost_test_support.h"
#include "exec/tolerance.h"
#include "sampling.h"

namespace {

using namespace zushaders;
using namespace zushaders::execution;
using namespace zushaders::interp;
using zushaders::exec::Outcome;
using zushaders::exec::Tolerance;

constexpr uint32_t kSize = 16;  // render area and texture base level

// A pixel shader with `interpolators` texcoords in r0, r1, ..., that runs the fetch lines and
// exports `result` (times c0, which the draws set to 1).
std::string pixelShader(uint32_t interpolators, const std::vector<std::string>& fetches,
                        const std::string& result) {
    std::string text = "shader pixel\nconstant Sampler sampler s0\nconstant One float4 c0\n";
    for (uint32_t i = 0; i < interpolators; ++i)
        text += "interpolator TEXCOORD " + std::to_string(i) + " r" + std::to_string(i) + "\n";
    text += "\ncode\n    exec @fetch seq=" + std::string(fetches.size(), 'f') +
            "\n    alloc colors\n    exece @out seq=a\n\n@fetch:\n";
    for (const std::string& fetch : fetches)
        text += "    " + fetch + "\n";
    return text + "@out:\n    alu vop=mul sop=retain_prev export=oC0 vmask=xyzw a=" + result +
           " b=c0\n";
}

// A computed level of detail, with the fetch's bias field ("bias=1.5") or none.
std::string implicitShader(const std::string& bias) {
    return pixelShader(1, {"tfetch sample dst=r1 src=r0.xy const=0 dim=2d computed_lod " + bias},
                       "r1");
}

// The level of detail comes from texcoord 0's z.
std::string explicitShader() {
    return pixelShader(1,
                       {"tfetch setlod src=r0.z const=0",
                        "tfetch sample dst=r1 src=r0.xy const=0 dim=2d register_lod"},
                       "r1");
}

// Gradients from texcoords 1 (horizontal) and 2 (vertical).
std::string gradientShader() {
    return pixelShader(3,
                       {"tfetch setgradh src=r1.xyz const=0", "tfetch setgradv src=r2.xyz const=0",
                        "tfetch sample dst=r3 src=r0.xy const=0 dim=2d register_grad"},
                       "r3");
}

std::string lodQueryShader() {
    return pixelShader(1, {"tfetch getlod dst=r1 src=r0.xy const=0 dim=2d"}, "r1");
}

// A 3D, cube or stacked fetch of texcoord 0's xyz, at the level of detail in texcoord 1's x
// (lod "register_lod") or a computed one ("computed_lod").
std::string volumeShader(const std::string& dim, const std::string& lod) {
    return pixelShader(2,
                       {"tfetch setlod src=r1.x const=0",
                        "tfetch sample dst=r2 src=r0.xyz const=0 dim=" + dim + " " + lod},
                       "r2");
}

enum class Mode { Implicit, Explicit, Gradients };

// An image of the kind with pseudo-random texels in [1/16, 1]: 16x16 with five levels for 2D,
// 8x8 (x4 for 3D, x5 layers for arrays) with four for the others.
TextureImage randomImage(TextureKind kind = TextureKind::Texture2D) {
    TextureImage image;
    image.kind = kind;
    image.width = image.height = kind == TextureKind::Texture2D ? kSize : 8;
    image.depth =
        kind == TextureKind::Texture3D ? 4 : (kind == TextureKind::Texture2DArray ? 5 : 1);
    image.mipLevels = kind == TextureKind::Texture2D ? 5 : 4;
    uint32_t state = 12345;
    image.texels.resize(image.floatCount());
    for (float& t : image.texels) {
        state = state * 1664525u + 1013904223u;
        t = static_cast<float>(1 + (state >> 28)) / 16.0f;
    }
    return image;
}

// The direction a cube fetch hands the sampler for (S, T, face), S and T in [1, 2].
std::array<float, 3> cubeDirection(const Float4& c) {
    const float u = (c[0] - 1.5f) * 2.0f, v = (c[1] - 1.5f) * 2.0f;
    const uint32_t face = static_cast<uint32_t>(std::min(c[2] >= 0.0f ? c[2] : 0.0f, 5.0f));
    switch (face) {
        case 0:
            return {1.0f, -v, -u};
        case 1:
            return {-1.0f, -v, u};
        case 2:
            return {u, 1.0f, v};
        case 3:
            return {u, -1.0f, -v};
        case 4:
            return {u, -v, 1.0f};
        default:
            return {-u, -v, -1.0f};
    }
}

struct Tally {
    uint64_t agree = 0, tolerated = 0, notCompared = 0, disagree = 0;
    double worstBoundShare = 0.0;  // the largest |difference| / accepted bound of filtered values
    double worstDifference = 0.0;
    std::vector<std::string> faults;
};

struct Draw {
    std::vector<uint32_t> spirv;
    Mode mode = Mode::Implicit;
    SamplerDesc sampler;
    Float4 topLeft[kInterpolatorSlotCount] = {};
    Float4 dx[kInterpolatorSlotCount] = {};
    Float4 dy[kInterpolatorSlotCount] = {};
    float lodMargin = -1.0f;  // as SampleRequest::lodMargin
    float shaderBias = 0.0f;  // the fetch's own bias, for computed levels
    TextureKind kind = TextureKind::Texture2D;
    // Where an explicit level of detail comes from: texcoord 0's z for 2D, texcoord 1's x else.
    uint32_t lodSlot = 0, lodComponent = 2;
};

// The coordinate the shader hands the sampler, from texcoord 0.
std::array<float, 3> samplerCoords(const Draw& d, const TextureImage& image, const Float4& c) {
    switch (d.kind) {
        case TextureKind::Texture3D:
            return {c[0], c[1], c[2]};
        case TextureKind::Texture2DArray:
            return {c[0], c[1], c[2] * static_cast<float>(image.depth) - 0.5f};
        case TextureKind::TextureCube:
            return cubeDirection(c);
        case TextureKind::Texture2D:
            break;
    }
    return {c[0], c[1], 0.0f};
}

std::string samplerName(const SamplerDesc& s) {
    const char* f[] = {"P", "L"};
    return std::string(f[static_cast<int>(s.magFilter)]) + f[static_cast<int>(s.minFilter)] +
           f[static_cast<int>(s.mipFilter)] + " address " +
           std::to_string(static_cast<int>(s.addressU));
}

// Draws once to capture each pixel's inputs and once with the shader, then compares each pixel
// with the sampler emulation fed those inputs and the quad's differences as derivatives.
void runDraw(vkhost::Host& host, const Draw& d, Tally& tally, const std::string& name) {
    DrawInputs inputs;
    inputs.width = inputs.height = kSize;
    const TextureImage texture = randomImage(d.kind);
    switch (d.kind) {
        case TextureKind::Texture2D:
            inputs.textures2D.push_back(texture);
            break;
        case TextureKind::Texture3D:
            inputs.textures3D.push_back(texture);
            break;
        case TextureKind::TextureCube:
            inputs.texturesCube.push_back(texture);
            break;
        case TextureKind::Texture2DArray:
            inputs.textures2DArray.push_back(texture);
            inputs.draw.textureIndex[0] = kStackedTextureBit;
            break;
    }
    inputs.samplers.push_back(d.sampler);
    inputs.pixelConstants[0] = {1.0f, 1.0f, 1.0f, 1.0f};
    vkhost::DrawShaders shaders;
    shaders.pixel = d.spirv;
    shaders.replayVertices = vkhost::fullScreenTriangle(kSize, kSize, d.topLeft, d.dx, d.dy);
    PixelInputs pixels;
    DrawOutputs out;
    std::string error;
    ASSERT_TRUE(host.capturePixelInputs(shaders, inputs, pixels, &error)) << error;
    ASSERT_TRUE(host.draw(shaders, inputs, out, &error)) << error;
    const TextureImage& image = texture;
    auto coordsAt = [&](uint32_t px, uint32_t py) {
        return samplerCoords(d, image, pixels.slot(px, py, 0));
    };
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const uint32_t qx = x & ~1u, qy = y & ~1u;  // the quad's top-left pixel
            SampleRequest request;
            request.coords = coordsAt(x, y);
            request.lodMargin = d.lodMargin;
            if (d.mode == Mode::Gradients) {
                const Float4& h = pixels.slot(x, y, 1);
                const Float4& v = pixels.slot(x, y, 2);
                request.mode = LodMode::Gradients;
                request.ddx = {h[0], h[1], 0.0f};
                request.ddy = {v[0], v[1], 0.0f};
            } else if (d.mode == Mode::Implicit) {
                request.mode = LodMode::Implicit;
                request.bias = d.shaderBias;
                const std::array<float, 3> origin = coordsAt(qx, qy);
                const std::array<float, 3> right = coordsAt(qx + 1, qy);
                const std::array<float, 3> down = coordsAt(qx, qy + 1);
                for (int i = 0; i < 3; ++i) {
                    request.ddx[i] = right[i] - origin[i];
                    request.ddy[i] = down[i] - origin[i];
                }
            } else {
                request.lod = pixels.slot(x, y, d.lodSlot)[d.lodComponent];
            }
            const SampleResult r = sample(image, d.sampler, request);
            for (int k = 0; k < 4; ++k) {
                const float actual = out.colorTargets[0][(size_t{y} * kSize + x) * 4 + k];
                const Tolerance t =
                    r.undefined ? Tolerance::undefined()
                                : Tolerance::filtered(r.weightErrorBound[k], r.magnitude[k]);
                const exec::Verdict v = exec::compareValue(r.value[k], actual, t);
                switch (v.outcome) {
                    case Outcome::Agree:
                        ++tally.agree;
                        break;
                    case Outcome::Tolerated:
                        ++tally.tolerated;
                        tally.worstBoundShare =
                            std::max(tally.worstBoundShare,
                                     std::fabs(double(actual) - r.value[k]) / t.absolute);
                        tally.worstDifference =
                            std::max(tally.worstDifference, std::fabs(double(actual) - r.value[k]));
                        break;
                    case Outcome::NotCompared:
                        ++tally.notCompared;
                        break;
                    case Outcome::Disagree:
                        ++tally.disagree;
                        if (tally.faults.size() < 12)
                            tally.faults.push_back(name + " pixel (" + std::to_string(x) + ", " +
                                                   std::to_string(y) + ") component " +
                                                   std::to_string(k) + ": " + v.reason);
                        break;
                }
            }
        }
    }
}

void setCoordinates(Draw& d, float scale) {
    d.topLeft[0] = {-0.3f, -0.2f, 0.0f, 0.0f};
    d.dx[0] = {0.11f * scale, 0.013f * scale, 0.0f, 0.0f};
    d.dy[0] = {-0.02f * scale, 0.09f * scale, 0.0f, 0.0f};
}

std::vector<SamplerDesc> samplers() {
    const Filter P = Filter::Point, L = Filter::Linear;
    const Filter filters[][3] = {{P, P, P}, {L, L, P}, {L, L, L}, {L, P, L}, {P, L, P}};
    const AddressMode modes[] = {AddressMode::Repeat, AddressMode::MirroredRepeat,
                                 AddressMode::ClampToEdge, AddressMode::ClampToBorder,
                                 AddressMode::MirrorClampToEdge};
    std::vector<SamplerDesc> out;
    for (const auto& f : filters) {
        for (AddressMode m : modes) {
            SamplerDesc s;
            s.magFilter = f[0];
            s.minFilter = f[1];
            s.mipFilter = f[2];
            s.addressU = s.addressV = s.addressW = m;
            s.border = BorderColor::OpaqueWhite;
            out.push_back(s);
        }
    }
    // The sampler's own level-of-detail controls, on trilinear and on point mip filtering.
    const struct {
        Filter mip;
        float bias, minLod, maxLod;
    } lodControls[] = {{L, 0.75f, 0.0f, 1000.0f},
                       {L, 0.0f, 1.25f, 1000.0f},
                       {L, -0.5f, 0.0f, 2.5f},
                       {P, 1.0f, 0.5f, 3.0f}};
    for (const auto& c : lodControls) {
        SamplerDesc s;
        s.magFilter = s.minFilter = L;
        s.mipFilter = c.mip;
        s.addressU = s.addressV = s.addressW = AddressMode::Repeat;
        s.mipLodBias = c.bias;
        s.minLod = c.minLod;
        s.maxLod = c.maxLod;
        out.push_back(s);
    }
    return out;
}

void report(const char* what, const Tally& t) {
    std::printf(
        "%s: %llu agree, %llu tolerated (largest difference %.3f of its bound), %llu "
        "not compared, %llu disagree\n",
        what, static_cast<unsigned long long>(t.agree),
        static_cast<unsigned long long>(t.tolerated), t.worstBoundShare,
        static_cast<unsigned long long>(t.notCompared),
        static_cast<unsigned long long>(t.disagree));
    for (const std::string& f : t.faults)
        ADD_FAILURE() << f;
    EXPECT_EQ(t.disagree, 0u);
}

TEST(SamplingOnDevice, ExplicitLevelsEveryFilterAndAddressMode) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    Draw d;
    d.mode = Mode::Explicit;
    d.spirv = vkhosttest::spirvFromHlsl(vkhosttest::translateFxasm(explicitShader(), "explicit"),
                                        ShaderStage::Pixel, "explicit");
    ASSERT_FALSE(d.spirv.empty());
    setCoordinates(d, 1.0f);
    // The level runs from -1 at the left to 5 at the right, and a little down the rows.
    d.topLeft[0][2] = -1.0f;
    d.dx[0][2] = 6.0f / kSize;
    d.dy[0][2] = 0.01f;
    Tally tally;
    for (const SamplerDesc& s : samplers()) {
        d.sampler = s;
        runDraw(*host, d, tally, "explicit " + samplerName(s));
    }
    report("explicit levels", tally);
}

TEST(SamplingOnDevice, ComputedAndGivenLevels) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    // Without and with the shader's bias (SampleBias).
    Draw implicit, biased;
    implicit.mode = biased.mode = Mode::Implicit;
    implicit.spirv = vkhosttest::spirvFromHlsl(
        vkhosttest::translateFxasm(implicitShader(""), "implicit"), ShaderStage::Pixel, "implicit");
    biased.shaderBias = 1.5f;
    biased.spirv =
        vkhosttest::spirvFromHlsl(vkhosttest::translateFxasm(implicitShader("bias=1.5"), "biased"),
                                  ShaderStage::Pixel, "biased");
    ASSERT_FALSE(biased.spirv.empty());
    Draw gradients;
    gradients.mode = Mode::Gradients;
    gradients.spirv = vkhosttest::spirvFromHlsl(
        vkhosttest::translateFxasm(gradientShader(), "gradients"), ShaderStage::Pixel, "gradients");
    ASSERT_FALSE(implicit.spirv.empty());
    ASSERT_FALSE(gradients.spirv.empty());
    // First with the whole range of level of detail that Vulkan allows, then with the margin
    // measured on the reference device, which leaves far fewer samples uncompared.
    for (float margin : {-1.0f, kReferenceDeviceLodMargin}) {
        Tally tally;
        implicit.lodMargin = biased.lodMargin = gradients.lodMargin = margin;
        for (float scale : {0.3f, 1.5f, 5.0f}) {
            setCoordinates(implicit, scale);
            setCoordinates(biased, scale);
            setCoordinates(gradients, 1.0f);
            gradients.topLeft[1] = {0.04f * scale, 0.01f * scale, 0, 0};
            gradients.topLeft[2] = {-0.005f * scale, 0.07f * scale, 0, 0};
            for (const SamplerDesc& s : samplers()) {
                implicit.sampler = biased.sampler = gradients.sampler = s;
                const std::string suffix = " x" + std::to_string(scale) + " " + samplerName(s);
                runDraw(*host, implicit, tally, "implicit" + suffix);
                runDraw(*host, biased, tally, "biased" + suffix);
                runDraw(*host, gradients, tally, "gradients" + suffix);
            }
        }
        report(margin < 0 ? "computed and given levels, Vulkan's LOD range"
                          : "computed and given levels, the reference device's LOD margin",
               tally);
    }
}

TEST(SamplingOnDevice, VolumesCubesAndArrays) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    struct {
        TextureKind kind;
        const char* dim;
        Float4 topLeft, dx, dy;
    } kinds[] = {
        {TextureKind::Texture3D,
         "3d",
         {-0.2f, -0.1f, -0.15f, 0},
         {0.09f, 0.01f, 0.05f, 0},
         {-0.015f, 0.085f, 0.03f, 0}},
        // Stacked: the layer is z times the depth minus a half, rounded.
        {TextureKind::Texture2DArray,
         "3d",
         {-0.2f, -0.1f, -0.13f, 0},
         {0.09f, 0.01f, 0.047f, 0},
         {-0.015f, 0.085f, 0.031f, 0}},
        // S and T run a little past [1, 2] and the face number across all six.
        {TextureKind::TextureCube,
         "cube",
         {0.95f, 0.97f, -0.5f, 0},
         {0.07f, 0.004f, 0.41f, 0},
         {0.003f, 0.066f, 0.0f, 0}},
    };
    for (const auto& k : kinds) {
        for (Mode mode : {Mode::Explicit, Mode::Implicit}) {
            const std::string name = std::string(k.dim) +
                                     (k.kind == TextureKind::Texture2DArray ? " stacked" : "") +
                                     (mode == Mode::Explicit ? " explicit" : " implicit");
            Draw d;
            d.kind = k.kind;
            d.mode = mode;
            d.lodSlot = 1;
            d.lodComponent = 0;
            d.lodMargin = kReferenceDeviceLodMargin;
            d.spirv = vkhosttest::spirvFromHlsl(
                vkhosttest::translateFxasm(
                    volumeShader(k.dim, mode == Mode::Explicit ? "register_lod" : "computed_lod"),
                    name),
                ShaderStage::Pixel, name);
            ASSERT_FALSE(d.spirv.empty()) << name;
            d.topLeft[0] = k.topLeft;
            d.dx[0] = k.dx;
            d.dy[0] = k.dy;
            d.topLeft[1] = {-0.5f, 0, 0, 0};
            d.dx[1] = {0.22f, 0, 0, 0};
            d.dy[1] = {0.05f, 0, 0, 0};
            Tally tally;
            for (const SamplerDesc& s : samplers()) {
                d.sampler = s;
                runDraw(*host, d, tally, name + " " + samplerName(s));
            }
            report(name.c_str(), tally);
        }
    }
}

// The device's level-of-detail query lies within the Vulkan bounds around the ideal value; the
// largest distance from the ideal is the device's measured LOD precision.
TEST(SamplingOnDevice, LevelOfDetailQuery) {
    ZU_REQUIRE_VULKAN(host);
    ZU_REQUIRE_REAL_DXC();
    const std::vector<uint32_t> spirv = vkhosttest::spirvFromHlsl(
        vkhosttest::translateFxasm(lodQueryShader(), "lod query"), ShaderStage::Pixel, "lod query");
    ASSERT_FALSE(spirv.empty());
    double worst = 0.0;
    uint64_t checked = 0;
    for (float scale : {0.2f, 0.9f, 2.5f, 7.0f}) {
        for (float bias : {0.0f, 1.25f}) {
            Draw d;
            d.spirv = spirv;
            d.sampler.mipLodBias = bias;
            setCoordinates(d, scale);
            DrawInputs inputs;
            inputs.width = inputs.height = kSize;
            inputs.textures2D.push_back(randomImage());
            inputs.samplers.push_back(d.sampler);
            inputs.pixelConstants[0] = {1.0f, 1.0f, 1.0f, 1.0f};
            vkhost::DrawShaders shaders;
            shaders.pixel = spirv;
            shaders.replayVertices =
                vkhost::fullScreenTriangle(kSize, kSize, d.topLeft, d.dx, d.dy);
            PixelInputs pixels;
            DrawOutputs out;
            std::string error;
            ASSERT_TRUE(host->capturePixelInputs(shaders, inputs, pixels, &error)) << error;
            ASSERT_TRUE(host->draw(shaders, inputs, out, &error)) << error;
            for (uint32_t y = 0; y < kSize; y += 2) {
                for (uint32_t x = 0; x < kSize; x += 2) {
                    SampleRequest request;
                    request.mode = LodMode::Implicit;
                    const Float4& c = pixels.slot(x, y, 0);
                    request.coords = {c[0], c[1], 0.0f};
                    for (int i = 0; i < 2; ++i) {
                        request.ddx[i] = pixels.slot(x + 1, y, 0)[i] - c[i];
                        request.ddy[i] = pixels.slot(x, y + 1, 0)[i] - c[i];
                    }
                    LodBounds bounds;
                    const float ideal =
                        computeLod(inputs.textures2D[0], d.sampler, request, &bounds);
                    ASSERT_FALSE(bounds.undefined);
                    for (uint32_t lane = 0; lane < 4; ++lane) {
                        const uint32_t px = x + (lane & 1), py = y + (lane >> 1);
                        const float device = out.colorTargets[0][(size_t{py} * kSize + px) * 4];
                        EXPECT_GE(device, bounds.low)
                            << "scale " << scale << " pixel " << px << "," << py;
                        EXPECT_LE(device, bounds.high)
                            << "scale " << scale << " pixel " << px << "," << py;
                        worst = std::max(worst, std::fabs(double(device) - ideal));
                        ++checked;
                    }
                }
            }
        }
    }
    std::printf("level-of-detail query: %llu values, largest distance from log2(rho) %.5f\n",
                static_cast<unsigned long long>(checked), worst);
}

}  // namespace

#else

// Without the Vulkan host the same tests are registered, and skipped with the reason.
TEST(SamplingOnDevice, ExplicitLevelsEveryFilterAndAddressMode) {
    GTEST_SKIP() << zushaders::exec::targetUnavailable(zushaders::exec::Target::Vulkan);
}
TEST(SamplingOnDevice, ComputedAndGivenLevels) {
    GTEST_SKIP() << zushaders::exec::targetUnavailable(zushaders::exec::Target::Vulkan);
}
TEST(SamplingOnDevice, VolumesCubesAndArrays) {
    GTEST_SKIP() << zushaders::exec::targetUnavailable(zushaders::exec::Target::Vulkan);
}
TEST(SamplingOnDevice, LevelOfDetailQuery) {
    GTEST_SKIP() << zushaders::exec::targetUnavailable(zushaders::exec::Target::Vulkan);
}

#endif  // ZU_HAVE_VKHOST
