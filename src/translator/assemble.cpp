// The whole HLSL program of one shader: defines, prelude, constants, the entry signature,
// declarations and start-up code, then the control flow and the closing brace.
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "translator/stages.h"
#include "zushaders/abi.h"

namespace zushaders {

namespace {

constexpr uint32_t kUsagePosition = 0;
constexpr uint32_t kUsageTexcoord = 5;
constexpr uint32_t kUsageColor = 10;
constexpr uint32_t kUsageFog = 11;
constexpr int kFogSlot = 15;

// The interpolator slots: TEXCOORD0-15, COLOR0-1 and WBPOS1-2 (POSITION1-2 on the guest).
// The register names are the semantic's letter and the usage index: iT3, oD0, oP1.
struct InterpolatorSlot {
    uint32_t usage = 0;
    uint32_t usageIndex = 0;
    char letter = 'T';
    const char* semantic = "TEXCOORD";
};

constexpr std::array<InterpolatorSlot, kInterpolatorSlotCount> kInterpolatorSlotTable = [] {
    std::array<InterpolatorSlot, kInterpolatorSlotCount> table{};
    for (uint32_t i = 0; i < 16; ++i)
        table[i] = {kUsageTexcoord, i, 'T', "TEXCOORD"};
    table[16] = {kUsageColor, 0, 'D', "COLOR"};
    table[17] = {kUsageColor, 1, 'D', "COLOR"};
    table[18] = {kUsagePosition, 1, 'P', "WBPOS"};
    table[19] = {kUsagePosition, 2, 'P', "WBPOS"};
    return table;
}();

// Container text as it may appear inside a // comment: printable ASCII stays as it is, and every
// other byte, every backslash (which could splice the next line into the comment) and the slash
// that would close a block comment become \xHH, so no name can end the comment and become code.
std::string commentText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool closesBlock = byte == '/' && i > 0 && text[i - 1] == '*';
        if (byte < 0x20 || byte > 0x7E || byte == '\\' || closesBlock) {
            fmt::format_to(std::back_inserter(out), "\\x{:02X}", byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

void writeConstantTable(HlslWriter& out, const Emitter& context) {
    const auto& constants = context.program.constants;
    if (constants.empty())
        return;
    static constexpr std::array<std::string_view, 4> kSetNames = {"bool", "int4", "float4",
                                                                  "sampler"};
    static constexpr std::string_view kSetLetters = "bics";
    out.line("// Constant table:");
    for (const ProgramConstant& constant : constants) {
        const uint32_t set = constant.set & 3u;
        const std::string range = constant.count < 2
                                      ? std::string()
                                      : fmt::format("-{}", constant.reg + constant.count - 1);
        out.line("//   {:<32} {:<7} {}{}{}", commentText(constant.name), kSetNames[set],
                 kSetLetters[set], constant.reg, range);
    }
    out.blankLine();
}

void writeLiterals(HlslWriter& out, const Emitter& context) {
    for (const auto& [reg, value] : context.program.floatLiterals) {
        out.line(
            "static const float4 zuLiteral{} = float4(asfloat(0x{:08X}u), asfloat(0x{:08X}u), "
            "asfloat(0x{:08X}u), asfloat(0x{:08X}u));",
            reg, value[0], value[1], value[2], value[3]);
    }
}

void writeScaleConstants(HlslWriter& out) {
    writeConstantBuffer(out, "ZUScaleConstants", kScaleConstantsRegister,
                        {"float4 zu_RenderScale;", "float4 zu_TexInvScale[32];"});
    out.line("uint2 zu_GuestSize(uint2 hostSize, uint slot)");
    {
        const HlslWriter::Block body = out.block();
        out.line("return uint2(float2(hostSize) * zu_TexInvScale[slot].xy + 0.5);");
    }
    out.blankLine();
}

// Relative reads go through this so that literal constants win over the host's values.
void writeRelativeConstantFunction(HlslWriter& out, const Emitter& context) {
    const auto& literals = context.program.floatLiterals;
    if (literals.empty())
        return;
    out.line("float4 zuConstRel(int index)");
    {
        const HlslWriter::Block body = out.block();
        out.line("float4 v = zu_{}Const(index);", context.program.isPixel ? "PS" : "VS");
        for (const auto& entry : literals)
            out.line("v = select(index == {0}, zuLiteral{0}, v);", entry.first);
        out.line("return v;");
    }
    out.blankLine();
}

std::vector<std::string> entryParameters(const Emitter& context) {
    std::vector<std::string> parameters;
    if (context.program.isPixel) {
        parameters.push_back("float4 iPos : SV_Position");
        for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot)
            parameters.push_back(fmt::format("float4 {} : {}", interpolatorName('i', slot),
                                             interpolatorSemantic(slot)));
        parameters.push_back("bool iFace : SV_IsFrontFace");
        for (uint32_t n = 0; n < 4; ++n)
            if ((context.analysis.pixelOutputs >> n) & 1u)
                parameters.push_back(fmt::format("out float4 oC{0} : SV_Target{0}", n));
        if ((context.analysis.pixelOutputs & kPixelDepthOutputBit) != 0)
            parameters.push_back("out float oDepth : SV_Depth");
    } else {
        parameters.push_back("uint iVertexId : SV_VertexID");
        parameters.push_back("out float4 oPos : SV_Position");
        for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot)
            parameters.push_back(fmt::format("out float4 {} : {}", interpolatorName('o', slot),
                                             interpolatorSemantic(slot)));
        parameters.push_back("out float4 oClip0 : SV_ClipDistance0");
        parameters.push_back("out float2 oClip1 : SV_ClipDistance1");
    }
    return parameters;
}

void writeSignature(HlslWriter& out, const Emitter& context) {
    out.line("void main(");
    const std::vector<std::string> parameters = entryParameters(context);
    const HlslWriter::Indent list = out.indented();
    for (size_t i = 0; i < parameters.size(); ++i)
        out.line("{}{}", parameters[i], i + 1 < parameters.size() ? "," : ")");
}

void writeDeclarations(const Emitter& context) {
    if (context.analysis.dynamicRegisters) {
        context.line("float4 r[64];");
        context.line("[unroll] for (int ri = 0; ri < 64; ri++) r[ri] = 0.0;");
    } else {
        for (uint32_t n = 0; n < context.analysis.tempRegisters; ++n)
            context.line("float4 r{} = 0.0;", n);
    }
    for (const char* declaration :
         {"int a0 = 0;", "int aL = 0;", "int zuRawAL = 0;", "bool p0 = false;", "float ps = 0.0;",
          "uint vfIndex = 0;", "uint vfBinding = 0;", "uint vfStride = 0;", "float zuTexLod = 0.0;",
          "float3 zuGradH = 0.0;", "float3 zuGradV = 0.0;", "float4 oMemExport = 0.0;"})
        context.line("{}", declaration);
    writeHookLocals(context);
}

// Pixel shaders: zeroed colour outputs, depth, inputs into their registers, screen position.
void writePixelStartup(const Emitter& context) {
    const ShaderProgram& program = context.program;
    const TranslationOptions& options = program.options;
    for (uint32_t n = 0; n < 4; ++n)
        if ((context.analysis.pixelOutputs >> n) & 1u)
            context.line("oC{} = 0.0;", n);
    context.line("float4 oDepthV = float4(iPos.z, 0.0, 0.0, 0.0);");

    auto suffix = [&](uint32_t usage, uint32_t usageIndex) {
        return hookInterpolatorFactor(context, usage, usageIndex);
    };
    if (program.rawInterpolators) {
        for (uint32_t slot = 0; slot < kRawInterpolatorSlots; ++slot)
            context.line("{} = {}{};", registerName(context, slot, false),
                         interpolatorName('i', slot), suffix(kUsageTexcoord, slot));
    } else {
        // The analysis refused every interpolator without a slot.
        for (const ProgramInterpolator& entry : program.interpolators) {
            const int slot = interpolatorSlot(entry.usage, entry.usageIndex);
            if (slot < 0)
                continue;
            context.line("{} = {}{};", registerName(context, entry.reg, false),
                         interpolatorName('i', static_cast<uint32_t>(slot)),
                         suffix(entry.usage, entry.usageIndex));
        }
    }
    if (program.vposRegister >= 0) {
        context.line(
            "{} = float4({} * float2(select(iFace, 1.0, -1.0), 1.0), 0.0, 0.0);",
            registerName(context, static_cast<uint32_t>(program.vposRegister), false),
            options.guestTextureSize ? "(iPos.xy * zu_RenderScale.zw - 0.5)" : "(iPos.xy - 0.5)");
    }
    writeHookStartup(context);
}

// Vertex shaders: zeroed outputs, the vertex index in r0.x, optionally every element loaded.
void writeVertexStartup(const Emitter& context) {
    context.line("oPos = 0.0;");
    for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot)
        context.line("{} = 0.0;", interpolatorName('o', slot));
    context.line("float4 oMisc = 0.0;");
    context.line("float4 oUnlinked = 0.0;");
    context.line("{}.x = float(iVertexId);", registerName(context, 0, false));
    if (context.analysis.elementPrefetch) {
        const size_t inputs = context.analysis.vertexInputs.size();
        context.line("float4 zuIn[{}];", inputs);
        context.line("[loop] for (uint kb = 0; kb < {}u; kb++)", inputs);
        const HlslWriter::Indent body = context.out.indented();
        context.line("zuIn[kb] = zu_FetchElement(kb, iVertexId);");
    }
}

}  // namespace

std::string constantBufferRegister(uint32_t reg) {
    return fmt::format("register(b{}, space{})", reg, kConstantBufferSpace);
}

void writeConstantBuffer(HlslWriter& out, std::string_view name, uint32_t reg,
                         std::initializer_list<std::string_view> members) {
    out.line("cbuffer {} : {}", name, constantBufferRegister(reg));
    {
        const HlslWriter::Block body = out.block("};");
        for (std::string_view member : members)
            out.line("{}", member);
    }
    out.blankLine();
}

int interpolatorSlot(uint32_t usage, uint32_t usageIndex) {
    for (uint32_t slot = 0; slot < kInterpolatorSlotCount; ++slot) {
        if (kInterpolatorSlotTable[slot].usage == usage &&
            kInterpolatorSlotTable[slot].usageIndex == usageIndex)
            return static_cast<int>(slot);
    }
    // Fog shares the last texture coordinate slot.
    if (usage == kUsageFog && usageIndex == 0)
        return kFogSlot;
    return -1;
}

std::string interpolatorName(char prefix, uint32_t slot) {
    const InterpolatorSlot& s = kInterpolatorSlotTable[slot % kInterpolatorSlotCount];
    return fmt::format("{}{}{}", prefix, s.letter, s.usageIndex);
}

std::string interpolatorSemantic(uint32_t slot) {
    const InterpolatorSlot& s = kInterpolatorSlotTable[slot % kInterpolatorSlotCount];
    return fmt::format("{}{}", s.semantic, s.usageIndex);
}

void emitShader(TranslationContext& translation, std::string_view prelude) {
    const Emitter context = translation.emitter();
    const ShaderProgram& program = context.program;
    HlslWriter& out = context.out;
    out.line("#define ZU_{}_SHADER 1", program.isPixel ? "PIXEL" : "VERTEX");
    out.verbatim(prelude);
    out.blankLine();
    writeConstantTable(out, context);
    writeLiterals(out, context);
    if (program.options.guestTextureSize)
        writeScaleConstants(out);
    writeHookDeclarations(context);
    writeRelativeConstantFunction(out, context);
    writeSignature(out, context);
    const HlslWriter::Block entry = out.block();
    writeDeclarations(context);
    if (program.isPixel)
        writePixelStartup(context);
    else
        writeVertexStartup(context);
    out.blankLine();

    buildEpilogue(context);
    if (context.analysis.generalControlFlow)
        emitDispatchLoop(context);
    else
        emitStructuredControlFlow(context);
}

}  // namespace zushaders
