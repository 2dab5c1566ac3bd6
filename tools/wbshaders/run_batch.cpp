#include "run_batch.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "compiler_link.h"
#include "container_pipeline.h"
#include "file_io.h"
#include "interface_record.h"
#include "platform/platform.h"
#include "workers.h"
#include "zushaders/container.h"
#include "zushaders/translator.h"

namespace wbshaders {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kProgressInterval = 250;

// A link whose target is gone is not a container.
bool isMissingTarget(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool nameContains(const std::string& name, const std::string& filter) {
    return filter.empty() || name.find(filter) != std::string::npos;
}

// Report lines end in CR LF.
void appendLine(std::string& text, const std::string& line) {
    text += line;
    text += "\r\n";
}

std::string formatMs(double ms) {
    char text[64];
    std::snprintf(text, sizeof(text), "%g", ms);
    return text;
}

std::string_view kindOf(zushaders::ShaderStage stage) {
    return stage == zushaders::ShaderStage::Vertex ? "VS" : "PS";
}

// Writes one file of the container. A file that cannot be written is named with the reason on
// standard error, and the row's stage becomes "write" unless an earlier step failed already.
void writeContainerFile(const RunWorkState& state, RunRecord& record, const fs::path& path,
                        std::string_view bytes) {
    std::string error;
    if (writeWholeFile(path, bytes, &error))
        return;
    if (state.live != nullptr)
        state.live->note(error);
    else
        std::fprintf(state.errors, "%s\n", error.c_str());
    if (record.stage == "ok") {
        record.stage = "write";
        record.error = std::move(error);
    }
}

std::string_view asText(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Where one target's object or failure files go.
struct CompileStep {
    const char* productFolder;  // under the output folder
    const char* productExtension;
    const char* messagesExtension;  // of the failure file with the compiler's messages
};

constexpr CompileStep kDxilStep{"dxil", ".dxil", ".dxil.txt"};
constexpr CompileStep kSpirvStep{"spirv", ".spv", ".spirv.txt"};

// Writes the object or the failure files of one wanted compilation; returns the object size
// (0 on failure).
uint64_t writeCompileProducts(const RunWorkState& state, RunRecord& record,
                              const ContainerOutcome& outcome, const TargetOutcome& target,
                              const CompileStep& step) {
    if (target.ok()) {
        const std::vector<uint8_t>& object = target.compiled->result.object;
        writeContainerFile(
            state, record,
            state.outputFolder / step.productFolder / (record.name + step.productExtension),
            asText(object));
        return object.size();
    }
    const fs::path failed = state.outputFolder / "failed";
    writeContainerFile(state, record, failed / (record.name + ".hlsl"), outcome.translation.hlsl);
    writeContainerFile(state, record, failed / (record.name + step.messagesExtension),
                       target.messages());
    return 0;
}

// The record's fields from the pipeline's outcome, and every file of the container.
void recordOutcome(const RunWorkState& state, RunRecord& record, const ContainerOutcome& outcome) {
    record.stage = outcome.stage;
    if (outcome.stage == "parse" || outcome.stage == "translate") {
        record.error = outcome.error;
        if (outcome.stage == "translate")
            record.kind = kindOf(outcome.container.stage);
        record.translateMs = outcome.translateMs;
        return;
    }
    record.kind = kindOf(outcome.container.stage);
    record.translateMs = outcome.translateMs;
    const zushaders::TranslationResult& translated = outcome.translation;
    for (const std::string& warning : translated.bindings.warnings) {
        if (!record.warnings.empty())
            record.warnings += " | ";
        record.warnings += warning;
    }
    record.hlsl = translated.hlsl.size();
    record.interfaceLine = buildInterfaceRecord(record, outcome.container, translated);
    if (state.writeHlsl)
        writeContainerFile(state, record, state.outputFolder / "hlsl" / (record.name + ".hlsl"),
                           translated.hlsl);

    // The first failing compilation with a non-empty first error line names the error.
    for (const TargetOutcome* target : {&outcome.dxil, &outcome.spirv}) {
        if (target->wanted && !target->ok() && record.error.empty())
            record.error = firstErrorLine(target->messages());
    }
    if (outcome.stage == "dxil" && !outcome.dxil.wanted)
        record.error = outcome.error;  // no compiler at all
    if (outcome.dxil.wanted) {
        record.dxilMs = outcome.dxil.ms;
        record.isSigned = outcome.dxil.ok() && outcome.dxil.compiled->isSigned;
        record.dxil = writeCompileProducts(state, record, outcome, outcome.dxil, kDxilStep);
    }
    if (outcome.spirv.wanted) {
        record.spirvMs = outcome.spirv.ms;
        record.spirv = writeCompileProducts(state, record, outcome, outcome.spirv, kSpirvStep);
    }
}

}  // namespace

bool listContainers(const fs::path& folder, const std::string& filter,
                    std::vector<RunRecord>& records, std::string& error) {
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    if (failure) {
        error = "cannot list folder " + folder.string() + ": " + failure.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(failure)) {
        const fs::directory_entry& entry = *it;
        const fs::path& path = entry.path();
        if (path.extension() != ".fxo")
            continue;
        // An entry whose status cannot be read (a link loop, no search permission) stays in the
        // list: its read fails with the system's reason, and only that container fails.
        std::error_code statusFailure;
        fs::file_status status = entry.status(statusFailure);
        if (statusFailure ? isMissingTarget(statusFailure) : !fs::is_regular_file(status))
            continue;
        std::string name = path.stem().string();
        if (!nameContains(name, filter))
            continue;
        RunRecord record;
        record.path = path;
        record.name = std::move(name);
        records.push_back(std::move(record));
    }
    if (failure) {
        error = "cannot list folder " + folder.string() + ": " + failure.message();
        return false;
    }
    // std::string compares as unsigned bytes, and a prefix sorts first.
    std::sort(records.begin(), records.end(),
              [](const RunRecord& a, const RunRecord& b) { return a.name < b.name; });
    return true;
}

void runContainer(RunWorkState& state, size_t index, zushaders::ShaderCompiler& compiler) {
    RunRecord& record = state.records[index];
    const PipelineSteps steps{state.compileDxil, state.compileSpirv};
    const ContainerOutcome outcome =
        processContainerFile(record.path, steps, &compiler, state.compilations.get());
    recordOutcome(state, record, outcome);
    const uint64_t finished = state.finishedCount.fetch_add(1) + 1;
    if (state.live != nullptr)
        state.live->finished(record.stage != "ok");
    // Only a container that got past the translation prints the progress line.
    if (state.plainProgress && outcome.translated && finished % kProgressInterval == 0) {
        std::fprintf(state.progress, "  %zu/%zu\n", static_cast<size_t>(finished),
                     state.records.size());
        if (finished == state.records.size())
            state.printedLastLine.store(true);
    }
}

bool writeResultsTable(const fs::path& path, const std::vector<RunRecord>& records,
                       std::string* error) {
    std::string table;
    appendLine(
        table,
        "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_ms\terror"
        "\twarnings");
    for (const RunRecord& r : records) {
        const std::string fields[] = {tsvField(r.name),
                                      r.kind,
                                      r.stage,
                                      std::to_string(r.hlsl),
                                      std::to_string(r.dxil),
                                      std::to_string(r.spirv),
                                      r.isSigned ? "1" : "0",
                                      formatMs(r.translateMs),
                                      formatMs(r.dxilMs),
                                      formatMs(r.spirvMs),
                                      tsvField(r.error),
                                      tsvField(r.warnings)};
        std::string row;
        for (const std::string& field : fields) {
            if (&field != &fields[0])
                row += '\t';
            row += field;
        }
        appendLine(table, row);
    }
    return writeWholeFile(path, table, error);
}

bool writeInterfaceFile(const fs::path& path, const std::vector<RunRecord>& records,
                        std::string* error) {
    std::string lines;
    for (const RunRecord& record : records) {
        if (!record.interfaceLine.empty())
            appendLine(lines, record.interfaceLine);
    }
    return writeWholeFile(path, lines, error);
}

void printRunSummary(std::FILE* out, const std::vector<RunRecord>& records, double wallSeconds,
                     unsigned workerCount, const CompileCounts& compiles) {
    double translateMs = 0, dxilMs = 0, spirvMs = 0;
    uint64_t hlslBytes = 0, dxilBytes = 0, spirvBytes = 0;
    size_t signedCount = 0, withWarnings = 0;
    std::map<std::string, size_t> statuses;  // ordered by byte value
    std::map<std::string, size_t> failures;
    for (const RunRecord& r : records) {
        translateMs += r.translateMs;
        dxilMs += r.dxilMs;
        spirvMs += r.spirvMs;
        hlslBytes += r.hlsl;
        dxilBytes += r.dxil;
        spirvBytes += r.spirv;
        signedCount += r.isSigned ? 1 : 0;
        withWarnings += r.warnings.empty() ? 0 : 1;
        ++statuses[r.kind + " " + r.stage];
        if (r.stage != "ok")
            ++failures[r.stage + ": " + toSingleLine(r.error)];
    }
    std::fprintf(out,
                 "Run time %.2f s (wall), %u threads; total per step: translate %.1f s, DXIL %.1f "
                 "s, SPIR-V %.1f s\n",
                 wallSeconds, workerCount, translateMs / 1000, dxilMs / 1000, spirvMs / 1000);
    std::fprintf(out, "%s\n", compileCountsLine(compiles).c_str());
    for (const auto& [key, count] : statuses)
        std::fprintf(out, "  %-14s %zu\n", key.c_str(), count);
    std::fprintf(out,
                 "Sizes: HLSL %zu, DXIL %zu (%zu signed), SPIR-V %zu bytes; shaders with warnings "
                 "%zu\n",
                 static_cast<size_t>(hlslBytes), static_cast<size_t>(dxilBytes), signedCount,
                 static_cast<size_t>(spirvBytes), withWarnings);

    std::vector<std::pair<std::string, size_t>> groups(failures.begin(), failures.end());
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second)
            return a.second > b.second;
        return a.first > b.first;
    });
    for (const auto& [key, count] : groups)
        std::fprintf(out, "  %5zu  %s\n", count, key.c_str());
}

int runBatch(const RunOptions& options, bool compilerLoaded, std::FILE* out, std::FILE* err) {
    const fs::path outputFolder(options.outputFolder);
    std::vector<const char*> folders = {"failed"};
    if (options.compileDxil)
        folders.push_back("dxil");
    if (options.compileSpirv)
        folders.push_back("spirv");
    if (options.writeHlsl)
        folders.push_back("hlsl");
    for (const char* folder : folders) {
        const fs::path path = outputFolder / folder;
        std::error_code failure;
        fs::create_directories(path, failure);
        if (failure) {
            const std::string obstacle = zushaders::platform::folderPathObstacle(path.string());
            std::fprintf(err, "cannot create folder %s: %s\n", path.c_str(),
                         obstacle.empty() ? failure.message().c_str() : obstacle.c_str());
            return 1;
        }
        // Runs that were killed left their temporaries; those of live writers stay.
        zushaders::platform::removeDeadWritersTemporaries(path.string(), "");
    }
    zushaders::platform::removeDeadWritersTemporaries(outputFolder.string(), "");

    RunWorkState state;
    std::string listError;
    if (!listContainers(fs::path(options.inputFolder), options.filter, state.records, listError)) {
        std::fprintf(err, "%s\n", listError.c_str());
        return 1;
    }
    state.writeHlsl = options.writeHlsl;
    state.compileDxil = options.compileDxil;
    state.compileSpirv = options.compileSpirv;
    state.outputFolder = outputFolder;
    state.progress = err;
    state.errors = err;
    std::unique_ptr<LiveProgress> live;
    if (drawsLiveProgress(options.progress, err)) {
        live = std::make_unique<LiveProgress>(err, state.records.size());
        state.live = live.get();
    }
    state.plainProgress = options.progress == ProgressMode::Auto && live == nullptr;

    const std::string compiler = compilerLoaded ? zushaders::compilerDescription() : "";
    std::fprintf(out, "wbshaders: %zu containers, %u threads, DXC %s\n", state.records.size(),
                 options.workerCount, compiler.c_str());
    std::fflush(out);

    // From here on a signal stops the batch between containers, so nothing is left half written.
    const zushaders::platform::InterruptWatch interrupt;
    CompileCache cache;
    CacheOptions cacheOptions = options.cache;
    cacheOptions.enabled = cacheOptions.enabled && (options.compileDxil || options.compileSpirv);
    state.compilations = batchCompilations(cacheOptions, options.shareCompilations, cache, err);
    std::fprintf(out, "%s\n", batchSourcesLine(compilerLoaded, cache).c_str());
    std::fflush(out);

    const uint64_t start = monotonicNanoseconds();
    size_t done = 0;
    const unsigned workers = forEachContainer(
        state.records.size(), options.workerCount,
        [&state](size_t index, zushaders::ShaderCompiler& compiler) {
            runContainer(state, index, compiler);
        },
        err, &done);
    const uint64_t end = monotonicNanoseconds();
    if (live != nullptr)
        live->end();
    if (interrupt.signal() != 0) {
        std::fprintf(err,
                     "interrupted by %s: %zu of %zu containers done; results.tsv and "
                     "interface.jsonl are left as they were\n",
                     interrupt.signalName().c_str(), done, state.records.size());
        return interrupt.exitCode();
    }
    // The plain lines end at 100%, also where the rule every 250 containers left it out.
    const size_t total = state.records.size();
    if (state.plainProgress && total > 0 && !state.printedLastLine.load())
        std::fprintf(err, "  %zu/%zu\n", total, total);
    cache.prune();

    // A report that cannot be written fails the command, after the summary is out.
    std::string tableError, interfaceError;
    const bool reportsWritten =
        writeResultsTable(outputFolder / "results.tsv", state.records, &tableError) &
        writeInterfaceFile(outputFolder / "interface.jsonl", state.records, &interfaceError);
    printRunSummary(out, state.records, static_cast<double>(end - start) / 1e9, workers,
                    state.compilations->counts());
    for (const std::string* error : {&tableError, &interfaceError}) {
        if (!error->empty())
            std::fprintf(err, "%s\n", error->c_str());
    }
    // A signal during the reports found them written whole (or not at all); the exit code still
    // tells that the run was interrupted.
    if (interrupt.signal() != 0) {
        std::fprintf(err, "interrupted by %s while the reports were written\n",
                     interrupt.signalName().c_str());
        return interrupt.exitCode();
    }
    return reportsWritten ? 0 : 1;
}

}  // namespace wbshaders
