// vkrun: what the Vulkan host sees of this machine's device, and one shader container drawn on
// it end to end (translate, compile to SPIR-V, draw with fixed inputs, read back).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exec/png.h"
#include "vkhost/host.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

using namespace zushaders;
using execution::DrawInputs;
using execution::Float4;
using execution::TextureImage;
using execution::TextureKind;

constexpr const char kUsage[] =
    "usage: vkrun info\n"
    "       vkrun draw <file.fxo> [--dxc <dir>] [--out <dir>] [--size <pixels>]\n";

int info() {
    const vkhost::DeviceReport report = vkhost::probeDevice();
    if (!report.found) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
        return 1;
    }
    std::printf("device: %s\ndriver: %s (%s)\nVulkan: %u.%u.%u\n", report.deviceName.c_str(),
                report.driverName.c_str(), report.driverInfo.c_str(),
                (report.apiVersion >> 22) & 0x7Fu, (report.apiVersion >> 12) & 0x3FFu,
                report.apiVersion & 0xFFFu);
    for (const vkhost::FeatureCheck& f : report.features)
        std::printf("  %-3s %s%s\n", f.present ? "yes" : "no", f.name.c_str(),
                    f.required ? "" : " (optional)");
    std::printf("32-bit denormals can be preserved: %s; can be flushed to zero: %s\n",
                report.denormPreserveFloat32 ? "yes" : "no",
                report.denormFlushToZeroFloat32 ? "yes" : "no");
    if (!report.suitable()) {
        std::fprintf(stderr, "missing: %s\n", report.firstMissing().c_str());
        return 1;
    }
    return 0;
}

// A texture of the kind a fetch dimension needs, 4x4 (x4) with two mip levels: red grows to the
// right, green downwards, blue with the layer; level 1 is dimmer.
TextureImage rampTexture(TextureKind kind) {
    TextureImage t;
    t.kind = kind;
    t.width = t.height = 4;
    t.depth = kind == TextureKind::Texture3D ? 4 : 1;
    t.mipLevels = 2;
    for (uint32_t level = 0; level < t.mipLevels; ++level) {
        const uint32_t w = t.levelWidth(level), h = t.levelHeight(level), d = t.levelDepth(level);
        const float scale = level == 0 ? 1.0f : 0.5f;
        for (uint32_t layer = 0; layer < d; ++layer) {
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x)
                    t.texels.insert(t.texels.end(), {scale * x / std::max(1u, w - 1),
                                                     scale * y / std::max(1u, h - 1),
                                                     scale * (layer + 1) / d, 1.0f});
            }
        }
    }
    return t;
}

// Fixed inputs: every float constant 1, a ramp texture for each texture constant, linear
// samplers, and for vertex shaders one buffer of float4 rows that every fetch row reads.
DrawInputs fixedInputs(const ShaderBindings& bindings, uint32_t size) {
    DrawInputs inputs;
    inputs.width = inputs.height = size;
    for (uint32_t i = 0; i < kFloatConstantCount; ++i)
        inputs.vertexConstants[i] = inputs.pixelConstants[i] = {1.0f, 1.0f, 1.0f, 1.0f};
    inputs.draw.ndcScale[0] = inputs.draw.ndcScale[1] = inputs.draw.ndcScale[2] = 1.0f;
    for (const TextureConstant& t : bindings.textureConstants) {
        std::vector<TextureImage>* list = &inputs.textures2D;
        TextureKind kind = TextureKind::Texture2D;
        if (t.dim == 2) {
            list = &inputs.textures3D;
            kind = TextureKind::Texture3D;
        } else if (t.dim == 3) {
            list = &inputs.texturesCube;
            kind = TextureKind::TextureCube;
        }
        inputs.draw.textureIndex[t.slot & 31] = static_cast<uint32_t>(list->size());
        list->push_back(rampTexture(kind));
    }
    for (size_t i = 0; i < bindings.samplers.size() && i < 32; ++i) {
        execution::SamplerDesc s;
        s.magFilter = s.minFilter = execution::Filter::Linear;
        inputs.samplers.push_back(s);
        inputs.draw.vsSampler[i] = inputs.draw.psSampler[i] = static_cast<uint32_t>(i);
    }
    std::vector<uint8_t> rows;
    for (uint32_t v = 0; v < 3; ++v) {
        const float values[4] = {v == 1 ? 1.0f : 0.0f, v == 2 ? 1.0f : 0.0f, 0.5f, 1.0f};
        for (float f : values) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int shift = 24; shift >= 0; shift -= 8)
                rows.push_back(static_cast<uint8_t>(bits >> shift));
        }
    }
    inputs.buffers.push_back(rows);
    VertexFormatWord word = VertexFormatWord::make(38);
    word.setEndian(VertexEndian::Swap8In32);
    for (size_t i = 0; i < bindings.vertexInputs.size() && i < 16; ++i)
        inputs.draw.vertexFetch[i] = {0, 0, 16, word.value};
    return inputs;
}

bool writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    return static_cast<bool>(out);
}

void printFloat4(const char* label, const float* f) {
    std::printf("%s (%g, %g, %g, %g)\n", label, f[0], f[1], f[2], f[3]);
}

int drawPixelShader(vkhost::Host& host, const std::vector<uint32_t>& words,
                    const ShaderBindings& bindings, uint32_t size, const std::string& outDir) {
    vkhost::DrawShaders shaders;
    shaders.pixel = words;
    // Every slot n runs from (0, 0, n / 20, 1) at the top left to (1, 1, n / 20, 1).
    Float4 topLeft[kInterpolatorSlotCount], dx[kInterpolatorSlotCount] = {},
                                            dy[kInterpolatorSlotCount] = {};
    for (uint32_t n = 0; n < kInterpolatorSlotCount; ++n) {
        topLeft[n] = {0.0f, 0.0f, n / float(kInterpolatorSlotCount), 1.0f};
        dx[n][0] = dy[n][1] = 1.0f / size;
    }
    shaders.replayVertices = vkhost::fullScreenTriangle(size, size, topLeft, dx, dy);
    const DrawInputs inputs = fixedInputs(bindings, size);
    execution::DrawOutputs out;
    std::string error;
    if (!host.draw(shaders, inputs, out, &error)) {
        std::fprintf(stderr, "draw: %s\n", error.c_str());
        return 1;
    }
    const uint32_t corners[][2] = {{0, 0}, {size - 1, 0}, {size / 2, size / 2}, {0, size - 1}};
    for (const auto& c : corners) {
        const size_t p = size_t{c[1]} * size + c[0];
        const std::string label = "pixel " + std::to_string(c[0]) + "," + std::to_string(c[1]);
        printFloat4((label + " oC0").c_str(), &out.colorTargets[0][p * 4]);
        std::printf("%s depth %g\n", label.c_str(), out.depth[p]);
    }
    if (!outDir.empty()) {
        std::filesystem::create_directories(outDir);
        for (uint32_t t = 0; t < 4; ++t) {
            const std::filesystem::path base =
                std::filesystem::path(outDir) / ("target" + std::to_string(t));
            writeFloats(base.string() + ".f32", out.colorTargets[t]);
            // A picture too, opaque so that a zero alpha does not hide the colours.
            std::string pngError;
            if (!exec::writePng(
                    base.string() + ".png",
                    exec::toRgba8(size, size, out.colorTargets[t], exec::AlphaMode::Opaque),
                    &pngError))
                std::fprintf(stderr, "%s\n", pngError.c_str());
        }
        writeFloats(std::filesystem::path(outDir) / "depth.f32", out.depth);
        std::printf("wrote %ux%u RGBA32F targets (.f32 and .png) and depth to %s\n", size, size,
                    outDir.c_str());
    }
    return 0;
}

int captureVertexShader(vkhost::Host& host, const std::vector<uint32_t>& words,
                        const ShaderBindings& bindings) {
    const DrawInputs inputs = fixedInputs(bindings, 1);
    std::vector<execution::VertexExports> exports;
    std::string error;
    if (!host.captureVertices(words, inputs, exports, &error)) {
        std::fprintf(stderr, "capture: %s\n", error.c_str());
        return 1;
    }
    for (size_t v = 0; v < exports.size(); ++v) {
        const execution::VertexExports& e = exports[v];
        std::printf("vertex %zu\n", v);
        printFloat4("  position", e.position.data());
        for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot) {
            if ((bindings.exportedInterpolators >> slot) & 1u)
                printFloat4(("  slot " + std::to_string(slot)).c_str(),
                            e.interpolators[slot].data());
        }
        std::printf("  clip (%g, %g, %g, %g, %g, %g)\n", e.clipDistances[0], e.clipDistances[1],
                    e.clipDistances[2], e.clipDistances[3], e.clipDistances[4], e.clipDistances[5]);
    }
    return 0;
}

int draw(int argc, char** argv) {
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string file = argv[2];
    std::string dxc, outDir;
    uint32_t size = 16;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dxc" || arg == "--out" || arg == "--size") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--dxc")
                dxc = value;
            else if (arg == "--out")
                outDir = value;
            else
                size = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (size == 0 || size > 4096) {
        std::fprintf(stderr, "--size must be 1-4096\n");
        return 2;
    }

    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const ContainerParseResult parsed = parseShaderContainer(bytes.data(), bytes.size());
    if (!parsed.ok) {
        std::fprintf(stderr, "parse: %s\n", parsed.error.c_str());
        return 1;
    }
    const TranslationResult translated = translateShader(parsed.container, false);
    if (!translated.ok) {
        std::fprintf(stderr, "translate: %s\n", translated.error.c_str());
        return 1;
    }
    std::string error;
    if (!loadCompilerLibrary(dxc, &error)) {
        std::fprintf(stderr, "DXC: %s\n", error.c_str());
        return 1;
    }
    ShaderCompiler compiler;
    const ShaderStage stage = parsed.container.stage;
    const CompileResult compiled =
        compileHlsl(compiler, translated.hlsl, stage, CompileTarget::Spirv);
    if (!compiled.ok) {
        std::fprintf(stderr, "spirv: %s\n", compiled.messages.c_str());
        return 1;
    }
    std::vector<uint32_t> words(compiled.object.size() / 4);
    std::memcpy(words.data(), compiled.object.data(), words.size() * 4);

    std::unique_ptr<vkhost::Host> host = vkhost::Host::create(&error);
    if (host == nullptr) {
        std::fprintf(stderr, "vulkan: %s\n", error.c_str());
        return 1;
    }
    if (stage == ShaderStage::Pixel)
        return drawPixelShader(*host, words, translated.bindings, size, outDir);
    return captureVertexShader(*host, words, translated.bindings);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "info") == 0)
        return info();
    if (argc >= 2 && std::strcmp(argv[1], "draw") == 0)
        return draw(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
