// Xenos microcode to HLSL translator and the shader's bindings record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zushaders/container.h"

namespace zushaders {

// ShaderBindings::pixelOutputs: the pixel shader writes the depth.
inline constexpr uint32_t kPixelDepthOutputBit = 1u << 4;

struct VertexInput {
    uint8_t kind = 0;  // 0 declaration element (usage, usageIndex); 1 raw fetch constant
    uint8_t usage = 0;
    uint8_t usageIndex = 0;
    uint8_t fetchConstant = 0;  // kind 1: vertex fetch constant 0-95
    bool operator==(const VertexInput&) const = default;
};

struct SamplerBinding {
    uint8_t slot = 0;  // texture fetch constant 0-31
    uint8_t dim = 0;   // 0 1D, 1 2D, 2 3D, 3 cube
    uint8_t magFilter = 0;
    uint8_t minFilter = 0;
    uint8_t mipFilter = 0;
    uint8_t anisoFilter = 0;
    uint8_t volMagFilter = 0;
    uint8_t volMinFilter = 0;
    bool operator==(const SamplerBinding&) const = default;
};

struct TextureConstant {
    uint8_t slot = 0;
    uint8_t dim = 0;
    bool operator==(const TextureConstant&) const = default;
};

struct ShaderBindings {
    ShaderStage stage = ShaderStage::Vertex;
    std::vector<VertexInput> vertexInputs;
    std::vector<SamplerBinding> samplers;
    std::vector<TextureConstant> textureConstants;
    uint32_t pixelOutputs = 0;           // bit n colour target n (0-3), and kPixelDepthOutputBit
    uint32_t exportedInterpolators = 0;  // bit n interpolator slot n (kInterpolatorSlotCount)
    uint32_t tempRegisters = 0;
    bool generalControlFlow = false;
    bool dynamicRegisters = false;
    std::vector<RegisterWriteBlock> registerWrites;
    std::vector<std::string> warnings;
    bool operator==(const ShaderBindings&) const = default;
};

// Where a pixel shader multiplies by the host's ambient occlusion factor. Vertex shaders never
// take the hooks.
enum class OcclusionTarget : uint8_t {
    Off,
    ColorOutput,    // colour output `index` (0-3), before the alpha test
    FloatConstant,  // every absolute read of float constant `index`
    Interpolator,   // the input of (`usage`, `index`)
    TextureFetch,   // every sample from texture fetch constant `index`
    Register,       // temporary register `index`, after the instruction in slot `address`
};

struct OcclusionHook {
    OcclusionTarget target = OcclusionTarget::Off;
    uint32_t index = 0;
    uint32_t usage = 10;   // Interpolator: the declaration usage (10 is COLOR)
    uint32_t address = 0;  // Register: the instruction slot
    uint32_t mask = 7;     // the components the factor scales: bit 0 x ... bit 3 w
};

// Screen-space water reflections, from HLSL the host supplies.
struct WaterHook {
    uint32_t fetchMask = 0;        // texture fetch constants whose samples take the reflection
    bool oceanReflection = false;  // colour output 0 takes the ocean reflection
    std::string traceArgument;     // mr_WaterTrace's second argument; empty: float2(0.0, 0.0)
    std::string source;            // defines MRSsr, mr_WaterTrace, mr_WaterReflection and
                                   // mr_OceanReflection
};

struct TranslationOptions {
    bool guestTextureSize = false;
    OcclusionHook occlusion;
    WaterHook water;
    bool commentInstructions = false;
};

struct TranslationResult {
    bool ok = false;
    std::string error;
    std::string hlsl;
    ShaderBindings bindings;
};

// The tool's entry: guestTextureSize on, every fixed-function hook off.
TranslationResult translateShader(const ShaderContainer& container, bool commentInstructions);

// Library entry for hosts that want the hooks; the options are used as given.
TranslationResult translateShader(const ShaderContainer& container,
                                  const TranslationOptions& options);

// ZUBN blob of a shader's bindings.
std::vector<uint8_t> serializeBindings(const ShaderBindings& bindings);
bool deserializeBindings(const void* data, size_t size, ShaderBindings& out);

// The fixed HLSL library at the top of every translated shader (CR LF line ends).
std::string_view preludeText();

// The fingerprint of the sources this library's translator was built from, made at build time
// from every file that decides the generated text: any change there gives another value.
uint64_t translatorSourceFingerprint();

// XXH3-64 over the translator's source fingerprint (u64), the {fmt} version it formats with
// (FMT_VERSION, u32), kAbiVersion (u32), the prelude length (u32) and the prelude bytes, all
// little-endian. Follows every change of the translator's output with no number kept by hand.
uint64_t preludeFingerprint();

// The key that ties a pack or a cache entry to this translator and to one compiler build:
// XXH3-64 of the prelude fingerprint (low, then high 32 bits), the description's byte length and
// its bytes, all little-endian. toolchainKey() below gives the key that pack stores.
uint64_t toolchainKey(std::string_view compilerDescription);
// The same key for another prelude fingerprint, for programs that must reproduce it.
uint64_t toolchainKey(uint64_t preludeFingerprint, std::string_view compilerDescription);
// The key that pack stores for this translator and the loaded compiler:
// toolchainKey(compilerIdentity()) (see zushaders/compiler.h), which names the compiler's bytes
// as well as its description.
uint64_t toolchainKey();

}  // namespace zushaders
