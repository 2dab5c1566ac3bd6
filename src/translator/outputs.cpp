// Export register names and the epilogue of fixed-function work run at every exit of the entry
// function.
#include <iterator>

#include "translator/opcodes.h"
#include "translator/stages.h"

namespace zushaders {
namespace {

using xenos::isMemoryExport;

std::optional<std::string> pixelExportName(uint32_t reg) {
    if (xenos::isColorExport(reg))
        return fmt::format("oC{}", reg);
    if (reg == xenos::kExportDepth)
        return "oDepthV";
    if (isMemoryExport(reg))
        return "oMemExport";
    return std::nullopt;
}

std::optional<std::string> vertexExportName(const Emitter& context, uint32_t reg) {
    if (reg == xenos::kExportPosition)
        return "oPos";
    if (reg == xenos::kExportMisc)
        return "oMisc";
    if (isMemoryExport(reg))
        return "oMemExport";
    if (xenos::isInterpolatorExport(reg)) {
        const auto link = context.analysis.slotByOutputRegister.find(reg);
        if (link == context.analysis.slotByOutputRegister.end())
            return "oUnlinked";
        return interpolatorName('o', link->second);
    }
    return std::nullopt;
}

void buildPixelEpilogue(const Emitter& context) {
    const auto exported = [&](uint32_t colour) {
        return xenos::bit(context.analysis.pixelOutputs, colour);
    };
    HlslWriter& out = context.epilogue;
    for (const std::string& line : hookBeforeAlphaTest(context))
        out.line("{}", line);
    if (exported(0))
        out.line("zu_AlphaTest(oC0.w);");
    if ((context.analysis.pixelOutputs & kPixelDepthOutputBit) != 0)
        out.line("oDepth = oDepthV.x;");
}

// Clip distances come from the guest's clip-space position, before it moves into the
// host's clip space.
void buildVertexEpilogue(const Emitter& context) {
    HlslWriter& out = context.epilogue;
    out.line(
        "oClip0 = float4(zu_ClipDistance(oPos, 0), zu_ClipDistance(oPos, 1), "
        "zu_ClipDistance(oPos, 2), zu_ClipDistance(oPos, 3));");
    out.line("oClip1 = float2(zu_ClipDistance(oPos, 4), zu_ClipDistance(oPos, 5));");
    out.line("oPos.xyz = oPos.xyz * zu_NdcScale.xyz + zu_NdcOffset.xyz * oPos.w;");
}

}  // namespace

std::optional<std::string> exportName(const Emitter& context, uint32_t exportRegister) {
    return context.program.isPixel ? pixelExportName(exportRegister)
                                   : vertexExportName(context, exportRegister);
}

void buildEpilogue(const Emitter& context) {
    context.epilogue = HlslWriter();
    if (context.program.isPixel) {
        buildPixelEpilogue(context);
    } else {
        buildVertexEpilogue(context);
    }
}

}  // namespace zushaders
