// The compilations of one batch: each distinct (compiler, target, stage, arguments, HLSL) is
// compiled once, whichever worker meets it first; the others wait for that result and take it
// as their own. A persistent cache, when given, is asked before the compiler and filled after it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "compile_cache.h"
#include "options.h"
#include "zushaders/compiler.h"

namespace wbshaders {

// Where a compilation's result came from.
enum class CompileOrigin { Compiled, Shared, Cached };

struct CompileCounts {
    uint64_t requested = 0;
    uint64_t compiled = 0;
    uint64_t shared = 0;
    uint64_t cached = 0;
};

class CompileSharing {
public:
    // share off makes every request its own compilation (for comparisons); cache may be null.
    // Finished results are kept for later duplicates up to keptBytes of objects and messages;
    // beyond it the oldest are let go (a later duplicate is then compiled or read again), so a
    // batch of many distinct texts does not hold all its objects.
    CompileSharing(std::string compilerIdentity, bool share, CompileCache* cache,
                   uint64_t keptBytes = kDefaultKeptBytes);

    static constexpr uint64_t kDefaultKeptBytes = uint64_t{256} << 20;

    // The result for the text; the compiler is the calling worker's own. A worker that finds
    // the text being compiled by another does other work meanwhile (HelpWhileWaiting) and
    // waits only when there is none; helpedMs, when given, gets the time spent on that work.
    std::shared_ptr<const CompiledShader> compile(zushaders::ShaderCompiler& compiler,
                                                  const std::string& hlsl,
                                                  zushaders::ShaderStage stage,
                                                  zushaders::CompileTarget target,
                                                  CompileOrigin* origin = nullptr,
                                                  double* helpedMs = nullptr);

    CompileCounts counts() const;

private:
    // Filled once by the worker that created it; the others wait on ready.
    struct Slot {
        std::mutex lock;
        std::condition_variable ready;
        std::shared_ptr<const CompiledShader> result;
    };

    std::shared_ptr<const CompiledShader> produce(zushaders::ShaderCompiler& compiler,
                                                  const CompileKey& key, const std::string& hlsl,
                                                  zushaders::ShaderStage stage,
                                                  zushaders::CompileTarget target,
                                                  CompileOrigin& origin);

    const std::string identity_;
    const bool share_;
    CompileCache* const cache_;
    void keep(const CompileKey& key, const CompiledShader& result);

    const uint64_t keptLimit_;
    std::mutex slotsLock_;  // guards slots_, finished_ and keptBytes_
    std::unordered_map<CompileKey, std::shared_ptr<Slot>, CompileKeyHash> slots_;
    std::deque<std::pair<CompileKey, uint64_t>> finished_;  // oldest first, with their sizes
    uint64_t keptBytes_ = 0;
    std::atomic<uint64_t> requested_{0}, compiled_{0}, shared_{0}, cached_{0};
};

// While it lives, compile calls on this thread that would wait for another worker's compilation
// first run claimOne, which takes one more piece of the batch's work and returns false when none
// is left. A slot's result never waits on anything, so the nesting cannot deadlock.
class HelpWhileWaiting {
public:
    explicit HelpWhileWaiting(std::function<bool()> claimOne);
    ~HelpWhileWaiting();
    HelpWhileWaiting(const HelpWhileWaiting&) = delete;
    HelpWhileWaiting& operator=(const HelpWhileWaiting&) = delete;

private:
    std::function<bool()> claimOne_;
    const std::function<bool()>* previous_;
};

// Opens the cache the options choose (a folder that cannot be used gives one warning on err, and
// the batch goes on without it) and makes the batch's compilations over it, keyed on the loaded
// compiler's identity (its description and library bytes).
std::shared_ptr<CompileSharing> batchCompilations(const CacheOptions& options, bool share,
                                                  CompileCache& cache, std::FILE* err);

// "compiled N of M (S shared, C from cache)", without a line end.
std::string compileCountsLine(const CompileCounts& counts);

}  // namespace wbshaders
