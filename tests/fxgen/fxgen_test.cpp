// The generated corpus: every shader of a small fixed set translates and compiles for both
// targets; the generator is deterministic and its output is pinned; the command writes what
// the library makes.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <unistd.h>
#include <vector>

#include "fxasm_names.h"
#include "fxgen.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "shader_pipeline.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSuiteSeed = 20240611;
constexpr uint64_t kSuiteCount = 40;

uint64_t hashOf(const std::vector<uint8_t>& bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
}

// Runs fn(i) for i in [0, count) on a few threads; fn stores results, the caller asserts.
template <class Fn>
void forEachInParallel(size_t count, Fn fn) {
    std::atomic<size_t> next{0};
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++)
                fn(i);
        });
    for (std::thread& t : pool)
        t.join();
}

TEST(GeneratedCorpus, EveryShaderTranslates) {
    for (uint64_t i = 0; i < kSuiteCount; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(kSuiteSeed, i);
        ASSERT_TRUE(shader.ok) << shader.name << ": " << shader.error << "\n" << shader.source;
        zutest::PipelineCheck check = zutest::checkShaderPipeline(shader.bytes, shader.name, false);
        EXPECT_TRUE(zutest::pipelineSucceeded(check, shader.name)) << shader.source;
    }
}

TEST(GeneratedCorpus, EveryShaderCompilesForBothTargets) {
    ZU_REQUIRE_REAL_DXC();
    std::vector<zutest::PipelineCheck> checks(kSuiteCount);
    std::vector<fxgen::GeneratedShader> shaders(kSuiteCount);
    forEachInParallel(kSuiteCount, [&](size_t i) {
        shaders[i] = fxgen::generateShader(kSuiteSeed, i);
        checks[i] = zutest::checkShaderPipeline(shaders[i].bytes, shaders[i].name, true);
    });
    for (size_t i = 0; i < kSuiteCount; ++i)
        EXPECT_TRUE(zutest::pipelineSucceeded(checks[i], shaders[i].name)) << shaders[i].source;
}

// Shader i of the suite's seed, parsed and translated without instruction comments.
struct TranslatedShader {
    fxgen::GeneratedShader shader;
    zushaders::ContainerParseResult parsed;
    zushaders::TranslationResult translation;
};

::testing::AssertionResult translateGenerated(uint64_t i, TranslatedShader& out) {
    out.shader = fxgen::generateShader(kSuiteSeed, i);
    if (!out.shader.ok)
        return ::testing::AssertionFailure() << out.shader.error;
    out.parsed = zushaders::parseShaderContainer(out.shader.bytes.data(), out.shader.bytes.size());
    if (!out.parsed.ok)
        return ::testing::AssertionFailure() << out.shader.name << ": " << out.parsed.error;
    out.translation = zushaders::translateShader(out.parsed.container, false);
    if (!out.translation.ok)
        return ::testing::AssertionFailure() << out.shader.name << ": " << out.translation.error;
    return ::testing::AssertionSuccess();
}

// Generated flow is forward jumps, loops and calls: only the calls need the dispatch loop, and
// an if/else or a skip around a loop is written without it.
TEST(GeneratedCorpus, OnlyShadersWithCallsUseTheDispatchLoop) {
    constexpr uint64_t kCount = 1000;
    int structuredBranches = 0;
    for (uint64_t i = 0; i < kCount; ++i) {
        TranslatedShader generated;
        ASSERT_TRUE(translateGenerated(i, generated));
        const fxgen::GeneratedShader& shader = generated.shader;
        const bool calls = shader.source.find("    call ") != std::string::npos;
        EXPECT_EQ(generated.translation.bindings.generalControlFlow, calls) << shader.name << "\n"
                                                                            << shader.source;
        structuredBranches += !calls && shader.source.find(" uncond") != std::string::npos;
    }
    // Unconditional jumps (the if/else sections) are common enough to be covered.
    EXPECT_GT(structuredBranches, 0);
}

// What the corpus is for: both stages, every kind of work. A change to the generator that
// drops a family of instructions or a control-flow form shows up here.
TEST(GeneratedCorpus, CoversTheShapesOfGameShaders) {
    constexpr uint64_t kCount = 300;
    int vertex = 0, pixel = 0, dispatch = 0, dynamic = 0, loops = 0, predicated = 0;
    int conditional = 0, calls = 0, kills = 0, cube = 0, volume = 0, vertexInputs = 0;
    int relativeConstants = 0, lodOrGradients = 0, depth = 0, multipleTargets = 0;
    size_t smallest = SIZE_MAX, largest = 0;
    for (uint64_t i = 0; i < kCount; ++i) {
        TranslatedShader generated;
        ASSERT_TRUE(translateGenerated(i, generated));
        const fxgen::GeneratedShader& shader = generated.shader;
        const zushaders::ContainerParseResult& parsed = generated.parsed;
        const zushaders::TranslationResult& t = generated.translation;
        EXPECT_TRUE(t.bindings.warnings.empty()) << shader.name << ": " << t.bindings.warnings[0];
        (shader.pixel ? pixel : vertex)++;
        dispatch += t.bindings.generalControlFlow;
        dynamic += t.bindings.dynamicRegisters;
        depth += (t.bindings.pixelOutputs & 0x10) != 0;
        multipleTargets += (t.bindings.pixelOutputs & 0xE) != 0;
        vertexInputs += t.bindings.vertexInputs.size() > 3;
        for (const zushaders::SamplerBinding& s : t.bindings.samplers) {
            cube += s.dim == 3;
            volume += s.dim == 2;
        }
        const std::string& src = shader.source;
        loops += src.find("    loop ") != std::string::npos;
        predicated += src.find("pred=") != std::string::npos;
        conditional += src.find("cexec") != std::string::npos;
        calls += src.find("    call ") != std::string::npos;
        kills += src.find("kill") != std::string::npos;
        relativeConstants += src.find("rel1") != std::string::npos;
        lodOrGradients += src.find("register_") != std::string::npos ||
                          src.find("getgrad") != std::string::npos ||
                          src.find("bias=") != std::string::npos;
        size_t slots = parsed.container.microcode.size() / 3;
        smallest = std::min(smallest, slots);
        largest = std::max(largest, slots);
    }
    // Pixel shaders outnumber vertex shaders about two to one.
    EXPECT_GT(pixel, vertex);
    EXPECT_GT(vertex, int(kCount) / 5);
    for (int n : {dispatch, dynamic, loops, predicated, conditional, calls, kills, cube, volume,
                  vertexInputs, relativeConstants, lodOrGradients, depth, multipleTargets})
        EXPECT_GT(n, 0);
    EXPECT_LT(loops, int(kCount) / 4);
    EXPECT_LT(calls, int(kCount) / 10);
    EXPECT_LE(smallest, 20u);
    EXPECT_GE(largest, 150u);
    EXPECT_LE(largest, 400u);
}

TEST(GeneratedCorpus, IsDeterministicAndPinned) {
    // Regenerating gives the same bytes, a shader does not depend on the ones before it, and
    // the seed matters.
    fxgen::GeneratedShader first = fxgen::generateShader(7, 12);
    fxgen::GeneratedShader again = fxgen::generateShader(7, 12);
    EXPECT_EQ(first.bytes, again.bytes);
    EXPECT_EQ(first.source, again.source);
    EXPECT_NE(fxgen::generateShader(8, 12).bytes, first.bytes);
    EXPECT_NE(fxgen::generateShader(7, 13).bytes, first.bytes);
    EXPECT_EQ(first.name, "gen7_000012_" + std::string(first.pixel ? "ps" : "vs"));

    // A change to the generator changes these on purpose: update them together with it.
    struct Pin {
        uint64_t seed, index;
        uint64_t hash;
    };
    const Pin pins[] = {
        {kSuiteSeed, 0, 0x0395ae78a28bd3eaull},
        {kSuiteSeed, 1, 0x2cd75915d966b8e9ull},
        {1, 1999, 0x1149a2a393bbcb48ull},
        {1, 126, 0xec8ef434c4255f98ull},  // 300 instructions
        {1, 122, 0xfe2b04b37b94de84ull},  // a skinned vertex shader
        {0xFFFFFFFFFFFFFFFFull, 123456789, 0xffbe6284ba161e10ull},
    };
    for (const Pin& pin : pins) {
        fxgen::GeneratedShader shader = fxgen::generateShader(pin.seed, pin.index);
        EXPECT_EQ(hashOf(shader.bytes), pin.hash) << "seed " << pin.seed << " index " << pin.index
                                                  << std::hex << " hash 0x" << hashOf(shader.bytes);
    }
}

// Every ALU and texture fetch opcode and every vertex format of the assembler's tables is written
// by the generated corpus of the execution tests' seed (whether it reaches a compared value there
// is the execution tests' coverage check).
TEST(GeneratedCorpus, WritesEveryOpcodeOfTheTables) {
    std::string corpus;
    for (uint64_t i = 0; i < 1000; ++i)
        corpus += fxgen::generateSource(20261220, i).text + "\n";
    std::string missing;
    auto expectWord = [&](const std::string& word) {
        if (corpus.find(word) == std::string::npos)
            missing += " " + word;
    };
    for (const auto& [name, op] : fxasm::detail::vectorOpcodes().entries)
        expectWord("vop=" + std::string(name) + " ");
    for (const auto& [name, op] : fxasm::detail::scalarOpcodes().entries)
        expectWord("sop=" + std::string(name) + " ");
    for (const auto& [name, format] : fxasm::detail::vertexFormats().entries)
        expectWord("format=" + std::string(name) + " ");
    // Except the border colour fraction, which the translator does not model.
    for (const auto& [name, op] : fxasm::detail::fetchOpcodes().entries)
        if (name != "bcf")
            expectWord("tfetch " + std::string(name) + " ");
    EXPECT_TRUE(missing.empty()) << "never written:" << missing;
}

TEST(FxgenCommand, WritesTheLibrarysContainers) {
    fs::path tool = ZU_FXGEN_PROGRAM;
    ASSERT_TRUE(fs::exists(tool)) << tool;
    fs::path out = fs::temp_directory_path() / ("fxgen-test-" + std::to_string(::getpid()));
    fs::remove_all(out);
    zushaders::platform::ProgramResult run = zushaders::platform::runProgram(
        {tool.string(), "--seed", "5", "--first", "10", "--count", "3", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (uint64_t i = 10; i < 13; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(5, i);
        fs::path file = out / (shader.name + ".fxo");
        std::vector<uint8_t> bytes(fs::exists(file) ? fs::file_size(file) : 0);
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        }
        EXPECT_EQ(bytes, shader.bytes) << file;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 3);
    fs::remove_all(out);

    for (std::vector<std::string> bad : {std::vector<std::string>{"--seed", "1"},
                                         {"--seed", "x", "--count", "1", "--out", "o"},
                                         {"--count", "1", "--out", "o", "--bogus"}}) {
        bad.insert(bad.begin(), tool.string());
        zushaders::platform::ProgramResult r = zushaders::platform::runProgram(bad);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_NE(r.output.find("usage: fxgen"), std::string::npos) << r.output;
    }
}

}  // namespace
