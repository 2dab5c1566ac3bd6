// Translation speed: translateShader over the sample shaders (examples/*.fxasm), the translator
// fixtures (tests/fixtures/translator/*.fxasm) and, when WBSHADERS_BENCH_SHADERS names a folder,
// every .fxo in it. Reports the time per shader and the HLSL produced per second.
//
// Where the real DXC is present (WBSHADERS_TEST_DXC, else the library's compiler search) the same
// run also times one DXIL compile of each shader with the dxc program, as the tests run it, and
// reports the ratio of translation time to compile time. That compile time includes starting the
// dxc process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fxasm.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"
#ifdef ZU_BENCH_REAL_DXC
#include "real_dxc.h"
#endif

namespace {

namespace fs = std::filesystem;

struct BenchShader {
    std::string name;
    zushaders::ShaderContainer container;
    std::string hlsl;  // one translation, for the compile benchmark
};

bool readFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<fs::path> filesWithExtension(const fs::path& folder, std::string_view extension) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().extension() == extension)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Keeps the shader when its container parses and translates.
void addContainer(std::vector<BenchShader>& shaders, std::string name, const void* data,
                  size_t size) {
    zushaders::ContainerParseResult parsed = zushaders::parseShaderContainer(data, size);
    if (!parsed.ok)
        return;
    zushaders::TranslationResult translated = zushaders::translateShader(parsed.container, false);
    if (!translated.ok)
        return;
    shaders.push_back({std::move(name), std::move(parsed.container), std::move(translated.hlsl)});
}

std::vector<BenchShader> loadShaders() {
    std::vector<BenchShader> shaders;
    const fs::path source = ZU_SOURCE_DIR;
    for (const fs::path& folder : {source / "examples", source / "tests/fixtures/translator"}) {
        for (const fs::path& file : filesWithExtension(folder, ".fxasm")) {
            std::string text;
            if (!readFile(file, text))
                continue;
            const fxasm::AssembleResult assembled = fxasm::assemble(text);
            if (assembled.ok)
                addContainer(shaders, file.stem().string(), assembled.bytes.data(),
                             assembled.bytes.size());
        }
    }
    if (const char* extra = std::getenv("WBSHADERS_BENCH_SHADERS")) {
        for (const fs::path& file : filesWithExtension(extra, ".fxo")) {
            std::string bytes;
            if (readFile(file, bytes))
                addContainer(shaders, file.stem().string(), bytes.data(), bytes.size());
        }
    }
    return shaders;
}

const std::vector<BenchShader>& benchShaders() {
    static const std::vector<BenchShader> shaders = loadShaders();
    return shaders;
}

// Seconds per translated shader from the last full translation run, for the compile ratio.
double gSecondsPerTranslation = 0.0;

void translateAll(benchmark::State& state) {
    const auto& shaders = benchShaders();
    if (shaders.empty()) {
        state.SkipWithError("no shaders to translate");
        return;
    }
    size_t hlslBytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const BenchShader& shader : shaders) {
            zushaders::TranslationResult result =
                zushaders::translateShader(shader.container, false);
            hlslBytes += result.hlsl.size();
            benchmark::DoNotOptimize(result);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double translations = static_cast<double>(state.iterations()) * shaders.size();
    gSecondsPerTranslation = seconds / translations;
    state.SetItemsProcessed(static_cast<int64_t>(translations));
    state.SetBytesProcessed(static_cast<int64_t>(hlslBytes));
    state.counters["shaders"] = static_cast<double>(shaders.size());
    state.counters["us_per_shader"] = 1e6 * gSecondsPerTranslation;
}

void translateOne(benchmark::State& state, size_t index) {
    const BenchShader& shader = benchShaders()[index];
    size_t hlslBytes = 0;
    for (auto _ : state) {
        zushaders::TranslationResult result = zushaders::translateShader(shader.container, false);
        hlslBytes += result.hlsl.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<int64_t>(hlslBytes));
}

#ifdef ZU_BENCH_REAL_DXC
// One DXIL compile of every shader; the translation benchmark must have run first.
void compileAllDxil(benchmark::State& state) {
    const auto& shaders = benchShaders();
    if (!zutest::realDxcAvailable()) {
        state.SkipWithError(zutest::noRealDxcMessage().c_str());
        return;
    }
    size_t failures = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const BenchShader& shader : shaders) {
            const zutest::TargetResult compiled = zutest::compileWithRealDxc(
                shader.hlsl, shader.container.stage, zutest::DxcTarget::Dxil, shader.name);
            failures += compiled.ok ? 0 : 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double compiles = static_cast<double>(state.iterations()) * shaders.size();
    state.counters["ms_per_shader"] = 1e3 * seconds / compiles;
    state.counters["failed"] = static_cast<double>(failures);
    if (gSecondsPerTranslation > 0.0)
        state.counters["translate_to_compile"] = gSecondsPerTranslation / (seconds / compiles);
}
#endif

// Registered at start-up so that the per-shader benchmarks carry the shaders' names.
const bool kRegistered = [] {
    benchmark::RegisterBenchmark("translate/all", translateAll)->Unit(benchmark::kMicrosecond);
    const auto& shaders = benchShaders();
    for (size_t i = 0; i < shaders.size(); ++i)
        benchmark::RegisterBenchmark(("translate/" + shaders[i].name).c_str(), translateOne, i)
            ->Unit(benchmark::kMicrosecond);
#ifdef ZU_BENCH_REAL_DXC
    benchmark::RegisterBenchmark("dxil_compile/all", compileAllDxil)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
#endif
    return true;
}();

}  // namespace
