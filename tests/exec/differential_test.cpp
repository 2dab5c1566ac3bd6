// Every fixture, example and real shader, and a seeded set of generated shaders of both stages,
// run on a target's device and in the interpreter with random inputs, then compared value by
// value through the tolerance policy. A disagreement prints the shader, the input seed, the
// pixel or vertex and both values. Every test runs once per target and is skipped by name, with
// the reason, where the target cannot run; the harness's own tests plant faults and expect them
// reported.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <zushaders/abi.h>
#include <zushaders/compiler.h>
#include <zushaders/container.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "exec/coverage.h"
#include "exec/differential.h"
#include "exec/targets.h"
#include "exec_corpora.h"
#include "fxasm.h"
#include "fxgen.h"
#include "golden.h"
#include "real_dxc.h"
#include "shader_pipeline.h"
#include "translator/control_flow_plan.h"
#include "translator/stages.h"

namespace {

using namespace zushaders;
using exectest::assembleFolder;
using exectest::isPixelShader;
using exectest::NamedShader;
using exectest::realShaders;

// Why the execution tests cannot run on `target` here, or empty when they can.
std::string skipReason(exec::Target target) {
    static const std::string compiler = [] {
        if (!zutest::realDxcAvailable())
            return zutest::noRealDxcMessage();
        std::string error;
        if (!loadCompilerLibrary(zutest::realDxcDir(), &error))
            return "the real compiler cannot be loaded: " + error;
        return std::string();
    }();
    return compiler.empty() ? exec::targetUnavailable(target) : compiler;
}

class OnTarget : public ::testing::TestWithParam<exec::Target> {
protected:
    void SetUp() override {
        const std::string reason = skipReason(GetParam());
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
    exec::Target target() const { return GetParam(); }
};

std::string targetTestName(const ::testing::TestParamInfo<exec::Target>& info) {
    return exec::targetName(info.param);
}

struct CorpusOutcome {
    uint64_t agree = 0, refused = 0, values = 0, tolerated = 0, notCompared = 0;
    std::vector<std::string> faults;  // accounts of every disagreement or failure
    exec::Coverage coverage;
};

struct ShaderRun {
    const NamedShader* shader;
    exec::InputProfile profile;
};

// Runs every run on as many threads as the machine has, each with a device and compiler
// objects of its own.
CorpusOutcome runAll(exec::Target target, const std::vector<ShaderRun>& runs) {
    CorpusOutcome outcome;
    std::mutex lock;
    std::atomic<size_t> next{0};
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(jobs, runs.size()); ++t) {
        threads.emplace_back([&] {
            std::string error;
            std::unique_ptr<exec::TargetRunner> runner = exec::openTarget(target, &error);
            if (runner == nullptr) {
                std::lock_guard guard(lock);
                outcome.faults.push_back("device: " + error);
                return;
            }
            for (size_t i = next++; i < runs.size(); i = next++) {
                const NamedShader& shader = *runs[i].shader;
                const exec::InputProfile& profile = runs[i].profile;
                const ContainerParseResult parsed =
                    parseShaderContainer(shader.bytes.data(), shader.bytes.size());
                exec::DiffResult result;
                if (!parsed.ok) {
                    result.status = exec::DiffStatus::Refused;
                } else {
                    result = runner->run(parsed.container, profile);
                }
                std::lock_guard guard(lock);
                if (result.status == exec::DiffStatus::Agree ||
                    result.status == exec::DiffStatus::Disagree)
                    outcome.coverage.add(result.executed, result.live);
                outcome.values += result.compared;
                outcome.tolerated += result.tolerated;
                outcome.notCompared += result.notCompared;
                if (result.status == exec::DiffStatus::Agree)
                    ++outcome.agree;
                else if (result.status == exec::DiffStatus::Refused)
                    ++outcome.refused;
                else
                    outcome.faults.push_back(exec::describeResult(shader.name, profile, result));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::sort(outcome.faults.begin(), outcome.faults.end());
    return outcome;
}

// Runs each shader with `seeds` input seeds, with special values at `specialPercent`.
CorpusOutcome runCorpus(exec::Target target, const std::vector<NamedShader>& shaders,
                        uint32_t seeds, uint32_t size = 8,
                        uint32_t specialPercent = exec::kDefaultSpecialPercent) {
    std::vector<ShaderRun> runs;
    for (size_t i = 0; i < shaders.size() * seeds; ++i) {
        ShaderRun run{&shaders[i / seeds], {}};
        // Every run its own inputs: a corpus drawn with one seed would give every shader the
        // same vertex formats, samplers and draw state.
        run.profile.seed = 1 + i;
        run.profile.width = run.profile.height = size;
        run.profile.specialPercent = specialPercent;
        runs.push_back(std::move(run));
    }
    return runAll(target, runs);
}

void expectAgreement(const CorpusOutcome& outcome) {
    std::string text;
    for (const std::string& fault : outcome.faults)
        text += fault;
    EXPECT_TRUE(outcome.faults.empty())
        << outcome.faults.size() << " shader runs disagree or fail:\n"
        << text;
    EXPECT_GT(outcome.agree, 0u) << "no shader ran at all";
    // Runs that compare nothing agree by default: a corpus of them shows nothing.
    EXPECT_GT(outcome.values, 0u) << "the runs compared no values";
    std::printf(
        "%llu runs agree, %llu refused by both sides; %llu values compared (%llu within the "
        "tolerance), %llu undefined on the console\n",
        static_cast<unsigned long long>(outcome.agree),
        static_cast<unsigned long long>(outcome.refused),
        static_cast<unsigned long long>(outcome.values),
        static_cast<unsigned long long>(outcome.tolerated),
        static_cast<unsigned long long>(outcome.notCompared));
}

TEST_P(OnTarget, TranslatorFixtures) {
    const std::vector<NamedShader> shaders = assembleFolder(zutest::translatorFixtureDir());
    ASSERT_FALSE(shaders.empty());
    expectAgreement(runCorpus(target(), shaders, 3));
}

std::string execFixtureDir() {
    return std::string(ZU_SOURCE_DIR) + "/tests/fixtures/exec";
}

// Fixtures written for running: every value they compute is exported.
TEST_P(OnTarget, ExecutionFixtures) {
    const std::vector<NamedShader> shaders = assembleFolder(execFixtureDir());
    ASSERT_FALSE(shaders.empty());
    expectAgreement(runCorpus(target(), shaders, 4));
}

const NamedShader& findShader(const std::vector<NamedShader>& shaders, const std::string& name) {
    static const NamedShader none;
    for (const NamedShader& shader : shaders)
        if (shader.name == name)
            return shader;
    ADD_FAILURE() << "no fixture " << name;
    return none;
}

// Runs one shader with input seeds 1 to `seeds`, with a fault planted in its HLSL.
std::vector<exec::DiffResult> runPlanted(exec::Target target, const NamedShader& shader,
                                         uint32_t seeds,
                                         const std::function<void(std::string&)>& plant) {
    std::vector<exec::DiffResult> results;
    std::string error;
    std::unique_ptr<exec::TargetRunner> runner = exec::openTarget(target, &error);
    const ContainerParseResult parsed =
        parseShaderContainer(shader.bytes.data(), shader.bytes.size());
    if (runner == nullptr || !parsed.ok) {
        ADD_FAILURE() << shader.name << ": " << (runner == nullptr ? error : parsed.error);
        return results;
    }
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        // Interpolators that change over a wide area and are never held at a boundary, so that
        // the kills split the pixels.
        exec::InputProfile profile;
        profile.seed = seed;
        profile.width = profile.height = 16;
        profile.boundaryPercent = 0;
        exec::TargetEdits edits;
        edits.hlsl = plant;
        results.push_back(runner->run(parsed.container, profile, edits));
    }
    return results;
}

// The harness proves it can fail: one fault planted in a fixture's translated HLSL (a constant,
// an operator, a kill) comes back as a disagreement that names the place.
TEST_P(OnTarget, PlantedFaultsAreReportedWithTheirPlace) {
    const std::vector<NamedShader> shaders = assembleFolder(execFixtureDir());
    struct Fault {
        const char* fixture;
        const char* find;
        const char* replace;
        const char* place;  // a part of the name of a disagreeing value
    } faults[] = {
        // maxas floors: a0 is 2 instead of 3, and c[a0] another constant.
        {"relative_a0_and_al.fxasm", "+ 0.5)", "+ 0.25)", "oPos"},
        // aL read where the code says a0.
        {"relative_a0_and_al.fxasm", "zuConstRel(8 + a0)", "zuConstRel(8 + aL)", "oT1"},
        // setp_pop at its boundary: 1 - 1 = 0 no longer sets p0.
        {"predicates_at_boundaries.fxasm", "bool ksp = kst <= 0.0;", "bool ksp = kst < 0.0;",
         "oT5"},
        {"kill_split_by_component.fxasm", "kv1 + kv2", "kv1 - kv2", "oC0"},
        // A kill on all components instead of any.
        {"kill_split_by_component.fxasm", "any(kv1 > kv2)", "all(kv1 > kv2)", "pixel ("},
        // The first kill removed.
        {"kill_split_by_component.fxasm",
         "zu_Ge(ka_, 0.0);\n\t\tps = select(ksk, 1.0, 0.0);\n\t\tif (ksk) discard;",
         "zu_Ge(ka_, 0.0);\n\t\tps = select(ksk, 1.0, 0.0);", "pixel ("},
        // kills_ge at its boundary: an exact 0 no longer kills.
        {"kill_split_by_component.fxasm", "bool ksk = zu_Ge(ka_, 0.0);", "bool ksk = ka_ > 0.0;",
         "pixel ("},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string(fault.fixture) + ": " + fault.find + " -> " + fault.replace);
        const NamedShader& shader = findShader(shaders, fault.fixture);
        bool found = false;
        const auto plant = [&](std::string& hlsl) {
            // The last place: the shader's own code comes after the prelude.
            const size_t at = hlsl.rfind(fault.find);
            found = at != std::string::npos;
            if (found)
                hlsl.replace(at, std::strlen(fault.find), fault.replace);
        };
        bool named = false;
        uint64_t disagreeing = 0;
        for (const exec::DiffResult& result : runPlanted(target(), shader, 6, plant)) {
            disagreeing += result.status == exec::DiffStatus::Disagree ? 1 : 0;
            for (const exec::Mismatch& m : result.mismatches)
                named = named || m.where.find(fault.place) != std::string::npos;
        }
        EXPECT_TRUE(found) << "the text to change is not in the HLSL";
        EXPECT_GT(disagreeing, 0u) << "the planted fault went unseen";
        EXPECT_TRUE(named) << "no disagreement names " << fault.place;
    }
}

// The kill fixture kills some pixels and keeps others, so both outcomes are compared.
TEST_P(OnTarget, KillFixtureSplitsThePixels) {
    const std::vector<NamedShader> shaders = assembleFolder(execFixtureDir());
    uint64_t killed = 0, kept = 0;
    for (const exec::DiffResult& result :
         runPlanted(target(), findShader(shaders, "kill_split_by_component.fxasm"), 4, {})) {
        EXPECT_EQ(result.status, exec::DiffStatus::Agree) << result.message;
        killed += result.killedPixels;
        kept += result.compared - result.killedPixels;
    }
    EXPECT_GT(killed, 0u);
    EXPECT_GT(kept, 0u);
}

// A vertex shader's counts leave out the interpolator slots it never writes: one that exports
// only a position compares its position and clip distances, nothing else.
TEST_P(OnTarget, VertexCountsLeaveOutUnwrittenSlots) {
    const fxasm::AssembleResult assembled = fxasm::assemble(
        "shader vertex\ncode\n    alloc position\n    exece @p seq=a\n@p:\n"
        "    alu vop=max sop=retain_prev export=oPos vmask=xyzw a=c0 b=c0\n");
    ASSERT_TRUE(assembled.ok) << assembled.error;
    const std::vector<exec::DiffResult> results =
        runPlanted(target(), {"position only", assembled.bytes}, 1, {});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].status, exec::DiffStatus::Agree) << results[0].message;
    EXPECT_EQ(results[0].compared + results[0].notCompared, 24u * (4 + 6));
}

TEST_P(OnTarget, Examples) {
    const std::vector<NamedShader> shaders =
        assembleFolder(std::string(ZU_SOURCE_DIR) + "/examples");
    ASSERT_FALSE(shaders.empty());
    expectAgreement(runCorpus(target(), shaders, 4));
}

// The rerun that tells the device's folds from ours: without special inputs nothing is left to
// fold, so every example still agrees with the mode taken out.
TEST_P(OnTarget, ExamplesWithoutFloatPreservationOnPlainInputs) {
    std::string error;
    std::unique_ptr<exec::TargetRunner> runner = exec::openTarget(target(), &error);
    ASSERT_NE(runner, nullptr) << error;
    exec::InputProfile profile;
    profile.specialValues = false;
    profile.width = profile.height = 8;
    const exec::TargetEdits options = exec::withoutFloatPreservation();
    for (const NamedShader& shader : assembleFolder(std::string(ZU_SOURCE_DIR) + "/examples")) {
        const ContainerParseResult parsed =
            parseShaderContainer(shader.bytes.data(), shader.bytes.size());
        ASSERT_TRUE(parsed.ok) << shader.name;
        const exec::DiffResult result = runner->run(parsed.container, profile, options);
        EXPECT_EQ(result.status, exec::DiffStatus::Agree)
            << exec::describeResult(shader.name, profile, result);
    }
}

TEST_P(OnTarget, RealShaders) {
    const std::vector<NamedShader> shaders = realShaders();
    if (shaders.empty())
        GTEST_SKIP() << "no real shaders in " << zutest::realShaderDir();
    expectAgreement(runCorpus(target(), shaders, 2));
}

// NaN, infinities, signed zeros and denormals in a third of the constants: most values that
// reach a comparison, a select, a clamp, a kill or the alpha test are special at some pixel.
TEST_P(OnTarget, PixelShadersWithManySpecialValues) {
    std::vector<NamedShader> shaders;
    for (const std::string& folder :
         {zutest::translatorFixtureDir(), std::string(ZU_SOURCE_DIR) + "/examples"}) {
        for (NamedShader& shader : assembleFolder(folder))
            if (isPixelShader(shader))
                shaders.push_back(std::move(shader));
    }
    for (NamedShader& shader : realShaders())
        if (isPixelShader(shader))
            shaders.push_back(std::move(shader));
    ASSERT_FALSE(shaders.empty());
    expectAgreement(runCorpus(target(), shaders, 4, 8, 33));
}

// The comparison fixtures with their constants set to every pair of special and ordinary values,
// in both orders and against itself: A = (p, q, p, q), B = (q, p, p, q). NaN, infinities and
// signed zeros reach every comparison, select, maximum, predicate and kill exactly as given.
TEST_P(OnTarget, ComparisonsOfSpecialOperands) {
    const uint32_t kValues[] = {
        0x7FC00000u,  // NaN
        0xFFC00001u,  // negative NaN with a payload
        0x7F800000u,  // +infinity
        0xFF800000u,  // -infinity
        0x00000000u,  // +0
        0x80000000u,  // -0
        0x00000001u,  // the smallest denormal
        0x807FFFFFu,  // the largest negative denormal
        0x3F800000u,  // 1
        0xBF800000u,  // -1
        0x40000000u,  // 2
        0xFF7FFFFFu,  // -FLT_MAX
    };
    std::vector<NamedShader> shaders;
    for (NamedShader& shader : assembleFolder(zutest::translatorFixtureDir()))
        if (shader.name.rfind("alu_compare_extremes_", 0) == 0)
            shaders.push_back(std::move(shader));
    ASSERT_EQ(shaders.size(), 2u);
    std::vector<ShaderRun> runs;
    for (const NamedShader& shader : shaders) {
        for (size_t i = 0; i < std::size(kValues); ++i) {
            for (size_t j = i; j < std::size(kValues); ++j) {
                ShaderRun run{&shader, {}};
                run.profile.specialValues = false;
                run.profile.fixedFunction = false;
                run.profile.vertexCount = 3;
                const float p = std::bit_cast<float>(kValues[i]);
                const float q = std::bit_cast<float>(kValues[j]);
                run.profile.adjust = [p, q](execution::DrawInputs& inputs) {
                    inputs.vertexConstants[0] = {p, q, p, q};
                    inputs.vertexConstants[1] = {q, p, p, q};
                };
                runs.push_back(std::move(run));
            }
        }
    }
    expectAgreement(runAll(target(), runs));
}

// How many generated shaders a run covers: WBSHADERS_EXEC_GENERATED, else a share that keeps
// the test to a minute or two on a small machine.
uint64_t generatedCount() {
    return exectest::generatedCount(1000);
}

// The generated corpus of the CI seed agrees, and every opcode, fetch kind, vertex format,
// modifier and addressing mode of the tables ran in it and reached a value that was compared
// with the device (one test, so that CTest's process per test runs the corpus once).
constexpr uint64_t kGeneratorSeed = 20261220;

TEST_P(OnTarget, GeneratedShaders) {
    std::vector<NamedShader> shaders;
    for (uint64_t i = 0; i < generatedCount(); ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(kGeneratorSeed, i);
        ASSERT_TRUE(shader.ok) << shader.name << ": " << shader.error;
        shaders.push_back({shader.name, std::move(shader.bytes)});
    }
    const CorpusOutcome outcome = runCorpus(target(), shaders, 1);
    expectAgreement(outcome);

    std::printf("%s", outcome.coverage.table().c_str());
    std::string missing;
    for (const exec::CoverageEntry* entry : outcome.coverage.neverLive(
             {exec::CoverageFamily::VectorOpcode, exec::CoverageFamily::ScalarOpcode,
              exec::CoverageFamily::Fetch, exec::CoverageFamily::VertexFormat,
              exec::CoverageFamily::Modifier, exec::CoverageFamily::Addressing}))
        missing += fmt::format("  {} {}\n", exec::familyName(entry->family), entry->name);
    EXPECT_TRUE(missing.empty()) << "never reached a compared value:\n" << missing;
}

// The bool constants that the control flow of a shader tests, when the translator writes that
// flow with an if/else or guards (neither nested ifs only nor the dispatch loop); nothing
// otherwise.
std::optional<std::vector<uint32_t>> boolsOfStructuredFlow(const NamedShader& shader) {
    const ContainerParseResult parsed =
        parseShaderContainer(shader.bytes.data(), shader.bytes.size());
    if (!parsed.ok || parsed.container.microcode.empty())
        return std::nullopt;
    ShaderProgram program;
    program.microcode = parsed.container.microcode;
    AnalysisResult decoded;
    if (!decodeControlFlow(program, decoded))
        return std::nullopt;
    const ControlFlowShape shape = planControlFlow(decoded.analysis.controlFlow).shape;
    if (shape != ControlFlowShape::IfElse && shape != ControlFlowShape::Guarded)
        return std::nullopt;
    std::set<uint32_t> bools;
    for (const xenos::ControlFlowInstruction cf : decoded.analysis.controlFlow) {
        const uint32_t op = xenos::cfOpcode(cf);
        const bool boolExec = op == xenos::kCfCondExec || op == xenos::kCfCondExecEnd ||
                              op == xenos::kCfCondExecPredClean ||
                              op == xenos::kCfCondExecPredCleanEnd;
        const bool boolJump =
            op == xenos::kCfJump && !xenos::cfUnconditional(cf) && !xenos::cfPredicated(cf);
        if (boolExec || boolJump)
            bools.insert(xenos::cfBoolConstant(cf));
    }
    return std::vector<uint32_t>(bools.begin(), bools.end());
}

// Every combination of the bools, or 64 drawn at random when there are more than six.
std::vector<std::vector<std::pair<uint32_t, bool>>> boolCombinations(
    const std::vector<uint32_t>& bools) {
    std::vector<std::vector<std::pair<uint32_t, bool>>> combinations;
    const bool all = bools.size() <= 6;
    exec::Random random(bools.size());
    for (uint64_t c = 0; c < (all ? uint64_t{1} << bools.size() : 64); ++c) {
        const uint64_t bits = all ? c : random.next();
        std::vector<std::pair<uint32_t, bool>> values;
        for (size_t b = 0; b < bools.size(); ++b)
            values.emplace_back(bools[b], ((bits >> b) & 1u) != 0);
        combinations.push_back(std::move(values));
    }
    return combinations;
}

// Every shader whose flow left the dispatch loop for an if/else or guards (the fixtures, the
// real shaders, and those among a generated set) agrees with the interpreter down every path
// its bool constants choose.
TEST_P(OnTarget, StructuredFlowOnEveryBoolPath) {
    std::vector<NamedShader> shaders = assembleFolder(zutest::translatorFixtureDir());
    for (NamedShader& shader : realShaders())
        shaders.push_back(std::move(shader));
    for (uint64_t i = 0; i < 10 * generatedCount(); ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(kGeneratorSeed, i);
        ASSERT_TRUE(shader.ok) << shader.name << ": " << shader.error;
        shaders.push_back({shader.name, std::move(shader.bytes)});
    }
    std::vector<ShaderRun> runs;
    size_t structured = 0;
    for (const NamedShader& shader : shaders) {
        const std::optional<std::vector<uint32_t>> bools = boolsOfStructuredFlow(shader);
        if (!bools)
            continue;
        ++structured;
        uint64_t seed = 1;
        for (auto& values : boolCombinations(*bools)) {
            ShaderRun run{&shader, {}};
            run.profile.seed = seed++;
            run.profile.width = run.profile.height = 8;
            run.profile.adjust = [values = std::move(values)](execution::DrawInputs& inputs) {
                for (const auto& [index, value] : values)
                    setBoolConstant(inputs.draw, index, value);
            };
            runs.push_back(std::move(run));
        }
    }
    // At least the if/else, overlapping, nest and loop fixtures.
    EXPECT_GE(structured, 4u);
    expectAgreement(runAll(target(), runs));
}

// A corpus whose runs compared nothing shows nothing, and fails.
TEST(ExecutionHarness, ACorpusThatComparesNoValuesFails) {
    CorpusOutcome outcome;
    outcome.agree = 3;
    EXPECT_NONFATAL_FAILURE(expectAgreement(outcome), "compared no values");
}

INSTANTIATE_TEST_SUITE_P(ExecutionAgreement, OnTarget, ::testing::ValuesIn(exec::allTargets()),
                         targetTestName);

}  // namespace
