// The interpreter's speed on a generated corpus, as a campaign uses it: each shader prepared
// once, then run on a 16 x 16 area (64 quads of a pixel shader, 64 vertices of a vertex shader)
// with every texture, sampler and vertex row bound. Prints shaders, vertices and quads per
// second on one thread, and the ratio of one shader's interpretation to its translation,
// both measured in this run.
//
//   interp_bench [--count N] [--seed S]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fxgen.h"
#include "interpreter.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

using namespace zushaders;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

execution::TextureImage image(execution::TextureKind kind, uint32_t depth) {
    execution::TextureImage t;
    t.kind = kind;
    t.width = t.height = 16;
    t.depth = depth;
    t.mipLevels = 5;
    t.texels.resize(t.floatCount());
    for (size_t i = 0; i < t.texels.size(); ++i)
        t.texels[i] = static_cast<float>(i % 17) / 16.0f;
    return t;
}

execution::DrawInputs benchDraw() {
    execution::DrawInputs draw;
    for (uint32_t i = 0; i < kFloatConstantCount; ++i) {
        for (int c = 0; c < 4; ++c) {
            draw.vertexConstants[i][c] = static_cast<float>((i * 7 + c * 3) % 11) / 5.0f - 1.0f;
            draw.pixelConstants[i][c] = static_cast<float>((i * 5 + c) % 13) / 6.0f - 1.0f;
        }
    }
    for (uint32_t i = 0; i < 32; ++i)
        draw.draw.loopConstants[i] = makeLoopConstant(4, 0, 1);
    draw.draw.boolWords[0] = 0x0F0F0F0Fu;
    draw.draw.ndcScale[0] = draw.draw.ndcScale[1] = draw.draw.ndcScale[2] = 1.0f;
    draw.textures2D.push_back(image(execution::TextureKind::Texture2D, 1));
    draw.textures3D.push_back(image(execution::TextureKind::Texture3D, 16));
    draw.texturesCube.push_back(image(execution::TextureKind::TextureCube, 1));
    draw.textures2DArray.push_back(image(execution::TextureKind::Texture2DArray, 4));
    draw.samplers.push_back(
        {execution::Filter::Linear, execution::Filter::Linear, execution::Filter::Linear});
    for (auto& s : draw.scale.texInvScale)
        s = {1, 1, 1, 1};
    draw.buffers.push_back(std::vector<uint8_t>(64 * 1024, 0x3E));
    for (ZUVertexFetchRow& row : draw.draw.vertexFetch)
        row = {0, 0, 64, VertexFormatWord::make(38).value | (2u << VertexFormatWord::kEndianShift)};
    return draw;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t count = 2000, seed = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--count")
            count = std::strtoull(argv[i + 1], nullptr, 10);
        else if (arg == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::vector<ShaderContainer> containers;
    for (uint64_t i = 0; i < count; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(seed, i);
        ContainerParseResult parsed =
            parseShaderContainer(shader.bytes.data(), shader.bytes.size());
        if (shader.ok && parsed.ok)
            containers.push_back(std::move(parsed.container));
    }
    const execution::DrawInputs draw = benchDraw();

    Clock::time_point start = Clock::now();
    for (const ShaderContainer& c : containers)
        (void)translateShader(c, false);
    const double translateSeconds = secondsSince(start);

    uint64_t vertices = 0, quads = 0, failures = 0;
    start = Clock::now();
    for (const ShaderContainer& c : containers) {
        interp::PrepareResult prepared = interp::prepareShader(c);
        if (!prepared.ok) {
            ++failures;
            continue;
        }
        const interp::Program& program = *prepared.program;
        if (interp::isPixelShader(program)) {
            for (uint32_t q = 0; q < 64; ++q) {
                std::array<interp::PixelInput, 4> quad;
                for (uint32_t l = 0; l < 4; ++l) {
                    float x = 2.0f * static_cast<float>(q % 8) + static_cast<float>(l & 1u);
                    float y = 2.0f * static_cast<float>(q / 8) + static_cast<float>(l >> 1);
                    quad[l].position = {x + 0.5f, y + 0.5f, 0.5f, 1.0f};
                    for (uint32_t s = 0; s < kInterpolatorSlotCount; ++s)
                        quad[l].interpolators[s] = {x / 16.0f, y / 16.0f, 0.25f, 1.0f};
                }
                failures += interp::runPixelQuad(program, draw, quad).ok ? 0 : 1;
                ++quads;
            }
        } else {
            for (uint32_t v = 0; v < 64; ++v) {
                failures += interp::runVertex(program, draw, v).ok ? 0 : 1;
                ++vertices;
            }
        }
    }
    const double interpretSeconds = secondsSince(start);

    std::printf("interp_bench: %zu generated shaders (seed %llu), one thread\n", containers.size(),
                static_cast<unsigned long long>(seed));
    std::printf("  interpretation: %.0f shaders/s (prepare + 64 vertices or 64 quads each)\n",
                static_cast<double>(containers.size()) / interpretSeconds);
    std::printf("  vertices: %.0f /s   quads: %.0f /s   (%llu runs failed)\n",
                static_cast<double>(vertices) / interpretSeconds,
                static_cast<double>(quads) / interpretSeconds,
                static_cast<unsigned long long>(failures));
    std::printf("  one shader's interpretation / its translation: %.2f\n",
                interpretSeconds / translateSeconds);
    return 0;
}
