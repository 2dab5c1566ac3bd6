#include "exec/sample_draw.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <zushaders/container.h>

#include "draw/full_screen.h"
#include "exec/png.h"

namespace zushaders::exec {

using execution::DrawInputs;
using execution::Float4;
using execution::TextureImage;
using execution::TextureKind;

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

std::vector<execution::VertexExports> fixedReplayVertices(uint32_t size) {
    Float4 topLeft[20], dx[20] = {}, dy[20] = {};
    for (uint32_t n = 0; n < 20; ++n) {
        topLeft[n] = {0.0f, 0.0f, n / 20.0f, 1.0f};
        dx[n][0] = dy[n][1] = 1.0f / size;
    }
    return execution::fullScreenTriangle(size, size, topLeft, dx, dy);
}

namespace {

void printFloat4(const char* label, const float* f) {
    std::printf("%s (%g, %g, %g, %g)\n", label, f[0], f[1], f[2], f[3]);
}

bool writeFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    return static_cast<bool>(out);
}

}  // namespace

void printPixels(const execution::DrawOutputs& out) {
    const uint32_t w = out.width, h = out.height;
    const uint32_t corners[][2] = {{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}};
    for (const auto& c : corners) {
        const size_t p = size_t{c[1]} * w + c[0];
        const std::string label = "pixel " + std::to_string(c[0]) + "," + std::to_string(c[1]);
        printFloat4((label + " oC0").c_str(), &out.colorTargets[0][p * 4]);
        std::printf("%s depth %g\n", label.c_str(), out.depth[p]);
    }
}

bool writeTargets(const std::string& outDir, const execution::DrawOutputs& out) {
    std::error_code ec;
    std::filesystem::create_directories(outDir, ec);
    bool ok = true;
    for (uint32_t t = 0; t < 4; ++t) {
        const std::filesystem::path base =
            std::filesystem::path(outDir) / ("target" + std::to_string(t));
        if (!writeFloats(base.string() + ".f32", out.colorTargets[t])) {
            std::fprintf(stderr, "cannot write %s.f32\n", base.string().c_str());
            ok = false;
        }
        // A picture too, opaque so that a zero alpha does not hide the colours.
        std::string pngError;
        if (!writePng(base.string() + ".png",
                      toRgba8(out.width, out.height, out.colorTargets[t], AlphaMode::Opaque),
                      &pngError)) {
            std::fprintf(stderr, "%s\n", pngError.c_str());
            ok = false;
        }
    }
    if (!writeFloats(std::filesystem::path(outDir) / "depth.f32", out.depth)) {
        std::fprintf(stderr, "cannot write %s/depth.f32\n", outDir.c_str());
        ok = false;
    }
    if (ok)
        std::printf("wrote %ux%u RGBA32F targets (.f32 and .png) and depth to %s\n", out.width,
                    out.height, outDir.c_str());
    return ok;
}

void printVertices(const std::vector<execution::VertexExports>& exports,
                   uint32_t exportedInterpolators) {
    for (size_t v = 0; v < exports.size(); ++v) {
        const execution::VertexExports& e = exports[v];
        std::printf("vertex %zu\n", v);
        printFloat4("  position", e.position.data());
        for (uint32_t slot = 0; slot < 20; ++slot) {
            if ((exportedInterpolators >> slot) & 1u)
                printFloat4(("  slot " + std::to_string(slot)).c_str(),
                            e.interpolators[slot].data());
        }
        std::printf("  clip (%g, %g, %g, %g, %g, %g)\n", e.clipDistances[0], e.clipDistances[1],
                    e.clipDistances[2], e.clipDistances[3], e.clipDistances[4], e.clipDistances[5]);
    }
}

bool parseDrawCommand(int argc, char** argv, const char* usage, DrawCommand& command) {
    if (argc < 3) {
        std::fputs(usage, stderr);
        return false;
    }
    command.file = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--dxc" || arg == "--out" || arg == "--size") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--dxc")
                command.dxc = value;
            else if (arg == "--out")
                command.outDir = value;
            else
                command.size = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else {
            std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), usage);
            return false;
        }
    }
    if (command.size == 0 || command.size > 4096) {
        std::fprintf(stderr, "--size must be 1-4096\n");
        return false;
    }
    return true;
}

CompiledContainer compileContainerFile(const std::string& file, const std::string& dxc,
                                       CompileTarget target) {
    CompiledContainer result;
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
    const ContainerParseResult parsed = parseShaderContainer(bytes.data(), bytes.size());
    if (!parsed.ok) {
        result.error = "parse: " + parsed.error;
        return result;
    }
    const TranslationResult translated = translateShader(parsed.container, false);
    if (!translated.ok) {
        result.error = "translate: " + translated.error;
        return result;
    }
    std::string error;
    if (!loadCompilerLibrary(dxc, &error)) {
        result.error = "DXC: " + error;
        return result;
    }
    ShaderCompiler compiler;
    result.stage = parsed.container.stage;
    CompileResult compiled = compileHlsl(compiler, translated.hlsl, result.stage, target);
    if (!compiled.ok) {
        result.error = "compile: " + compiled.messages;
        return result;
    }
    result.ok = true;
    result.bindings = translated.bindings;
    result.object = std::move(compiled.object);
    return result;
}

}  // namespace zushaders::exec
