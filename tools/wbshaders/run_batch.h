// The run command's batch: one record per container, the per-container pipeline, and the
// report files and summary written from the records after the pool has finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compile_sharing.h"
#include "options.h"
#include "progress.h"
#include "zushaders/compiler.h"

namespace wbshaders {

// What one container's trip through the pipeline left behind. Written only by the worker that
// claimed it; the command reads it after the join. Only sizes and texts are kept, never the
// HLSL or the objects, so memory grows with the number of containers by a few lines each.
struct RunRecord {
    std::filesystem::path path;
    std::string name;          // file name without its final extension
    std::string stage = "ok";  // "ok", "parse", "translate", "dxil", "spirv" or "write"
    std::string error;
    std::string kind;  // "VS", "PS", or empty when parsing failed
    uint64_t hlsl = 0;
    uint64_t dxil = 0;
    uint64_t spirv = 0;
    bool isSigned = false;
    double translateMs = 0;
    double dxilMs = 0;
    double spirvMs = 0;
    std::string interfaceLine;
    std::string warnings;  // joined with " | "
};

// Shared by every worker of one run. Only the finished count and the compilations change while
// workers run; the records vector keeps its length, and each record has one writer.
struct RunWorkState {
    std::vector<RunRecord> records;
    std::atomic<uint64_t> finishedCount{0};
    bool writeHlsl = false;
    bool compileDxil = true;
    bool compileSpirv = true;
    std::filesystem::path outputFolder;
    std::FILE* progress = stderr;              // where the progress lines go
    bool plainProgress = true;                 // the lines every 250 containers
    LiveProgress* live = nullptr;              // the status line, when one is drawn
    std::atomic<bool> printedLastLine{false};  // the plain line at 100% is out
    std::FILE* errors = stderr;                // where files that cannot be written are named
    std::shared_ptr<CompileSharing> compilations =
        std::make_shared<CompileSharing>(std::string(), true, nullptr);
};

// The containers of a folder as records sorted by name: regular files (after following links)
// whose extension is exactly ".fxo", not recursive, names containing filter. An entry whose status
// cannot be read is listed too (its read then fails on its own), a link to nothing is not.
// Returns false with a message naming the failed operation and the path.
bool listContainers(const std::filesystem::path& folder, const std::string& filter,
                    std::vector<RunRecord>& records, std::string& error);

// Takes the record at index through read, parse, translate and the enabled compilations, and
// writes its product and failure files. Counts the container as finished.
void runContainer(RunWorkState& state, size_t index, zushaders::ShaderCompiler& compiler);

// Report files from the records, written through writeWholeFile: false with its message (and no
// partial file left) when the file cannot be written whole.
bool writeResultsTable(const std::filesystem::path& path, const std::vector<RunRecord>& records,
                       std::string* error = nullptr);
bool writeInterfaceFile(const std::filesystem::path& path, const std::vector<RunRecord>& records,
                        std::string* error = nullptr);

// The lines printed after the report files: run time, status counts, sizes, failure groups.
void printRunSummary(std::FILE* out, const std::vector<RunRecord>& records, double wallSeconds,
                     unsigned workerCount, const CompileCounts& compiles);

// Everything after the options were read and the compiler (when needed) was loaded.
int runBatch(const RunOptions& options, bool compilerLoaded, std::FILE* out, std::FILE* err);

}  // namespace wbshaders
