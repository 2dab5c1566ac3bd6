// wbcampaign: runs generated shaders on the devices of one or both targets (SPIR-V on Vulkan,
// DXIL on Direct3D 12) and in the interpreter over every core, and reports each disagreement as
// a minimised assembler text, with pictures for pixel shaders.
#include <zushaders/compiler.h>
#include <zushaders/container.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "exec/coverage.h"
#include "exec/differential.h"
#include "exec/minimise.h"
#include "exec/png.h"
#include "exec/vulkan_device.h"
#include "fxasm.h"
#include "fxgen.h"
#include "platform/platform.h"
#include "workers.h"
#ifdef ZU_HAVE_D3D12HOST
#include "exec/d3d12_device.h"
#endif

namespace {

using namespace zushaders;

constexpr const char* kUsage =
    "usage: wbcampaign [--seed S] [--count N] [--first K] [--jobs N] [--out DIR] [--dxc DIR]\n"
    "                  [--no-minimise] [--size N] [--input-seed S] [--specials P]\n"
    "                  [--no-special-texels] [--special-interpolators] [--boundaries P]\n"
    "                  [--alpha-at-reference P] [--stage pixel|vertex] [--coverage]\n"
    "                  [--target spirv|dxil|both]\n"
    "Runs generated shaders K to K+N-1 of seed S on the device of each target (default spirv:\n"
    "Vulkan; dxil: Direct3D 12) and in the interpreter and compares them; shader K gets the\n"
    "random inputs of seed S+K (--input-seed, default 1), as in the execution tests. Each\n"
    "disagreement is written to DIR (default campaign-out) as NAME.fxasm (minimised),\n"
    "NAME.original.fxasm and NAME.txt, and for pixel shaders NAME.console.png,\n"
    "NAME.device.png and NAME.diff.png. Exit status 0 when every shader agrees, 1 otherwise,\n"
    "2 on bad usage. --specials P makes P in a hundred constants, vertex floats and texels NaN,\n"
    "infinite, a signed zero or a denormal (texels not with --no-special-texels);\n"
    "--special-interpolators gives pixel shaders NaN, infinite and -0 interpolator components at\n"
    "that rate; --boundaries P (default 10) puts P in a hundred constants, vertex floats and\n"
    "interpolators on a boundary (equal to another constant, ±0, an exact half, the smallest\n"
    "normals, denormals, infinities, NaN); --alpha-at-reference P (default 50) makes P in a\n"
    "hundred alpha-tested draws compare the alpha with itself; --stage runs only the generated\n"
    "shaders of one stage; --coverage prints, per opcode, modifier, fetch kind, vertex format,\n"
    "addressing mode and control-flow form, how many shaders executed it and how many had it\n"
    "reach a compared value. With --target both, the files of a disagreement are named\n"
    "NAME.spirv.* and NAME.dxil.*.\n";

struct Options {
    uint64_t seed = 1;
    uint64_t count = 100;
    uint64_t first = 0;
    unsigned jobs = 0;
    std::string out = "campaign-out";
    std::string dxc;
    bool minimise = true;
    uint32_t size = 16;
    uint64_t inputSeed = 1;
    uint32_t specialPercent = 0;  // 0: the default inputs
    bool specialTexels = true;
    bool specialInterpolators = false;
    uint32_t boundaryPercent = exec::kDefaultBoundaryPercent;
    uint32_t alphaAtReferencePercent = exec::kDefaultAlphaAtReferencePercent;
    int stage = -1;  // -1 both, else 1 pixel, 0 vertex
    bool spirv = true;
    bool dxil = false;
    bool coverage = false;
};

bool parseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        uint64_t number = 0;
        if (arg == "--no-minimise") {
            options.minimise = false;
        } else if (arg == "--no-special-texels") {
            options.specialTexels = false;
        } else if (arg == "--special-interpolators") {
            options.specialInterpolators = true;
        } else if (arg == "--coverage") {
            options.coverage = true;
        } else if (!hasValue) {
            return false;
        } else if (arg == "--out") {
            options.out = argv[++i];
        } else if (arg == "--dxc") {
            options.dxc = argv[++i];
        } else if (arg == "--target") {
            const std::string target = argv[++i];
            if (target != "spirv" && target != "dxil" && target != "both")
                return false;
            options.spirv = target != "dxil";
            options.dxil = target != "spirv";
        } else if (arg == "--stage") {
            const std::string stage = argv[++i];
            if (stage != "pixel" && stage != "vertex")
                return false;
            options.stage = stage == "pixel" ? 1 : 0;
        } else if (!parseNumber(argv[++i], number)) {
            return false;
        } else if (arg == "--seed") {
            options.seed = number;
        } else if (arg == "--count") {
            options.count = number;
        } else if (arg == "--input-seed") {
            options.inputSeed = number;
        } else if (arg == "--first") {
            options.first = number;
        } else if (arg == "--jobs") {
            options.jobs =
                static_cast<unsigned>(std::min<uint64_t>(number, wbshaders::maxWorkerCount()));
        } else if (arg == "--specials") {
            if (number > 100)
                return false;
            options.specialPercent = static_cast<uint32_t>(number);
        } else if (arg == "--boundaries" || arg == "--alpha-at-reference") {
            if (number > 100)
                return false;
            (arg == "--boundaries" ? options.boundaryPercent : options.alphaAtReferencePercent) =
                static_cast<uint32_t>(number);
        } else if (arg == "--size") {
            if (number < 2 || number > 256 || number % 2 != 0)
                return false;
            options.size = static_cast<uint32_t>(number);
        } else {
            return false;
        }
    }
    return true;
}

struct Tallies {
    std::atomic<uint64_t> agree{0}, disagree{0}, refused{0}, failed{0}, pixel{0}, vertex{0};
    // Runs that disagree or fail on one target only.
    std::atomic<uint64_t> spirvOnly{0}, dxilOnly{0};
    std::atomic<uint64_t> interpreterMicros{0}, totalMicros{0};
};

// Replaces what an earlier campaign left under the same name, as the pictures are replaced.
void writeText(const std::string& path, const std::string& text) {
    std::string error;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
    const std::span<const uint8_t> parts[] = {bytes};
    if (!platform::replaceFileAtomically(path, parts, &error))
        std::fprintf(stderr, "wbcampaign: %s\n", error.c_str());
}

void writePictures(const std::string& stem, const exec::DiffResult& result) {
    std::string error;
    auto write = [&](const std::string& suffix, const exec::Rgba8Image& image) {
        if (!exec::writePng(stem + suffix, image, &error))
            std::fprintf(stderr, "wbcampaign: %s\n", error.c_str());
    };
    write(".console.png", exec::toRgba8(result.width, result.height, result.interpreterImage,
                                        exec::AlphaMode::Opaque));
    write(".device.png",
          exec::toRgba8(result.width, result.height, result.deviceImage, exec::AlphaMode::Opaque));
    write(".diff.png", exec::differenceMap(result.width, result.height, result.pixelVerdicts));
}

// Runs the shader of `text` and tells whether it still disagrees.
bool disagrees(exec::DifferentialRunner& runner, const std::string& text,
               const exec::InputProfile& profile) {
    const fxasm::AssembleResult assembled = fxasm::assemble(text);
    if (!assembled.ok)
        return false;
    const ContainerParseResult parsed =
        parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
    if (!parsed.ok)
        return false;
    return runner.run(parsed.container, profile).status == exec::DiffStatus::Disagree;
}

void report(const Options& options, exec::DifferentialRunner& runner,
            const fxgen::GeneratedShader& shader, const exec::InputProfile& profile,
            const exec::DiffResult& result, std::mutex& printLock) {
    const std::string stem =
        options.out + "/" + shader.name +
        (options.spirv && options.dxil ? std::string(".") + exec::targetName(runner.target())
                                       : std::string());
    std::string reproducer = shader.source;
    if (options.minimise && result.status == exec::DiffStatus::Disagree)
        reproducer = exec::minimiseText(shader.source, [&](const std::string& text) {
            return disagrees(runner, text, profile);
        });
    writeText(stem + ".original.fxasm", shader.source);
    writeText(stem + ".fxasm", reproducer);
    // The account of the minimised shader, so its pixels and values match the reproducer.
    exec::DiffResult shown = result;
    if (reproducer != shader.source) {
        const fxasm::AssembleResult assembled = fxasm::assemble(reproducer);
        const ContainerParseResult parsed =
            parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        if (parsed.ok)
            shown = runner.run(parsed.container, profile);
    }
    const std::string account = exec::describeResult(shader.name, profile, shown);
    writeText(stem + ".txt", account + "\n" + reproducer + "\n" + shown.hlsl);
    if (shown.pixel && shown.width != 0)
        writePictures(stem, shown);
    std::lock_guard lock(printLock);
    std::fputs(account.c_str(), stdout);
    std::fprintf(stdout, "  reproducer: %s.fxasm\n", stem.c_str());
    std::fflush(stdout);
}

int severity(exec::DiffStatus status) {
    switch (status) {
        case exec::DiffStatus::Agree:
            return 0;
        case exec::DiffStatus::Refused:
            return 1;
        case exec::DiffStatus::Disagree:
            return 2;
        case exec::DiffStatus::Failed:
            break;
    }
    return 3;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    if (!zushaders::findAndLoadCompiler(options.dxc, nullptr, &error)) {
        std::fprintf(stderr, "DXC: %s\n", error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(options.out, ec);
    if (ec) {
        std::fprintf(stderr, "wbcampaign: cannot create %s: %s\n", options.out.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const unsigned jobs = options.jobs != 0 ? options.jobs : wbshaders::defaultWorkerCount();
    const char* targets = options.spirv && options.dxil ? "spirv and dxil"
                          : options.dxil                ? "dxil"
                                                        : "spirv";
    std::printf("wbcampaign: shaders %llu to %llu of seed %llu on %s, %u threads, %s\n",
                static_cast<unsigned long long>(options.first),
                static_cast<unsigned long long>(options.first + options.count - 1),
                static_cast<unsigned long long>(options.seed), targets, jobs,
                compilerDescription().c_str());
    std::fflush(stdout);

    Tallies tallies;
    std::atomic<uint64_t> next{0};
    std::mutex printLock;
    std::atomic<bool> deviceMissing{false};
    exec::Coverage coverage;
    const uint64_t start = wbshaders::monotonicNanoseconds();
    wbshaders::runBatchWorkers(
        jobs,
        [&] {
            // One runner per target, each on a device of its own.
            std::vector<std::unique_ptr<exec::DrawDevice>> devices;
            std::string hostError;
            if (options.spirv) {
                std::unique_ptr<exec::VulkanDevice> device = exec::VulkanDevice::create(&hostError);
                if (device == nullptr) {
                    if (!deviceMissing.exchange(true))
                        std::fprintf(stderr, "Vulkan: %s\n", hostError.c_str());
                    return;
                }
                devices.push_back(std::move(device));
            }
            if (options.dxil) {
#ifdef ZU_HAVE_D3D12HOST
                std::unique_ptr<exec::Direct3D12Device> device =
                    exec::Direct3D12Device::create(&hostError);
                if (device == nullptr) {
                    if (!deviceMissing.exchange(true))
                        std::fprintf(stderr, "%s\n", hostError.c_str());
                    return;
                }
                devices.push_back(std::move(device));
#else
                if (!deviceMissing.exchange(true))
                    std::fprintf(stderr,
                                 "wbcampaign: this build has no Direct3D 12 host (it "
                                 "needs vkd3d 2); --target dxil cannot run\n");
                return;
#endif
            }
            std::vector<std::unique_ptr<exec::DifferentialRunner>> runners;
            for (const std::unique_ptr<exec::DrawDevice>& device : devices)
                runners.push_back(std::make_unique<exec::DifferentialRunner>(*device));
            exec::Coverage threadCoverage;
            for (uint64_t i = next++; i < options.count; i = next++) {
                const fxgen::GeneratedShader shader =
                    fxgen::generateShader(options.seed, options.first + i);
                if (options.stage >= 0 && shader.pixel != (options.stage == 1))
                    continue;
                exec::InputProfile profile;
                profile.seed = options.inputSeed + options.first + i;
                profile.boundaryPercent = options.boundaryPercent;
                profile.alphaAtReferencePercent = options.alphaAtReferencePercent;
                profile.width = profile.height = options.size;
                if (options.specialPercent != 0) {
                    profile.specialPercent = options.specialPercent;
                    profile.specialTexels = options.specialTexels;
                }
                profile.specialInterpolators = options.specialInterpolators;
                (shader.pixel ? tallies.pixel : tallies.vertex)++;
                const ContainerParseResult parsed =
                    parseShaderContainer(shader.bytes.data(), shader.bytes.size());
                // The shader's verdict is the worst of its targets'.
                exec::DiffStatus worst = exec::DiffStatus::Agree;
                uint32_t failingTargets = 0;
                for (const std::unique_ptr<exec::DifferentialRunner>& runner : runners) {
                    exec::DiffResult result;
                    result.target = runner->target();
                    if (!shader.ok || !parsed.ok) {
                        result.message = shader.ok ? parsed.error : shader.error;
                    } else {
                        result = runner->run(parsed.container, profile);
                    }
                    // What the interpreter executed is the same on every target: counted once.
                    if (runner == runners.front() && (result.status == exec::DiffStatus::Agree ||
                                                      result.status == exec::DiffStatus::Disagree))
                        threadCoverage.add(result.executed, result.live);
                    tallies.interpreterMicros +=
                        static_cast<uint64_t>(result.interpreterMs * 1000.0);
                    tallies.totalMicros += static_cast<uint64_t>(result.totalMs * 1000.0);
                    if (result.status == exec::DiffStatus::Disagree ||
                        result.status == exec::DiffStatus::Failed) {
                        failingTargets |= result.target == CompileTarget::Dxil ? 2u : 1u;
                        report(options, *runner, shader, profile, result, printLock);
                    }
                    if (severity(result.status) > severity(worst))
                        worst = result.status;
                }
                if (runners.size() > 1 && failingTargets == 1u)
                    ++tallies.spirvOnly;
                if (runners.size() > 1 && failingTargets == 2u)
                    ++tallies.dxilOnly;
                switch (worst) {
                    case exec::DiffStatus::Agree:
                        ++tallies.agree;
                        break;
                    case exec::DiffStatus::Refused:
                        ++tallies.refused;
                        break;
                    case exec::DiffStatus::Disagree:
                        ++tallies.disagree;
                        break;
                    case exec::DiffStatus::Failed:
                        ++tallies.failed;
                        break;
                }
            }
            std::lock_guard lock(printLock);
            coverage.merge(threadCoverage);
        },
        stderr);
    if (deviceMissing)
        return 1;
    const double seconds = static_cast<double>(wbshaders::monotonicNanoseconds() - start) / 1e9;
    const uint64_t done = tallies.agree + tallies.disagree + tallies.refused + tallies.failed;
    const double share = tallies.totalMicros == 0
                             ? 0.0
                             : 100.0 * static_cast<double>(tallies.interpreterMicros) /
                                   static_cast<double>(tallies.totalMicros);
    std::printf(
        "wbcampaign: %llu shaders (%llu pixel, %llu vertex) in %.1f s: %llu agree, %llu "
        "disagree, %llu refused, %llu failed\n",
        static_cast<unsigned long long>(done),
        static_cast<unsigned long long>(tallies.pixel.load()),
        static_cast<unsigned long long>(tallies.vertex.load()), seconds,
        static_cast<unsigned long long>(tallies.agree.load()),
        static_cast<unsigned long long>(tallies.disagree.load()),
        static_cast<unsigned long long>(tallies.refused.load()),
        static_cast<unsigned long long>(tallies.failed.load()));
    if (options.spirv && options.dxil)
        std::printf("wbcampaign: %llu fail on DXIL only, %llu on SPIR-V only\n",
                    static_cast<unsigned long long>(tallies.dxilOnly.load()),
                    static_cast<unsigned long long>(tallies.spirvOnly.load()));
    std::printf(
        "wbcampaign: %.0f shaders per minute on %u threads; the interpreter took %.1f%% of "
        "the per-shader time\n",
        seconds > 0 ? 60.0 * static_cast<double>(done) / seconds : 0.0, jobs, share);
    if (options.coverage)
        std::fputs(coverage.table().c_str(), stdout);
    return tallies.disagree + tallies.failed == 0 ? 0 : 1;
}
