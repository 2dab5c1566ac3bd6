// vkrun: what the Vulkan host sees of this machine's device, and one shader container drawn on
// it end to end (translate, compile to SPIR-V, draw with fixed inputs, read back).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exec/sample_draw.h"
#include "vkhost/host.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

using namespace zushaders;
using execution::DrawInputs;

constexpr const char kUsage[] =
    "usage: vkrun info\n"
    "       vkrun draw <file.fxo> [--dxc <dir>] [--out <dir>] [--size <pixels>]\n";

int info() {
    const vkhost::DeviceReport report = vkhost::probeDevice();
    if (!report.found) {
        std::fprintf(stderr, "%s\n", report.message.c_str());
        return 1;
    }
    std::printf("device: %s\ndriver: %s (%s)\nVulkan: %u.%u.%u\n", report.deviceName.c_str(),
                report.driverName.c_str(), report.driverInfo.c_str(),
                (report.apiVersion >> 22) & 0x7Fu, (report.apiVersion >> 12) & 0x3FFu,
                report.apiVersion & 0xFFFu);
    for (const vkhost::FeatureCheck& f : report.features)
        std::printf("  %-3s %s%s\n", f.present ? "yes" : "no", f.name.c_str(),
                    f.required ? "" : " (optional)");
    std::printf("32-bit denormals can be preserved: %s; can be flushed to zero: %s\n",
                report.denormPreserveFloat32 ? "yes" : "no",
                report.denormFlushToZeroFloat32 ? "yes" : "no");
    if (!report.suitable()) {
        std::fprintf(stderr, "missing: %s\n", report.firstMissing().c_str());
        return 1;
    }
    return 0;
}

int drawPixelShader(vkhost::Host& host, const std::vector<uint32_t>& words,
                    const ShaderBindings& bindings, uint32_t size, const std::string& outDir) {
    vkhost::DrawShaders shaders;
    shaders.pixel = words;
    shaders.replayVertices = exec::fixedReplayVertices(size);
    const DrawInputs inputs = exec::fixedInputs(bindings, size);
    execution::DrawOutputs out;
    std::string error;
    if (!host.draw(shaders, inputs, out, &error)) {
        std::fprintf(stderr, "draw: %s\n", error.c_str());
        return 1;
    }
    exec::printPixels(out);
    if (!outDir.empty())
        exec::writeTargets(outDir, out);
    return 0;
}

int captureVertexShader(vkhost::Host& host, const std::vector<uint32_t>& words,
                        const ShaderBindings& bindings) {
    const DrawInputs inputs = exec::fixedInputs(bindings, 1);
    std::vector<execution::VertexExports> exports;
    std::string error;
    if (!host.captureVertices(words, inputs, exports, &error)) {
        std::fprintf(stderr, "capture: %s\n", error.c_str());
        return 1;
    }
    exec::printVertices(exports, bindings.exportedInterpolators);
    return 0;
}

int draw(int argc, char** argv) {
    exec::DrawCommand command;
    if (!exec::parseDrawCommand(argc, argv, kUsage, command))
        return 2;
    const exec::CompiledContainer compiled =
        exec::compileContainerFile(command.file, command.dxc, CompileTarget::Spirv);
    if (!compiled.ok) {
        std::fprintf(stderr, "%s\n", compiled.error.c_str());
        return 1;
    }
    std::vector<uint32_t> words(compiled.object.size() / 4);
    std::memcpy(words.data(), compiled.object.data(), words.size() * 4);

    std::string error;
    std::unique_ptr<vkhost::Host> host = vkhost::Host::create(&error);
    if (host == nullptr) {
        std::fprintf(stderr, "vulkan: %s\n", error.c_str());
        return 1;
    }
    if (compiled.stage == ShaderStage::Pixel)
        return drawPixelShader(*host, words, compiled.bindings, command.size, command.outDir);
    return captureVertexShader(*host, words, compiled.bindings);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "info") == 0)
        return info();
    if (argc >= 2 && std::strcmp(argv[1], "draw") == 0)
        return draw(argc, argv);
    std::fputs(kUsage, stderr);
    return 2;
}
