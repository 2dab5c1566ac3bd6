// The control-flow forms of the real shaders and of a generated corpus: which share of each used
// the dispatch loop before if/else and guards existed (every flow that is not loops and nested
// conditional jumps alone) and which share uses it now; then, for the shaders that moved off
// it, the DXC compile time and the DXIL and SPIR-V sizes of both forms, as ratios measured in
// this one run.
//
//   control_flow_bench [--count N] [--seed S] [--repeat R] [--dxc DIR]
//
// The real shaders come from WBSHADERS_REAL_SHADERS, else the shared folder beside the
// repository; the compiler from --dxc, else WBSHADERS_TEST_DXC, else the library's compiler search.
// Without a compiler only the shares are printed. Each compile is timed R times (default 3); the
// fastest counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fxgen.h"
#include "translator/control_flow_plan.h"
#include "translator/stages.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

namespace fs = std::filesystem;
using zushaders::ControlFlowForm;
using zushaders::ControlFlowShape;

struct Settings {
    uint64_t count = 2000;
    uint64_t seed = 1;
    int repeat = 3;
    std::string dxc;
};

struct Shader {
    std::string name;
    std::vector<uint8_t> bytes;
};

struct Moved {
    std::string name;
    zushaders::ShaderStage stage;
    std::string before;  // the dispatch loop
    std::string after;   // the plan's structured form
};

struct Corpus {
    size_t shaders = 0;
    size_t dispatchBefore = 0;
    size_t dispatchAfter = 0;
    std::vector<Moved> moved;
};

bool parseArguments(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--count")
            s.count = std::strtoull(value, nullptr, 10);
        else if (arg == "--seed")
            s.seed = std::strtoull(value, nullptr, 0);
        else if (arg == "--repeat")
            s.repeat = std::max(1, std::atoi(value));
        else if (arg == "--dxc")
            s.dxc = value;
        else
            return false;
    }
    return argc % 2 == 1;
}

std::string realShaderFolder() {
    if (const char* folder = std::getenv("WBSHADERS_REAL_SHADERS"))
        return folder;
    return std::string(ZU_SOURCE_DIR) + "/../shared/real-shaders";
}

std::vector<Shader> realShaders() {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(realShaderFolder(), ec))
        if (entry.path().extension() == ".fxo")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Shader> shaders;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        shaders.push_back(
            {file.filename().string(), std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                            std::istreambuf_iterator<char>())});
    }
    return shaders;
}

// The HLSL of one form, without the container's comment lines (they do not change the code).
std::string translateWith(const zushaders::ShaderContainer& container, ControlFlowForm form) {
    zushaders::TranslationOptions options;
    options.guestTextureSize = true;
    const zushaders::ShaderProgram program = zushaders::buildShaderProgram(container, options);
    zushaders::AnalysisResult analysed = zushaders::analyzeProgram(program, form);
    if (!analysed.ok())
        return {};
    zushaders::TranslationContext context(program, std::move(analysed.analysis));
    zushaders::emitShader(context, zushaders::preludeText());
    return context.text();
}

Corpus survey(const std::vector<Shader>& shaders) {
    Corpus corpus;
    for (const Shader& shader : shaders) {
        const zushaders::ContainerParseResult parsed =
            zushaders::parseShaderContainer(shader.bytes.data(), shader.bytes.size());
        if (!parsed.ok)
            continue;
        zushaders::ShaderProgram program;
        program.microcode = parsed.container.microcode;
        zushaders::AnalysisResult decoded;
        if (!zushaders::decodeControlFlow(program, decoded))
            continue;
        const ControlFlowShape shape =
            zushaders::planControlFlow(decoded.analysis.controlFlow).shape;
        ++corpus.shaders;
        // Before: only loops and nested conditional jumps had a structured form.
        const bool before = shape != ControlFlowShape::Nested;
        const bool after = shape == ControlFlowShape::Dispatch;
        corpus.dispatchBefore += before;
        corpus.dispatchAfter += after;
        if (before && !after)
            corpus.moved.push_back({shader.name, parsed.container.stage,
                                    translateWith(parsed.container, ControlFlowForm::DispatchLoop),
                                    translateWith(parsed.container, ControlFlowForm::Best)});
    }
    return corpus;
}

void printShare(const char* what, const Corpus& corpus) {
    const double n = static_cast<double>(std::max<size_t>(corpus.shaders, 1));
    std::printf(
        "%-10s %5zu shaders: dispatch loop before %4zu (%5.2f%%), after %4zu (%5.2f%%); "
        "moved %zu\n",
        what, corpus.shaders, corpus.dispatchBefore, 100.0 * corpus.dispatchBefore / n,
        corpus.dispatchAfter, 100.0 * corpus.dispatchAfter / n, corpus.moved.size());
}

struct Compiled {
    double ms = 0;
    size_t bytes = 0;
    bool ok = false;
};

Compiled compileFastest(zushaders::ShaderCompiler& compiler, const std::string& hlsl,
                        zushaders::ShaderStage stage, zushaders::CompileTarget target, int repeat) {
    Compiled best;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const zushaders::CompileResult result =
            zushaders::compileHlsl(compiler, hlsl, stage, target);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!result.ok)
            return {};
        if (!best.ok || ms < best.ms)
            best = {ms, result.object.size(), true};
    }
    return best;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t m = values.size() / 2;
    return values.size() % 2 ? values[m] : (values[m - 1] + values[m]) / 2;
}

// Compile time and object size of the moved shaders, after against before, per target.
void compareForms(const std::vector<Moved>& moved, int repeat) {
    zushaders::ShaderCompiler compiler;
    for (zushaders::CompileTarget target :
         {zushaders::CompileTarget::Dxil, zushaders::CompileTarget::Spirv}) {
        double msBefore = 0, msAfter = 0;
        size_t bytesBefore = 0, bytesAfter = 0, failed = 0;
        std::vector<double> timeRatios, sizeRatios;
        for (const Moved& shader : moved) {
            const Compiled before =
                compileFastest(compiler, shader.before, shader.stage, target, repeat);
            const Compiled after =
                compileFastest(compiler, shader.after, shader.stage, target, repeat);
            if (!before.ok || !after.ok) {
                ++failed;
                continue;
            }
            msBefore += before.ms;
            msAfter += after.ms;
            bytesBefore += before.bytes;
            bytesAfter += after.bytes;
            timeRatios.push_back(after.ms / before.ms);
            sizeRatios.push_back(static_cast<double>(after.bytes) / before.bytes);
        }
        const char* name = target == zushaders::CompileTarget::Dxil ? "DXIL" : "SPIR-V";
        std::printf(
            "%-6s %zu moved shaders (%zu failed to compile): compile %.1f ms -> %.1f ms "
            "(total x%.3f, median x%.3f); size %zu -> %zu bytes (total x%.3f, median "
            "x%.3f)\n",
            name, timeRatios.size(), failed, msBefore, msAfter, msAfter / std::max(msBefore, 1e-9),
            median(timeRatios), bytesBefore, bytesAfter,
            static_cast<double>(bytesAfter) / std::max<size_t>(bytesBefore, 1), median(sizeRatios));
    }
}

std::string compilerFolder(const Settings& s) {
    if (!s.dxc.empty())
        return s.dxc;
    return zushaders::findCompilerPlace("WBSHADERS_TEST_DXC");
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parseArguments(argc, argv, settings)) {
        std::fprintf(stderr,
                     "usage: control_flow_bench [--count N] [--seed S] [--repeat R] [--dxc DIR]\n");
        return 2;
    }
    std::vector<Shader> generated;
    for (uint64_t i = 0; i < settings.count; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(settings.seed, i);
        if (shader.ok)
            generated.push_back({shader.name, std::move(shader.bytes)});
    }
    const Corpus real = survey(realShaders());
    const Corpus corpus = survey(generated);
    printShare("real", real);
    printShare("generated", corpus);

    std::string error;
    if (!zushaders::loadCompilerLibrary(compilerFolder(settings), &error)) {
        std::printf("no compiler (%s): compile times and sizes skipped\n", error.c_str());
        return 0;
    }
    std::vector<Moved> moved = real.moved;
    moved.insert(moved.end(), corpus.moved.begin(), corpus.moved.end());
    compareForms(moved, settings.repeat);
    return 0;
}
