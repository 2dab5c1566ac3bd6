// The fixed-function hooks of pixel shaders: the host's ambient occlusion and water reflections.
// The emitters call these at named points and never name a hook's variables themselves.
#include "translator/stages.h"
#include "zushaders/abi.h"

namespace zushaders {

namespace {

const OcclusionHook& occlusion(const Emitter& context) {
    return context.program.options.occlusion;
}

const WaterHook& water(const Emitter& context) {
    return context.program.options.water;
}

bool occlusionAt(const Emitter& context, OcclusionTarget target) {
    return occlusionOn(context) && occlusion(context).target == target;
}

constexpr const char* kOcclusionFactor = "zuAoMul";

}  // namespace

bool occlusionOn(const Emitter& context) {
    return context.program.isPixel && occlusion(context).target != OcclusionTarget::Off;
}

bool waterOn(const Emitter& context) {
    return context.program.isPixel &&
           (water(context).fetchMask != 0 || water(context).oceanReflection);
}

void writeHookDeclarations(const Emitter& context) {
    HlslWriter& out = context.out;
    if (occlusionOn(context)) {
        writeConstantBuffer(out, "ZUAmbientOcclusion", kAmbientOcclusionRegister,
                            {"uint4 zu_AoTexture;", "float4 zu_AoParams;"});
        out.line("float zu_AmbientOcclusion(float4 pos)");
        {
            const HlslWriter::Block body = out.block();
            out.line("int2 p = int2(pos.xy) - int2(zu_AoTexture.yz);");
            out.line(
                "if (zu_AoTexture.x == 0u || zu_AoParams.x <= 0.0 || any(p < int2(0, 0)) || "
                "any(p >= int2(zu_AoParams.zw)))");
            {
                const HlslWriter::Indent outside = out.indented();
                out.line("return 1.0;");
            }
            out.line("return zu_Tex2D[zu_AoTexture.x].Load(int3(p, 0)).x;");
        }
        out.blankLine();
    }
    if (waterOn(context)) {
        out.verbatim(water(context).source);
        out.blankLine();
    }
}

void writeHookLocals(const Emitter& context) {
    if (!occlusionOn(context))
        return;
    const uint32_t mask = occlusion(context).mask;
    auto component = [mask](unsigned i) { return ((mask >> i) & 1u) ? "zuAo" : "1.0"; };
    context.line("float zuAo = zu_AmbientOcclusion(iPos);");
    context.line("float4 {} = float4({}, {}, {}, {});", kOcclusionFactor, component(0),
                 component(1), component(2), component(3));
}

std::string hookInterpolatorFactor(const Emitter& context, uint32_t usage, uint32_t usageIndex) {
    const OcclusionHook& hook = occlusion(context);
    const bool scaled = occlusionAt(context, OcclusionTarget::Interpolator) &&
                        usage == hook.usage && usageIndex == hook.index;
    return scaled ? fmt::format(" * {}", kOcclusionFactor) : std::string();
}

void writeHookStartup(const Emitter& context) {
    if (!waterOn(context))
        return;
    const std::string& argument = water(context).traceArgument;
    context.line(
        "MRSsr mrSsr = mr_WaterTrace(iPos, {});",
        argument.empty() ? std::string_view("float2(0.0, 0.0)") : std::string_view(argument));
}

std::string hookFloatConstantRead(const Emitter& context, uint32_t index, std::string text) {
    if (occlusionAt(context, OcclusionTarget::FloatConstant) && index == occlusion(context).index)
        return fmt::format("({} * {})", text, kOcclusionFactor);
    return text;
}

void writeHookAfterInstruction(const Emitter& context, uint32_t slot) {
    const OcclusionHook& hook = occlusion(context);
    if (!occlusionAt(context, OcclusionTarget::Register) || slot != hook.address)
        return;
    context.line("{0} = {0} * {1};", registerName(context, hook.index, false), kOcclusionFactor);
}

bool hookReflectsSample(const Emitter& context, uint32_t fetchConstant) {
    return context.program.isPixel && ((water(context).fetchMask >> fetchConstant) & 1u) != 0;
}

void writeReflectionStart(const Emitter& context) {
    context.line("float2 mrUv = float2(0.0, 0.0);");
}

void writeReflectionCoordinate(const Emitter& context, std::string_view coordinate) {
    context.line("mrUv = {};", coordinate);
}

void writeReflection(const Emitter& context, std::string_view sample, bool cube) {
    context.line("{0} = mr_WaterReflection({0}, mrSsr, mrUv, {1});", sample,
                 cube ? "false" : "true");
}

std::string hookSampleResult(const Emitter& context, uint32_t fetchConstant, std::string sample) {
    if (occlusionAt(context, OcclusionTarget::TextureFetch) &&
        fetchConstant == occlusion(context).index)
        return fmt::format("({} * {})", sample, kOcclusionFactor);
    return sample;
}

std::vector<std::string> hookBeforeAlphaTest(const Emitter& context) {
    std::vector<std::string> lines;
    const auto exported = [&](uint32_t colour) {
        return xenos::bit(context.analysis.pixelOutputs, colour);
    };
    const OcclusionHook& hook = occlusion(context);
    if (occlusionAt(context, OcclusionTarget::ColorOutput) && hook.index <= 3 &&
        exported(hook.index))
        lines.push_back(fmt::format("oC{0} = oC{0} * {1};", hook.index, kOcclusionFactor));
    if (waterOn(context) && water(context).oceanReflection && exported(0))
        lines.push_back("oC0 = mr_OceanReflection(oC0, mrSsr);");
    return lines;
}

}  // namespace zushaders
