#include "container_pipeline.h"

#include <algorithm>
#include <atomic>

#include "file_io.h"
#include "platform/platform.h"
#include "workers.h"
#include "zushaders/pack.h"

namespace wbshaders {

namespace {

void compileTarget(ContainerOutcome& outcome, TargetOutcome& slot,
                   zushaders::ShaderCompiler& compiler, CompileSharing& compilations,
                   zushaders::CompileTarget target, const char* targetWord) {
    slot.wanted = true;
    const uint64_t start = monotonicNanoseconds();
    double helpedMs = 0;
    slot.compiled = compilations.compile(compiler, outcome.translation.hlsl,
                                         outcome.container.stage, target, nullptr, &helpedMs);
    // Other containers' work done while waiting is theirs, not this one's.
    slot.ms = millisecondsBetween(start, monotonicNanoseconds()) - helpedMs;
    if (!slot.ok() && outcome.stage == "ok") {
        outcome.stage = targetWord;
        outcome.error = slot.messages();
    }
}

}  // namespace

const std::string& TargetOutcome::messages() const {
    static const std::string none;
    return compiled != nullptr ? compiled->result.messages : none;
}

ContainerOutcome processContainer(const std::vector<uint8_t>& bytes, const PipelineSteps& steps,
                                  zushaders::ShaderCompiler* compiler,
                                  CompileSharing* compilations) {
    ContainerOutcome outcome;
    zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    if (!parsed.ok) {
        outcome.stage = "parse";
        outcome.error = std::move(parsed.error);
        return outcome;
    }
    outcome.container = std::move(parsed.container);
    // Filler after the declared size does not change the key.
    outcome.contentHash = zushaders::containerContentHash(bytes.data(), bytes.size());

    const uint64_t start = monotonicNanoseconds();
    outcome.translation = zushaders::translateShader(outcome.container, false);
    outcome.translateMs = millisecondsBetween(start, monotonicNanoseconds());
    if (!outcome.translation.ok) {
        outcome.stage = "translate";
        outcome.error = outcome.translation.error;
        return outcome;
    }
    outcome.translated = true;

    if (!steps.compileDxil && !steps.compileSpirv)
        return outcome;
    if (compiler == nullptr || !compiler->hasCompiler()) {
        outcome.stage = "dxil";
        outcome.error = "no DXC loaded";
        return outcome;
    }
    CompileSharing own("", false, nullptr);
    CompileSharing& shared = compilations != nullptr ? *compilations : own;
    if (steps.compileDxil)
        compileTarget(outcome, outcome.dxil, *compiler, shared, zushaders::CompileTarget::Dxil,
                      "dxil");
    if (steps.compileSpirv)
        compileTarget(outcome, outcome.spirv, *compiler, shared, zushaders::CompileTarget::Spirv,
                      "spirv");
    return outcome;
}

ContainerOutcome processContainerFile(const std::filesystem::path& path, const PipelineSteps& steps,
                                      zushaders::ShaderCompiler* compiler,
                                      CompileSharing* compilations) {
    std::string readError;
    const std::vector<uint8_t> bytes = readWholeFile(path, &readError);
    ContainerOutcome outcome = processContainer(bytes, steps, compiler, compilations);
    if (!readError.empty() && outcome.stage == "parse")
        outcome.error = std::move(readError);  // the parse failure, said with its cause
    return outcome;
}

unsigned forEachContainer(size_t count, unsigned workerCount,
                          const std::function<void(size_t, zushaders::ShaderCompiler&)>& body,
                          std::FILE* err, size_t* claimed) {
    std::atomic<size_t> next{0};
    const unsigned ran = runBatchWorkers(
        workerCount,
        [&] {
            zushaders::ShaderCompiler compiler;
            const auto claimOne = [&] {
                if (zushaders::platform::interruptSignal() != 0)
                    return false;
                const size_t index = next.fetch_add(1);
                if (index >= count)
                    return false;
                body(index, compiler);
                return true;
            };
            const HelpWhileWaiting help(claimOne);
            while (claimOne()) {
            }
        },
        err);
    if (claimed != nullptr)
        *claimed = std::min(next.load(), count);
    return ran;
}

}  // namespace wbshaders
