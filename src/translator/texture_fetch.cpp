// Texture fetch instructions: bindless sampling by dimension, level-of-detail and gradient
// queries, and the instructions that set the level of detail and the gradients.
#include <cmath>
#include <string>
#include <string_view>

#include "translator/components.h"
#include "translator/stages.h"
#include "zushaders/abi.h"

namespace zushaders {
namespace {

using xenos::InstructionWords;

// What one sampling instruction needs besides the context: its fields turned into values.
struct TextureFetch {
    InstructionWords words;
    uint32_t opcode = 0;
    uint32_t dimension = 0;
    uint32_t fetchConstant = 0;
    bool unnormalized = false;
    float bias = 0.0f;
    float ox = 0.0f, oy = 0.0f, oz = 0.0f;
    bool hasOffsets = false;
    bool computedLod = false;
    bool waterHook = false;
};

// The coordinate register with `count` absolute component numbers from the fetch swizzle.
std::string coordinateText(const Emitter& context, InstructionWords words, unsigned count) {
    std::string text =
        registerName(context, xenos::fetchSourceRegister(words), xenos::fetchSourceRelative(words));
    text.push_back('.');
    return text + absoluteSwizzleLetters(xenos::tfetchCoordSwizzle(words), count);
}

unsigned componentCount(uint32_t dimension) {
    return dimension == xenos::kDim1D ? 1 : dimension == xenos::kDim2D ? 2 : 3;
}

TextureFetch describeFetch(const Emitter& context, InstructionWords words) {
    TextureFetch f;
    f.words = words;
    f.opcode = xenos::fetchOpcode(words);
    f.dimension = xenos::tfetchDimension(words);
    f.fetchConstant = xenos::fetchConstant(words);
    f.unnormalized = xenos::tfetchUnnormalized(words);
    f.bias = static_cast<float>(xenos::tfetchLodBias(words)) / 16.0f;
    f.ox = static_cast<float>(xenos::tfetchOffsetX(words)) / 2.0f;
    f.oy = static_cast<float>(xenos::tfetchOffsetY(words)) / 2.0f;
    f.oz = static_cast<float>(xenos::tfetchOffsetZ(words)) / 2.0f;
    const bool is2DOr3D = f.dimension == xenos::kDim2D || f.dimension == xenos::kDim3D;
    f.hasOffsets =
        f.dimension != xenos::kDimCube && (f.ox != 0.0f || (is2DOr3D && f.oy != 0.0f) ||
                                           (f.dimension == xenos::kDim3D && f.oz != 0.0f));
    f.computedLod = context.program.isPixel && xenos::tfetchUseComputedLod(words);
    f.waterHook = f.opcode == xenos::kFetchTexture && hookReflectsSample(context, f.fetchConstant);
    return f;
}

// Right after every GetDimensions: turn the host size of a scaled render target into the guest's.
void emitGuestSize(const Emitter& context, const TextureFetch& f) {
    if (context.program.options.guestTextureSize) {
        context.line("{0}.xy = zu_GuestSize({0}.xy, {1});", "ktd", f.fetchConstant);
    }
}

// Texel coordinates to normalised ones, then the texel offsets, with the size text d.
void emitNormalizeAndOffsets(const Emitter& context, const TextureFetch& f, std::string_view d) {
    if (f.unnormalized) {
        context.line("kc /= {};", d);
    }
    if (!f.hasOffsets) {
        return;
    }
    switch (componentCount(f.dimension)) {
        case 1:
            context.line("kc += {} / {};", f.ox, d);
            break;
        case 2:
            context.line("kc += float2({}, {}) / {};", f.ox, f.oy, d);
            break;
        default:
            context.line("kc += float3({}, {}, {}) / {};", f.ox, f.oy, f.oz, d);
            break;
    }
}

// The sampling call on texture t at coordinate c; g are the gradient components.
std::string sampleExpression(const TextureFetch& f, std::string_view t, std::string_view c,
                             std::string_view g) {
    if (xenos::tfetchUseRegisterGradients(f.words)) {
        const std::string scale =
            f.bias != 0.0f ? fmt::format(" * {}", std::exp2(f.bias)) : std::string();
        return fmt::format("{}.SampleGrad(kts, {}, zuGradH.{}{}, zuGradV.{}{})", t, c, g, scale, g,
                           scale);
    }
    std::string level;
    if (xenos::tfetchUseRegisterLod(f.words)) {
        level = f.bias != 0.0f ? fmt::format("zuTexLod + {}", f.bias) : "zuTexLod";
    } else if (f.bias != 0.0f) {
        level = fmt::format("{}", f.bias);
    }
    if (f.computedLod) {
        if (level.empty()) {
            return fmt::format("{}.Sample(kts, {})", t, c);
        }
        return fmt::format("{}.SampleBias(kts, {}, zu_LodBias({}))", t, c, level);
    }
    return fmt::format("{}.SampleLevel(kts, {}, {})", t, c, level.empty() ? "0.0" : level);
}

// The result of opcodes 1, 17 and 19 on texture t at coordinate c of m components; d is the
// size text, empty where the texture size plays no part in the weights.
void emitResultStatements(const Emitter& context, const TextureFetch& f, std::string_view t,
                          std::string_view c, unsigned m, std::string_view d) {
    switch (f.opcode) {
        case xenos::kFetchTexture:
            context.line("kt = {};", sampleExpression(f, t, c, m == 3 ? "xyz" : "xy"));
            if (f.waterHook && m == 2) {
                writeReflectionCoordinate(context, c);
            }
            break;
        case xenos::kFetchComputedLod:
            if (context.program.isPixel) {
                context.line("kt.x = {}.CalculateLevelOfDetailUnclamped(kts, {});", t, c);
            } else {
                context.line("kt.x = 0.0;");
            }
            break;
        case xenos::kFetchWeights:
            if (!d.empty()) {
                if (m == 2) {
                    context.line("kt.xy = frac(kc * {} - 0.5);", d);
                } else {
                    context.line("kt.xyz = frac(kc * {} - 0.5);", d);
                }
            }
            if (context.program.isPixel) {
                context.line("kt.w = frac({}.CalculateLevelOfDetailUnclamped(kts, {}));", t, c);
            }
            break;
        default:
            break;
    }
}

// The 1D and 2D forms read a uint2 size only when something needs it.
void emitSize2D(const Emitter& context, const TextureFetch& f) {
    if (f.opcode == xenos::kFetchWeights || f.unnormalized || f.hasOffsets) {
        context.line("uint2 ktd;");
        context.line("kto.GetDimensions(ktd.x, ktd.y);");
        emitGuestSize(context, f);
    }
}

void emitSize3D(const Emitter& context, const TextureFetch& f) {
    context.line("uint3 ktd;");
    context.line("kto.GetDimensions(ktd.x, ktd.y, ktd.z);");
    emitGuestSize(context, f);
}

// A 1D texture is an N x 1 2D texture: sample the middle of its only row.
void emit1D(const Emitter& context, const TextureFetch& f) {
    context.line("float kc = {};", coordinateText(context, f.words, 1));
    context.line("Texture2D<float4> kto = zu_Tex2D[kti];");
    emitSize2D(context, f);
    emitNormalizeAndOffsets(context, f, "float(ktd.x)");
    context.line("float2 kc2 = float2(kc, 0.5);");
    emitResultStatements(context, f, "kto", "kc2", 2, "");
    if (f.opcode == xenos::kFetchWeights) {
        context.line("kt.x = frac(kc * float(ktd.x) - 0.5);");
    }
}

void emit2D(const Emitter& context, const TextureFetch& f) {
    context.line("float2 kc = {};", coordinateText(context, f.words, 2));
    context.line("Texture2D<float4> kto = zu_Tex2D[kti];");
    emitSize2D(context, f);
    emitNormalizeAndOffsets(context, f, "float2(ktd)");
    emitResultStatements(context, f, "kto", "kc", 2, "float2(ktd)");
}

// Bit 31 of the descriptor index says whether the host holds this 3D texture as a stack of
// 2D slices (a 2D array) or as a real 3D texture; both paths are emitted.
void emit3D(const Emitter& context, const TextureFetch& f) {
    context.line("float3 kc = {};", coordinateText(context, f.words, 3));
    context.line("[branch] if ((kti & 0x{:08X}u) != 0)", kStackedTextureBit);
    context.openBlock();
    context.line("Texture2DArray<float4> kto = zu_Tex2DArray[kti & 0x{:08X}u];",
                 ~kStackedTextureBit);
    emitSize3D(context, f);
    emitNormalizeAndOffsets(context, f, "float3(ktd)");
    context.line("float3 kcl = float3(kc.xy, kc.z * float(ktd.z) - 0.5);");
    switch (f.opcode) {
        case xenos::kFetchComputedLod:
            if (context.program.isPixel) {
                context.line("kt.x = kto.CalculateLevelOfDetailUnclamped(kts, kc.xy);");
            } else {
                context.line("kt.x = 0.0;");
            }
            break;
        case xenos::kFetchTexture:
            context.line("kt = {};", sampleExpression(f, "kto", "kcl", "xy"));
            break;
        default:
            context.line("kt.xyz = frac(kc * float3(ktd) - 0.5);");
            if (context.program.isPixel) {
                context.line("kt.w = frac(kto.CalculateLevelOfDetailUnclamped(kts, kc.xy));");
            }
            break;
    }
    context.closeBlock();
    context.line("else");
    context.openBlock();
    context.line("Texture3D<float4> kto = zu_Tex3D[kti];");
    emitSize3D(context, f);
    emitNormalizeAndOffsets(context, f, "float3(ktd)");
    emitResultStatements(context, f, "kto", "kc", 3, "float3(ktd)");
    context.closeBlock();
}

// Cube coordinates arrive as (S, T, face); offsets move S and T (and, for opcode 1, the face).
void emitCube(const Emitter& context, const TextureFetch& f) {
    context.line("float3 kc = {};", coordinateText(context, f.words, 3));
    context.line("TextureCube<float4> kto = zu_TexCube[kti];");
    const bool offsets = f.opcode == xenos::kFetchTexture && (f.ox != 0.0f || f.oy != 0.0f);
    if (f.unnormalized || offsets) {
        context.line("uint2 ktd;");
        context.line("kto.GetDimensions(ktd.x, ktd.y);");
        emitGuestSize(context, f);
        if (f.unnormalized && offsets) {
            context.line("kc.xy = (kc.xy + float2({}, {})) / float2(ktd);", f.ox, f.oy);
        } else if (f.unnormalized) {
            context.line("kc.xy /= float2(ktd);");
        } else {
            context.line("kc.xy += float2({}, {}) / float2(ktd);", f.ox, f.oy);
        }
    }
    if (f.opcode == xenos::kFetchTexture && f.oz != 0.0f) {
        context.line("kc.z += {};", f.oz);
    }
    context.line("kc = zu_CubeDirection(kc);");
    emitResultStatements(context, f, "kto", "kc", 3, "");
}

// Opcodes 1, 17 and 19: one block that looks up the texture and sampler and fills kt.
void emitSampledFetch(const Emitter& context, InstructionWords words, uint32_t slot) {
    // The analysis gives every sampling fetch its sampler binding.
    const auto sampler = context.analysis.samplerByFetch.find(slot);
    if (sampler == context.analysis.samplerByFetch.end())
        return;
    const TextureFetch f = describeFetch(context, words);
    context.openBlock();
    context.line("uint kti = zu_TexIndex({});", f.fetchConstant);
    context.line("SamplerState kts = zu_{}SamplerState({});", context.program.isPixel ? "PS" : "VS",
                 sampler->second);
    context.line("float4 kt = float4(0.0, 0.0, 0.0, 0.0);");
    if (f.waterHook) {
        writeReflectionStart(context);
    }
    switch (f.dimension) {
        case xenos::kDim1D:
            emit1D(context, f);
            break;
        case xenos::kDim2D:
            emit2D(context, f);
            break;
        case xenos::kDim3D:
            emit3D(context, f);
            break;
        default:
            emitCube(context, f);
            break;
    }
    if (f.waterHook) {
        writeReflection(context, "kt", f.dimension == xenos::kDimCube);
    }
    const std::string result =
        f.opcode == xenos::kFetchTexture ? hookSampleResult(context, f.fetchConstant, "kt") : "kt";
    writeDestination(context, xenos::fetchDestRegister(words), xenos::fetchDestRelative(words),
                     xenos::fetchDestSwizzle(words), result);
    context.closeBlock();
}

// Opcode 18: the screen-space derivatives of the first two coordinates.
void emitGetGradients(const Emitter& context, InstructionWords words) {
    context.openBlock();
    context.line("float2 kc = {};", coordinateText(context, words, 2));
    if (context.program.isPixel) {
        context.line("float4 kt = float4(ddx(kc.x), ddy(kc.x), ddx(kc.y), ddy(kc.y));");
    } else {
        context.line("float4 kt = float4(0.0, 0.0, 0.0, 0.0);");
    }
    writeDestination(context, xenos::fetchDestRegister(words), xenos::fetchDestRelative(words),
                     xenos::fetchDestSwizzle(words), "kt");
    context.closeBlock();
}

}  // namespace

void emitTextureFetch(const Emitter& context, InstructionWords words, uint32_t slot) {
    beginInstructionPredicate(context, xenos::fetchPredicated(words),
                              xenos::fetchPredicateCondition(words));
    const uint32_t opcode = xenos::fetchOpcode(words);
    switch (opcode) {
        case xenos::kFetchTexture:
        case xenos::kFetchComputedLod:
        case xenos::kFetchWeights:
            emitSampledFetch(context, words, slot);
            break;
        case xenos::kFetchBorderColorFraction:
            // The border colour fraction is not modelled; the analysis warns about it.
            writeDestination(context, xenos::fetchDestRegister(words),
                             xenos::fetchDestRelative(words), xenos::fetchDestSwizzle(words),
                             "float4(0.0, 0.0, 0.0, 0.0)");
            break;
        case xenos::kFetchGradients:
            emitGetGradients(context, words);
            break;
        case xenos::kFetchSetLod:
            context.line("zuTexLod = {};", coordinateText(context, words, 1));
            break;
        case xenos::kFetchSetGradientsH:
            context.line("zuGradH = {};", coordinateText(context, words, 3));
            break;
        case xenos::kFetchSetGradientsV:
            context.line("zuGradV = {};", coordinateText(context, words, 3));
            break;
        default:  // refused by the analysis
            break;
    }
}

}  // namespace zushaders
