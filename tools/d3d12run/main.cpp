// d3d12run: what the Direct3D 12 host sees of this machine's device, and one shader container
// drawn on it end to end (translate, compile to DXIL, draw with fixed inputs, read back).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "d3d12host/host.h"
#include "exec/sample_draw.h"

namespace {

using namespace zushaders;

constexpr const char kUsage[] =
    "usage: d3d12run info\n"
    "       d3d12run draw <file.fxo> [--dxc <dir>] [--out <dir>] [--size <pixels>]\n";

// The versions are printed before the suitability check, so a device that was found but can't be
// used still shows its numbers ahead of exit code 1. The packed values split by hex digit: a
// shader model of 0x66 prints as 6.6, a feature level of 0xc100 as 12_1.
int info() {
    const d3d12host::DeviceReport report = d3d12host::probeDevice();
    if (!report.found) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
        return 1;
    }
    // D3D_ROOT_SIGNATURE_VERSION counts 1 for 1.0, 2 for 1.1 and so on.
    std::printf("shader model: %u.%u\nfeature level: %u_%u\nroot signature: 1.%u\n",
                report.highestShaderModel >> 4, report.highestShaderModel & 0xFu,
                report.featureLevel >> 12, (report.featureLevel >> 8) & 0xFu,
                report.rootSignatureVersion > 0 ? report.rootSignatureVersion - 1 : 0u);
    if (!report.suitable()) {
        std::fprintf(stderr, "not usable: %s\n", report.message.c_str());
        return 1;
    }
    return 0;
}

int draw(int argc, char** argv) {
    exec::DrawCommand command;
    if (!exec::parseDrawCommand(argc, argv, kUsage, command))
        return 2;
    // Compiling comes before the host is created, so a container that does not compile is reported
    // without asking for a device.
    const exec::CompiledContainer compiled =
        exec::compileContainerFile(command.file, command.dxc, CompileTarget::Dxil);
    if (!compiled.ok) {
        std::fprintf(stderr, "%s\n", compiled.error.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<d3d12host::Host> host = d3d12host::Host::create(&error);
    if (host == nullptr) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // A pixel shader is drawn over prepared replay vertices. They and the inputs get the same
    // command.size, so both describe one render area.
    if (compiled.stage == ShaderStage::Pixel) {
        d3d12host::DrawShaders shaders;
        shaders.pixel = compiled.object;
        shaders.replayVertices = exec::fixedReplayVertices(command.size);
        const execution::DrawInputs inputs = exec::fixedInputs(compiled.bindings, command.size);
        execution::DrawOutputs out;
        if (!host->draw(shaders, inputs, out, &error)) {
            std::fprintf(stderr, "draw: %s\n", error.c_str());
            return 1;
        }
        exec::printPixels(out);
        // With an empty outDir the printed pixels are the whole result.
        if (!command.outDir.empty() && !exec::writeTargets(command.outDir, out))
            return 1;
        return 0;
    }
    // Any stage other than Pixel lands here. Vertices are read back instead of pixels, so
    // command.size plays no part.
    const execution::DrawInputs inputs = exec::fixedInputs(compiled.bindings, 1);
    std::vector<execution::VertexExports> exports;
    if (!host->captureVertices(compiled.object, inputs, exports, &error)) {
        std::fprintf(stderr, "capture: %s\n", error.c_str());
        return 1;
    }
    exec::printVertices(exports, compiled.bindings.exportedInterpolators);
    return 0;
}

}  // namespace

// Exit code 2 means the command line was not understood, 1 that the work itself failed.
int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "info") == 0)
        return info();
    if (argc >= 2 && std::strcmp(argv[1], "draw") == 0)
        return draw(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
