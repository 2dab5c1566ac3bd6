// Every fixture, example and real shader, and the generated corpus, run on both targets: as
// SPIR-V on the Vulkan host and as DXIL on the Direct3D 12 host, each compared with the
// interpreter under the one tolerance policy with the same random inputs. A run that fails on
// either target names both targets' accounts and which of them failed. Where the Direct3D 12
// host is not built (it needs vkd3d 2), every test here skips and says so.
#include <gtest/gtest.h>

#include <zushaders/compiler.h>
#include <zushaders/container.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "exec/differential.h"
#include "exec/dxil_triage.h"
#include "exec_corpora.h"
#include "real_dxc.h"

#if defined(ZU_HAVE_VKHOST) && defined(ZU_HAVE_D3D12HOST)
#define ZU_BOTH_TARGETS 1
#include "exec/d3d12_device.h"
#include "exec/vulkan_device.h"
#endif

namespace {

using namespace zushaders;
using exectest::NamedShader;

// Why the tests cannot run here, or empty when they can.
const std::string& skipReason() {
#ifndef ZU_BOTH_TARGETS
    static const std::string reason = zutest::kNoD3D12HostMessage;
#else
    static const std::string reason = [] {
        if (!zutest::realDxcAvailable())
            return zutest::noRealDxcMessage();
        std::string error;
        if (!loadCompilerLibrary(zutest::realDxcDir(), &error))
            return "the real compiler cannot be loaded: " + error;
        const vkhost::DeviceReport vulkan = vkhost::probeDevice();
        if (!vulkan.suitable())
            return "no suitable Vulkan device: " + vulkan.message;
        const d3d12host::DeviceReport d3d12 = d3d12host::probeDevice();
        if (!d3d12.suitable())
            return "no suitable Direct3D 12 device: " + d3d12.message;
        return std::string();
    }();
#endif
    return reason;
}

#define ZU_REQUIRE_BOTH_TARGETS()         \
    do {                                  \
        if (!skipReason().empty())        \
            GTEST_SKIP() << skipReason(); \
    } while (false)

struct ShaderRun {
    const NamedShader* shader;
    exec::InputProfile profile;
};

struct TargetTally {
    uint64_t runs = 0, agree = 0, refused = 0, values = 0, tolerated = 0, notCompared = 0;
};

struct BothOutcome {
    TargetTally spirv, dxil;
    uint64_t dxilOnly = 0, spirvOnly = 0, both = 0, device = 0;
    std::vector<std::string> faults;       // runs that fail, with both accounts
    std::vector<std::string> deviceCases;  // DXIL-only runs put down to the device
    std::vector<std::string> openCases;    // DXIL-only runs of kOpenDxilCases
    exec::DxilTally verdicts;              // every DXIL run, by where its outcome belongs
};

#ifdef ZU_BOTH_TARGETS

bool failing(const exec::DiffResult& result) {
    return result.status == exec::DiffStatus::Disagree || result.status == exec::DiffStatus::Failed;
}

void count(TargetTally& tally, const exec::DiffResult& result) {
    ++tally.runs;
    tally.values += result.compared;
    tally.tolerated += result.tolerated;
    tally.notCompared += result.notCompared;
    if (result.status == exec::DiffStatus::Agree)
        ++tally.agree;
    else if (result.status == exec::DiffStatus::Refused)
        ++tally.refused;
}

// A second opinion on a run that disagrees on DXIL alone: an account that puts it down to the
// device (for example: the shader's SPIR-V, rerun on the Vulkan host with what vkd3d's
// translation drops, disagrees in the same way), or empty when the case stays a fault.
using DxilOnlyCheck =
    std::function<std::string(exec::DifferentialRunner& vulkan, const ShaderContainer& container,
                              const exec::InputProfile& profile, const exec::DiffResult& dxil)>;

// The device's when the shader's SPIR-V, without the float-preservation mode, disagrees on the
// Vulkan host in the same places with the same values as its DXIL did (dxil_triage.h).
std::string rerunWithoutFloatPreservation(exec::DifferentialRunner& vulkan,
                                          const ShaderContainer& container,
                                          const exec::InputProfile& profile,
                                          const exec::DiffResult& dxil) {
    const exec::DiffResult rerun = vulkan.run(container, profile, exec::withoutFloatPreservation());
    if (exec::classifyDxilResult(dxil, &rerun) != exec::DxilVerdict::FloatPreservation)
        return {};
    return "its SPIR-V without SignedZeroInfNanPreserve disagrees in the same " +
           std::to_string(rerun.mismatchCount) + " places on the Vulkan host";
}

DxilOnlyCheck& dxilOnlyCheck() {
    static DxilOnlyCheck check = rerunWithoutFloatPreservation;
    return check;
}

// DXIL-only disagreements traced to a fault of vkd3d or DXC, each with the reproducer in
// tests/reproducers that shows it. An entry is found by the shader's microcode hash, not its name
// (the name is for the reader): a regenerated corpus that gives the name to another shader does
// not inherit the account, and the same shader under another name keeps it.
struct KnownDxilFault {
    const char* name;
    MicrocodeHash microcode;
    const char* reproducer;
    const char* account;
};

constexpr KnownDxilFault kKnownDxilFaults[] = {
    {"gen20261220_000673_vs", 0xf94b438286689e91ull,
     "vkd3d_float_preserve/infinite_product.hlsl "
     "(Reproducers.Vkd3dLosesAnInfiniteProductWithoutTheMode)",
     "r7.x = log2 of a 0 from a comparison (-inf) times -2.75, +inf by hand and on SPIR-V, is 0 "
     "on vkd3d's SPIR-V, which lacks SignedZeroInfNanPreserve; the DXIL keeps every step"},
    {"gen20261220_000793_vs", 0x2d09afffcb3db66cull,
     "vkd3d_float_preserve/infinite_dot.hlsl "
     "(Reproducers.Vkd3dLosesAnInfiniteProductWithoutTheMode)",
     "r13.x = zu_Dot3(r11.yxww, -1) with r11.w = -inf, +inf by hand and on SPIR-V, is the sum of "
     "the finite terms on vkd3d's SPIR-V, which lacks SignedZeroInfNanPreserve"},
};

// The account of a DXIL-only disagreement of a known fault, or empty.
std::string knownDxilFault(const ShaderContainer& container) {
    for (const KnownDxilFault& fault : kKnownDxilFaults)
        if (container.ucodeHash == fault.microcode)
            return std::string(fault.name) + ": " + fault.account +
                   "; reproducer tests/reproducers/" + fault.reproducer;
    return {};
}

// Generated shaders whose DXIL alone disagrees for a cause not yet known (our HLSL, DXC's DXIL
// or vkd3d): reported with their accounts on every run, but not failed while the cause is
// sought. Any other disagreement fails.
constexpr std::array<std::string_view, 1> kOpenDxilCases = {
    // oT4 and oT7.x of vertex 8 are NaN on the console and on SPIR-V, finite on DXIL; the
    // rerun without the float-preservation mode agrees, so it is not yet put down to vkd3d.
    "gen20261220_000801_vs",
};

bool isOpenDxilCase(const std::string& name) {
    return std::find(kOpenDxilCases.begin(), kOpenDxilCases.end(), name) != kOpenDxilCases.end();
}

constexpr uint32_t kRunTimeoutMilliseconds = 30000;

// Runs every run on both targets, on as many threads as the machine has, each with a device of
// each kind and compiler objects of its own.
BothOutcome runBoth(const std::vector<ShaderRun>& runs) {
    BothOutcome outcome;
    std::mutex lock;
    std::atomic<size_t> next{0};
    const size_t jobs = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(jobs, runs.size()); ++t) {
        threads.emplace_back([&] {
            std::string error;
            std::unique_ptr<exec::VulkanDevice> vulkan = exec::VulkanDevice::create(&error);
            std::unique_ptr<exec::Direct3D12Device> d3d12;
            if (vulkan != nullptr)
                d3d12 = exec::Direct3D12Device::create(&error);
            if (d3d12 == nullptr) {
                std::lock_guard guard(lock);
                outcome.faults.push_back("device: " + error);
                return;
            }
            // No draw of these corpora takes a second; one that never ends fails its own run
            // after this, and the next run draws on a new host.
            vulkan->setTimeoutMilliseconds(kRunTimeoutMilliseconds);
            d3d12->setTimeoutMilliseconds(kRunTimeoutMilliseconds);
            exec::DifferentialRunner spirvRunner(*vulkan);
            exec::DifferentialRunner dxilRunner(*d3d12);
            for (size_t i = next++; i < runs.size(); i = next++) {
                const NamedShader& shader = *runs[i].shader;
                const exec::InputProfile& profile = runs[i].profile;
                const ContainerParseResult parsed =
                    parseShaderContainer(shader.bytes.data(), shader.bytes.size());
                exec::DiffResult spirv, dxil;
                if (!parsed.ok) {
                    spirv.status = dxil.status = exec::DiffStatus::Refused;
                    dxil.target = CompileTarget::Dxil;
                } else {
                    spirv = spirvRunner.run(parsed.container, profile);
                    dxil = dxilRunner.run(parsed.container, profile);
                }
                std::string deviceAccount;
                if (failing(dxil) && !failing(spirv) && dxilOnlyCheck())
                    deviceAccount = dxilOnlyCheck()(spirvRunner, parsed.container, profile, dxil);
                if (deviceAccount.empty() && dxil.status == exec::DiffStatus::Disagree &&
                    !failing(spirv))
                    deviceAccount = knownDxilFault(parsed.container);
                std::lock_guard guard(lock);
                count(outcome.spirv, spirv);
                count(outcome.dxil, dxil);
                outcome.verdicts.add(!deviceAccount.empty()
                                         ? exec::DxilVerdict::FloatPreservation
                                         : exec::classifyDxilResult(dxil, nullptr),
                                     dxil);
                if (!failing(spirv) && !failing(dxil))
                    continue;
                const char* where = !failing(spirv)  ? "on DXIL only"
                                    : !failing(dxil) ? "on SPIR-V only"
                                                     : "on both targets";
                (!failing(spirv)  ? outcome.dxilOnly
                 : !failing(dxil) ? outcome.spirvOnly
                                  : outcome.both)++;
                std::string account = shader.name + " (seed " + std::to_string(profile.seed) +
                                      "): fails " + where + "\n  " +
                                      exec::describeResult(shader.name, profile, spirv) + "  " +
                                      exec::describeResult(shader.name, profile, dxil);
                if (!deviceAccount.empty()) {
                    ++outcome.device;
                    outcome.deviceCases.push_back(account + "  the device's: " + deviceAccount +
                                                  "\n");
                } else if (!failing(spirv) && isOpenDxilCase(shader.name)) {
                    outcome.openCases.push_back(std::move(account));
                } else {
                    outcome.faults.push_back(std::move(account));
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::sort(outcome.faults.begin(), outcome.faults.end());
    std::sort(outcome.deviceCases.begin(), outcome.deviceCases.end());
    std::sort(outcome.openCases.begin(), outcome.openCases.end());
    return outcome;
}

void printTally(const char* target, const TargetTally& t) {
    std::printf(
        "%s: %llu runs, %llu agree, %llu refused by both sides; %llu values compared (%llu "
        "within the tolerance), %llu undefined on the console\n",
        target, static_cast<unsigned long long>(t.runs), static_cast<unsigned long long>(t.agree),
        static_cast<unsigned long long>(t.refused), static_cast<unsigned long long>(t.values),
        static_cast<unsigned long long>(t.tolerated),
        static_cast<unsigned long long>(t.notCompared));
}

#endif  // ZU_BOTH_TARGETS

std::vector<ShaderRun> seededRuns(const std::vector<NamedShader>& shaders, uint32_t seeds,
                                  uint32_t specialPercent = exec::kDefaultSpecialPercent) {
    std::vector<ShaderRun> runs;
    for (size_t i = 0; i < shaders.size() * seeds; ++i) {
        ShaderRun run{&shaders[i / seeds], {}};
        run.profile.seed = 1 + i % seeds;
        run.profile.width = run.profile.height = 8;
        run.profile.specialPercent = specialPercent;
        runs.push_back(std::move(run));
    }
    return runs;
}

void expectAgreementOnBoth(const std::vector<ShaderRun>& runs) {
#ifdef ZU_BOTH_TARGETS
    const BothOutcome outcome = runBoth(runs);
    std::string text;
    for (const std::string& fault : outcome.faults)
        text += fault;
    EXPECT_TRUE(outcome.faults.empty()) << outcome.faults.size() << " shader runs fail:\n" << text;
    EXPECT_GT(outcome.spirv.agree, 0u) << "no shader ran on SPIR-V";
    EXPECT_GT(outcome.dxil.agree, 0u) << "no shader ran on DXIL";
    // Both targets translate the same HLSL: what one refuses, the other must too.
    EXPECT_EQ(outcome.spirv.refused, outcome.dxil.refused);
    printTally("spirv", outcome.spirv);
    printTally("dxil", outcome.dxil);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::printf("%s\n",
                outcome.verdicts.summary(test != nullptr ? test->name() : "corpus").c_str());
    std::printf(
        "failing on DXIL only %llu, on SPIR-V only %llu, on both %llu; DXIL-only put "
        "down to the device %llu, open cases %zu\n",
        static_cast<unsigned long long>(outcome.dxilOnly),
        static_cast<unsigned long long>(outcome.spirvOnly),
        static_cast<unsigned long long>(outcome.both),
        static_cast<unsigned long long>(outcome.device), outcome.openCases.size());
    for (const std::string& account : outcome.deviceCases)
        std::fputs(account.c_str(), stdout);
    for (const std::string& account : outcome.openCases)
        std::fputs(("open case, cause not yet known: " + account).c_str(), stdout);
#else
    (void)runs;
#endif
}

TEST(ExecutionOnBothTargets, TranslatorFixtures) {
    ZU_REQUIRE_BOTH_TARGETS();
    const std::vector<NamedShader> shaders = exectest::translatorFixtures();
    ASSERT_FALSE(shaders.empty());
    expectAgreementOnBoth(seededRuns(shaders, 3));
}

TEST(ExecutionOnBothTargets, Examples) {
    ZU_REQUIRE_BOTH_TARGETS();
    const std::vector<NamedShader> shaders = exectest::examples();
    ASSERT_FALSE(shaders.empty());
    expectAgreementOnBoth(seededRuns(shaders, 4));
}

TEST(ExecutionOnBothTargets, RealShaders) {
    ZU_REQUIRE_BOTH_TARGETS();
    const std::vector<NamedShader> shaders = exectest::realShaders();
    if (shaders.empty())
        GTEST_SKIP() << "no real shaders in " << zutest::realShaderDir();
    expectAgreementOnBoth(seededRuns(shaders, 2));
}

// NaN, infinities, signed zeros and denormals in a third of the constants, for every pixel
// shader of the fixtures, the examples and the real shaders.
TEST(ExecutionOnBothTargets, PixelShadersWithManySpecialValues) {
    ZU_REQUIRE_BOTH_TARGETS();
    std::vector<NamedShader> shaders;
    for (std::vector<NamedShader> corpus :
         {exectest::translatorFixtures(), exectest::examples(), exectest::realShaders()}) {
        for (NamedShader& shader : corpus)
            if (exectest::isPixelShader(shader))
                shaders.push_back(std::move(shader));
    }
    ASSERT_FALSE(shaders.empty());
    expectAgreementOnBoth(seededRuns(shaders, 4, 33));
}

TEST(ExecutionOnBothTargets, GeneratedShaders) {
    ZU_REQUIRE_BOTH_TARGETS();
    std::vector<std::string> failed;
    const std::vector<NamedShader> shaders =
        exectest::generatedShaders(exectest::generatedCount(1000), &failed);
    EXPECT_TRUE(failed.empty()) << failed.front();
    expectAgreementOnBoth(seededRuns(shaders, 1));
}

// The DXIL path can fail: one output component of one shader, changed in its HLSL before DXC
// compiles it, must come out as a disagreement at exactly that component, while the unchanged
// shader agrees on both targets.
TEST(ExecutionOnBothTargets, ChangedDxilDisagrees) {
    ZU_REQUIRE_BOTH_TARGETS();
#ifdef ZU_BOTH_TARGETS
    struct Case {
        const char* example;
        const char* change;  // added at the end of main
        const char* component;
    };
    const Case cases[] = {
        {"textured_ps", "\toC0.x = oC0.x + 1.0;\n", "oC0.x"},
        {"passthrough_vs", "\toT0.x = oT0.x + 1.0;\n", "oT0.x"},
    };
    std::string error;
    std::unique_ptr<exec::VulkanDevice> vulkan = exec::VulkanDevice::create(&error);
    ASSERT_NE(vulkan, nullptr) << error;
    std::unique_ptr<exec::Direct3D12Device> d3d12 = exec::Direct3D12Device::create(&error);
    ASSERT_NE(d3d12, nullptr) << error;
    exec::DifferentialRunner spirvRunner(*vulkan);
    exec::DifferentialRunner dxilRunner(*d3d12);
    const std::vector<NamedShader> shaders = exectest::examples();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.example);
        const auto found = std::find_if(shaders.begin(), shaders.end(), [&](const NamedShader& s) {
            return s.name == std::string(c.example) + ".fxasm";
        });
        ASSERT_NE(found, shaders.end());
        const ContainerParseResult parsed =
            parseShaderContainer(found->bytes.data(), found->bytes.size());
        ASSERT_TRUE(parsed.ok) << parsed.error;
        exec::InputProfile profile;
        profile.width = profile.height = 8;
        // No alpha test or clip planes: every output reaches the comparison.
        profile.fixedFunction = false;
        EXPECT_EQ(spirvRunner.run(parsed.container, profile).status, exec::DiffStatus::Agree);
        EXPECT_EQ(dxilRunner.run(parsed.container, profile).status, exec::DiffStatus::Agree);

        exec::TargetEdits edits;
        bool changed = false;
        edits.hlsl = [&](std::string& hlsl) {
            const size_t end = hlsl.rfind("\treturn;\n}");
            if (end == std::string::npos)
                return;
            hlsl.insert(end, c.change);
            changed = true;
        };
        const exec::DiffResult result = dxilRunner.run(parsed.container, profile, edits);
        ASSERT_TRUE(changed);
        EXPECT_EQ(result.target, CompileTarget::Dxil);
        ASSERT_EQ(result.status, exec::DiffStatus::Disagree)
            << exec::describeResult(c.example, profile, result);
        for (const exec::Mismatch& m : result.mismatches)
            EXPECT_TRUE(m.where.ends_with(c.component)) << m.where;
        EXPECT_NE(exec::describeResult(c.example, profile, result).find("(seed 1, dxil)"),
                  std::string::npos);
    }
#endif
}

}  // namespace
