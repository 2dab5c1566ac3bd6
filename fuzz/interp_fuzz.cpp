// Fuzzes the interpreter with arbitrary microcode, with and without a container around it.
//
// Input layout for the bare path: byte 0 the stage (bit 0 set: pixel), byte 1 how the draw's
// descriptors are filled, byte 2 a value spread over its constants, then big-endian microcode
// words (cut to whole 12-byte slots). The same bytes are also parsed as a whole container.
//
// Every prepared shader must run to a result or one message, whatever the draw binds.
#include <cstddef>
#include <cstdint>

#include "interpreter.h"
#include "zushaders/container.h"

using namespace zushaders;
using namespace zushaders::interp;

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

execution::TextureImage smallImage(execution::TextureKind kind, uint32_t depth) {
    execution::TextureImage t;
    t.kind = kind;
    t.width = 2;
    t.height = 2;
    t.depth = depth;
    t.mipLevels = 2;
    t.texels.assign(t.floatCount(), 0.5f);
    return t;
}

execution::DrawInputs drawFrom(uint8_t layout, uint8_t value) {
    execution::DrawInputs draw;
    const float v = static_cast<float>(static_cast<int8_t>(value)) / 8.0f;
    for (uint32_t i = 0; i < kFloatConstantCount; ++i) {
        draw.vertexConstants[i] = {v, -v, v * i, 1.0f};
        draw.pixelConstants[i] = {v * i, v, -v, 0.0f};
    }
    for (uint32_t i = 0; i < 8; ++i)
        draw.draw.boolWords[i] = value * 0x01010101u;
    for (uint32_t i = 0; i < 32; ++i) {
        draw.draw.loopConstants[i] = makeLoopConstant(layout & 7, value, (layout & 8) ? -1 : 1);
        draw.draw.textureIndex[i] = (layout & 0x10) ? kStackedTextureBit : (layout >> 6);
        draw.draw.vsSampler[i] = draw.draw.psSampler[i] = (layout >> 5) & 1;
    }
    draw.draw.flags.alphaTestFunction = layout & 7;
    draw.draw.flags.clipPlaneMask = layout;
    if (layout & 0x20) {
        draw.textures2D.push_back(smallImage(execution::TextureKind::Texture2D, 1));
        draw.textures3D.push_back(smallImage(execution::TextureKind::Texture3D, 2));
        draw.texturesCube.push_back(smallImage(execution::TextureKind::TextureCube, 1));
        draw.textures2DArray.push_back(smallImage(execution::TextureKind::Texture2DArray, 3));
        draw.samplers.push_back({});
        draw.samplers.push_back(
            {execution::Filter::Linear, execution::Filter::Linear, execution::Filter::Linear});
        draw.buffers.push_back(std::vector<uint8_t>(64, value));
    }
    for (uint32_t i = 0; i < 16; ++i) {
        ZUVertexFetchRow& row = draw.draw.vertexFetch[i];
        row.buffer = layout >> 7;
        row.byteOffset = value;
        row.strideOrSize = layout;
        row.wordOrEndian = VertexFormatWord::make(i * 4).value | (value << 9);
    }
    return draw;
}

void run(const ShaderContainer& container, uint8_t layout, uint8_t value) {
    // Endless programs end early: every step may be a filtered sample on four lanes.
    InterpreterOptions options;
    options.stepLimit = 1u << 13;
    PrepareResult prepared = prepareShader(container, options);
    if (!prepared.ok) {
        require(!prepared.error.empty() && prepared.program == nullptr);
        return;
    }
    const execution::DrawInputs draw = drawFrom(layout, value);
    if (isPixelShader(*prepared.program)) {
        std::array<PixelInput, 4> quad;
        for (uint32_t l = 0; l < 4; ++l) {
            quad[l].position = {0.5f + (l & 1), 0.5f + (l >> 1), 0.5f, 1.0f};
            for (uint32_t s = 0; s < kInterpolatorSlotCount; ++s)
                quad[l].interpolators[s] = {0.25f * l, 0.5f, -0.5f * s, 1.0f};
        }
        QuadResult r = runPixelQuad(*prepared.program, draw, quad);
        require(r.ok || !r.error.empty());
    } else {
        VertexResult r = runVertex(*prepared.program, draw, value);
        require(r.ok || !r.error.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 3) {
        const ShaderStage stage = (data[0] & 1) ? ShaderStage::Pixel : ShaderStage::Vertex;
        const size_t microcodeBytes = (size - 3) / 12 * 12;
        const ContainerParseResult bare = loadBareMicrocode(stage, data + 3, microcodeBytes);
        if (bare.ok)
            run(bare.container, data[1], data[2]);
    }
    const ContainerParseResult parsed = parseShaderContainer(data, size);
    if (parsed.ok)
        run(parsed.container, size > 0 ? data[0] : 0, size > 1 ? data[size - 1] : 0);
    return 0;
}
