#include "pack_batch.h"

#include <algorithm>
#include <memory>
#include <system_error>
#include <utility>

#include "compiler_link.h"
#include "container_pipeline.h"
#include "file_io.h"
#include "platform/platform.h"
#include "progress.h"
#include "run_batch.h"
#include "workers.h"
#include "zushaders/container.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

namespace wbshaders {

namespace fs = std::filesystem;

namespace {

// The object of a wanted compilation, moved out of the shared result only by copy: other
// containers may hold the same result.
void takeTarget(const TargetOutcome& target, std::vector<uint8_t>& objectSlot, double& timeSlot) {
    timeSlot = target.ms;
    if (target.ok())
        objectSlot = target.compiled->result.object;
}

PipelineSteps pipelineSteps(const PackSteps& wanted) {
    return PipelineSteps{wanted.compileDxil, wanted.compileSpirv};
}

// The pack's view of the pipeline's outcome: the record after a translation, the objects.
PackItemResult packItemOf(ContainerOutcome outcome, const PackSteps& wanted) {
    PackItemResult result;
    result.stage = outcome.stage;
    result.error = std::move(outcome.error);
    result.translateMs = outcome.translateMs;
    if (!outcome.translated)
        return result;
    result.record =
        zushaders::buildShaderRecord(outcome.container, outcome.translation, outcome.contentHash);
    takeTarget(outcome.dxil, result.dxilObject, result.dxilMs);
    takeTarget(outcome.spirv, result.spirvObject, result.spirvMs);
    result.ok = outcome.stage == "ok";
    // An entry the pack reader would refuse is this container's failure, not a silent loss.
    std::string refusal;
    if (result.ok &&
        !zushaders::shaderEntryWithinLimits(
            result.record.contentHash, result.record.stage,
            wanted.compileDxil ? result.dxilObject : result.spirvObject, result.record, &refusal)) {
        result.ok = false;
        result.stage = "record";
        result.error = std::move(refusal);
    }
    const auto failed = [](const TargetOutcome& target) { return target.wanted && !target.ok(); };
    if (wanted.keepHlsl || failed(outcome.dxil) || failed(outcome.spirv))
        result.keptHlsl = std::move(outcome.translation.hlsl);
    return result;
}

// Whether something at path would be lost to an empty pack: anything but nothing at all or a
// pack without entries.
bool holdsEntriesOrIsNoPack(const std::string& path) {
    std::error_code ignored;
    if (fs::symlink_status(path, ignored).type() == fs::file_type::not_found)
        return false;
    zushaders::PackReader reader;
    return !reader.open(path, 0, nullptr) || !reader.keys().empty();
}

}  // namespace

PackItemResult packContainer(const std::vector<uint8_t>& bytes, zushaders::ShaderCompiler* compiler,
                             const PackSteps& wanted, CompileSharing* compilations) {
    return packItemOf(processContainer(bytes, pipelineSteps(wanted), compiler, compilations),
                      wanted);
}

std::string packFailureLine(const fs::path& path, const PackItemResult& result) {
    // The name escaped as in results.tsv, so that every failure stays one summary line.
    return tsvField(path.stem().string()) + " (" + result.stage +
           "): " + toSingleLine(firstErrorLine(result.error));
}

PackFold foldIntoPack(const std::vector<fs::path>& paths,
                      const std::vector<PackItemResult>& results, CompileTarget target,
                      zushaders::ShaderPack& pack) {
    PackFold fold;
    for (size_t i = 0; i < results.size(); ++i) {
        const PackItemResult& result = results[i];
        if (!result.ok) {
            ++fold.failed;
            fold.failureLines.push_back(packFailureLine(paths[i], result));
            continue;
        }
        const std::vector<uint8_t>& object =
            target == CompileTarget::Dxil ? result.dxilObject : result.spirvObject;
        if (!pack.add(result.record.contentHash, result.record.stage, object, result.record))
            ++fold.duplicates;
    }
    return fold;
}

uint64_t packToolchainKey() {
    return zushaders::toolchainKey();
}

std::string_view targetName(CompileTarget target) {
    return target == CompileTarget::Dxil ? "dxil" : "spv";
}

int packBatch(const PackOptions& options, std::FILE* out, std::FILE* err) {
    // The listing rules are those of run; only the order differs: by path here, so that
    // a-b.fxo comes before a.fxo.
    std::vector<RunRecord> listed;
    std::string error;
    if (!listContainers(fs::path(options.inputFolder), "", listed, error)) {
        std::fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    std::vector<fs::path> paths;
    paths.reserve(listed.size());
    for (RunRecord& record : listed)
        paths.push_back(std::move(record.path));
    listed.clear();
    std::sort(paths.begin(), paths.end());

    std::fprintf(out, "wbshaders pack: %zu containers, target %s, %u threads, DXC %s\n",
                 paths.size(), std::string(targetName(options.target)).c_str(), options.workerCount,
                 zushaders::compilerDescription().c_str());
    std::fflush(out);

    // From here on a signal stops the batch between containers; the pack is then not written.
    const zushaders::platform::InterruptWatch interrupt;
    CompileCache cache;
    const std::shared_ptr<CompileSharing> compilations =
        batchCompilations(options.cache, options.shareCompilations, cache, err);
    std::fprintf(out, "%s\n", batchSourcesLine(true, cache).c_str());
    std::fflush(out);
    PackSteps wanted;
    wanted.compileDxil = options.target == CompileTarget::Dxil;
    wanted.compileSpirv = options.target == CompileTarget::Spirv;
    std::vector<PackItemResult> results(paths.size());

    // Without a terminal the pack batch stays silent until its summary, as it always was.
    std::unique_ptr<LiveProgress> live;
    if (drawsLiveProgress(options.progress, err))
        live = std::make_unique<LiveProgress>(err, paths.size());
    const uint64_t start = monotonicNanoseconds();
    size_t done = 0;
    forEachContainer(
        paths.size(), options.workerCount,
        [&](size_t index, zushaders::ShaderCompiler& compiler) {
            results[index] = packItemOf(processContainerFile(paths[index], pipelineSteps(wanted),
                                                             &compiler, compilations.get()),
                                        wanted);
            // Only what the pack and the failure line need outlives the container.
            results[index].keptHlsl.clear();
            if (live != nullptr)
                live->finished(!results[index].ok);
        },
        err, &done);
    const uint64_t end = monotonicNanoseconds();
    if (live != nullptr)
        live->end();
    if (interrupt.signal() != 0) {
        std::fprintf(err, "interrupted by %s: %zu of %zu containers done; %s is left as it was\n",
                     interrupt.signalName().c_str(), done, paths.size(),
                     options.outputFile.c_str());
        return interrupt.exitCode();
    }
    cache.prune();

    zushaders::ShaderPack pack(options.target, packToolchainKey());
    pack.setFormatVersion(options.packVersion);
    const PackFold fold = foldIntoPack(paths, results, options.target, pack);
    results.clear();
    // A run in which nothing was packed (a mistyped folder, a compiler that fails everything)
    // must not wipe out a good pack; a pack that holds nothing itself loses nothing.
    if (pack.entryCount() == 0 && !options.allowEmpty &&
        holdsEntriesOrIsNoPack(options.outputFile)) {
        std::fprintf(err,
                     "not replacing %s with a pack of no entries (%zu containers, %zu failed); "
                     "--allow-empty permits it\n",
                     options.outputFile.c_str(), paths.size(), fold.failed);
        for (const std::string& line : fold.failureLines)
            std::fprintf(err, "  %s\n", line.c_str());
        return 1;
    }
    if (!pack.write(options.outputFile, &error)) {
        std::fprintf(err, "%s\n", error.c_str());
        return 1;
    }
    if (interrupt.signal() != 0) {
        std::fprintf(err, "interrupted by %s after %s was written whole\n",
                     interrupt.signalName().c_str(), options.outputFile.c_str());
        return interrupt.exitCode();
    }
    std::fprintf(out, "Pack %s: %zu entries, %zu failed, %zu duplicates, %.2f s\n",
                 options.outputFile.c_str(), pack.entryCount(), fold.failed, fold.duplicates,
                 static_cast<double>(end - start) / 1e9);
    std::fprintf(out, "%s\n", compileCountsLine(compilations->counts()).c_str());
    for (const std::string& line : fold.failureLines)
        std::fprintf(out, "  %s\n", line.c_str());
    return 0;
}

}  // namespace wbshaders
