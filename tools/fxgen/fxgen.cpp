#include "fxgen.h"

#include <fmt/format.h>

#include "fxasm.h"
#include "fxgen_program.h"
#include "fxgen_stages.h"

namespace fxgen {

namespace {

// Every shader has its own stream, so the index-th shader needs none of the ones before it.
uint64_t shaderSeed(uint64_t seed, uint64_t index) {
    return mix64(mix64(seed ^ 0x6A09E667F3BCC909ull) + index * 0x9E3779B97F4A7C15ull);
}

}  // namespace

GeneratedSource generateSource(uint64_t seed, uint64_t index) {
    Rng rng(shaderSeed(seed, index));
    // Games carry roughly two pixel shaders for every vertex shader.
    bool pixel = rng.percent(68);
    ProgramBuilder builder(rng, pixel, RegisterFile(0, 64));
    std::string header = pixel ? generatePixelShader(builder) : generateVertexShader(builder);
    GeneratedSource out;
    out.pixel = pixel;
    out.name = fmt::format("gen{}_{:06}_{}", seed, index, pixel ? "ps" : "vs");
    out.text = fmt::format("; {} (fxgen seed {}, shader {})\n", out.name, seed, index) +
               builder.text(header);
    return out;
}

GeneratedShader generateShader(uint64_t seed, uint64_t index) {
    GeneratedSource source = generateSource(seed, index);
    GeneratedShader shader;
    shader.name = std::move(source.name);
    shader.pixel = source.pixel;
    shader.source = std::move(source.text);
    fxasm::AssembleResult assembled = fxasm::assemble(shader.source);
    shader.ok = assembled.ok;
    shader.error = std::move(assembled.error);
    shader.bytes = std::move(assembled.bytes);
    return shader;
}

}  // namespace fxgen
