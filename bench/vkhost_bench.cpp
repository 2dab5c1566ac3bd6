// The Vulkan host's cost per shader on this machine's device: the first draw of a shader (which
// builds its pipeline) against later draws of it, and the captures the execution tests add.
//
//   vkhost_bench [--dxc DIR] [--size N] [FOLDER...]
//
// Every .fxo file of the folders (default: the built samples and the real shaders) is
// translated and compiled to SPIR-V first, outside the timings. Pixel shaders are drawn over an
// N x N full-screen triangle (default 32), vertex shaders captured over 64 vertices.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vkhost/host.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

namespace fs = std::filesystem;
using namespace zushaders;
using Clock = std::chrono::steady_clock;

struct Shader {
    std::string name;
    ShaderStage stage = ShaderStage::Pixel;
    std::vector<uint32_t> words;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<Shader> compileFolder(const fs::path& folder, ShaderCompiler& compiler) {
    std::vector<Shader> shaders;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() == ".fxo")
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const ContainerParseResult parsed = parseShaderContainer(bytes.data(), bytes.size());
        if (!parsed.ok)
            continue;
        const TranslationResult translated = translateShader(parsed.container, false);
        if (!translated.ok)
            continue;
        const CompileResult compiled =
            compileHlsl(compiler, translated.hlsl, parsed.container.stage, CompileTarget::Spirv);
        if (!compiled.ok)
            continue;
        Shader s;
        s.name = file.filename().string();
        s.stage = parsed.container.stage;
        s.words.resize(compiled.object.size() / 4);
        std::memcpy(s.words.data(), compiled.object.data(), s.words.size() * 4);
        shaders.push_back(std::move(s));
    }
    return shaders;
}

struct Timing {
    size_t count = 0;
    double first = 0;  // ms, summed
    double again = 0;
    double capture = 0;
    double both = 0;  // draw and capture in one submission
    void print(const char* what, const char* captureName) const {
        if (count == 0)
            return;
        std::printf(
            "%s: %zu shaders; first draw %.1f ms, later draws %.2f ms (%.0fx), %s %.2f ms "
            "(%.2f of a later draw); pipeline building %.0f%% of a first draw\n",
            what, count, first / count, again / count, first / again, captureName, capture / count,
            capture / again, 100.0 * (first - again) / first);
        std::printf("%s: draw and %s in one submission %.2f ms, %.2f of the two apart\n", what,
                    captureName, both / count, both / (again + capture));
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string dxc = zushaders::findCompilerPlace("WBSHADERS_TEST_DXC");
    uint32_t size = 32;
    std::vector<fs::path> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dxc" && i + 1 < argc)
            dxc = argv[++i];
        else if (arg == "--size" && i + 1 < argc)
            size = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            folders.push_back(arg);
    }
    if (folders.empty())
        folders = {fs::path(ZU_BINARY_DIR) / "examples",
                   fs::path(ZU_SOURCE_DIR) / "../shared/real-shaders"};
    if (size == 0 || size > 4096) {
        std::fprintf(stderr, "--size must be 1-4096\n");
        return 2;
    }

    std::string error;
    if (!loadCompilerLibrary(dxc, &error)) {
        std::fprintf(stderr, "DXC: %s\n", error.c_str());
        return 1;
    }
    ShaderCompiler compiler;
    std::vector<Shader> shaders;
    for (const fs::path& folder : folders) {
        std::vector<Shader> more = compileFolder(folder, compiler);
        shaders.insert(shaders.end(), std::make_move_iterator(more.begin()),
                       std::make_move_iterator(more.end()));
    }
    const Clock::time_point opening = Clock::now();
    std::unique_ptr<vkhost::Host> host = vkhost::Host::create(&error);
    if (host == nullptr) {
        std::fprintf(stderr, "vulkan: %s\n", error.c_str());
        return 1;
    }
    std::printf("device %s, opened in %.1f ms; %zu shaders compiled\n",
                host->report().deviceName.c_str(), msSince(opening), shaders.size());

    execution::DrawInputs pixelInputs;
    pixelInputs.width = pixelInputs.height = size;
    execution::Float4 topLeft[kInterpolatorSlotCount] = {}, dx[kInterpolatorSlotCount] = {},
                      dy[kInterpolatorSlotCount] = {};
    for (auto& d : dx)
        d = {1.0f / size, 0.0f, 0.0f, 0.0f};
    for (auto& d : dy)
        d = {0.0f, 1.0f / size, 0.0f, 0.0f};
    execution::DrawInputs vertexInputs;
    vertexInputs.vertexCount = 64;

    Timing pixel, vertex;
    for (const Shader& s : shaders) {
        bool ok = true;
        if (s.stage == ShaderStage::Pixel) {
            vkhost::DrawShaders draw;
            draw.pixel = s.words;
            draw.replayVertices = vkhost::fullScreenTriangle(size, size, topLeft, dx, dy);
            execution::DrawOutputs out;
            execution::PixelInputs inputs;
            Clock::time_point t = Clock::now();
            ok = host->draw(draw, pixelInputs, out, &error);
            const double first = msSince(t);
            t = Clock::now();
            ok = ok && host->draw(draw, pixelInputs, out, &error);
            const double again = msSince(t);
            t = Clock::now();
            ok = ok && host->capturePixelInputs(draw, pixelInputs, inputs, &error);
            const double capture = msSince(t);
            t = Clock::now();
            ok = ok && host->drawWithPixelInputs(draw, pixelInputs, out, inputs, &error);
            if (ok) {
                pixel.first += first;
                pixel.again += again;
                pixel.capture += capture;
                pixel.both += msSince(t);
                ++pixel.count;
            }
        } else if (host->canCaptureVertices()) {
            std::vector<execution::VertexExports> exports;
            Clock::time_point t = Clock::now();
            ok = host->captureVertices(s.words, vertexInputs, exports, &error);
            const double first = msSince(t);
            t = Clock::now();
            ok = ok && host->captureVertices(s.words, vertexInputs, exports, &error);
            if (ok) {
                vertex.first += first;
                vertex.again += msSince(t);
                ++vertex.count;
            }
        }
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", s.name.c_str(), error.c_str());
    }
    pixel.print("pixel shaders", "pixel input capture");
    if (vertex.count > 0)
        std::printf(
            "vertex shaders: %zu shaders; first capture %.1f ms, later captures %.2f ms "
            "(%.0fx)\n",
            vertex.count, vertex.first / vertex.count, vertex.again / vertex.count,
            vertex.first / vertex.again);
    return 0;
}
