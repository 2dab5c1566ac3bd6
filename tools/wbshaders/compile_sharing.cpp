#include "compile_sharing.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace wbshaders {

namespace {

// The running worker's way to more work, set by HelpWhileWaiting, and how many waits it is
// inside. Each level holds a container's state on the stack, so a corpus of one text repeated
// thousands of times must not nest without end.
thread_local const std::function<bool()>* tClaimOne = nullptr;
thread_local unsigned tHelpDepth = 0;
constexpr unsigned kMaxHelpDepth = 16;

}  // namespace

HelpWhileWaiting::HelpWhileWaiting(std::function<bool()> claimOne)
    : claimOne_(std::move(claimOne)), previous_(tClaimOne) {
    tClaimOne = &claimOne_;
}

HelpWhileWaiting::~HelpWhileWaiting() {
    tClaimOne = previous_;
}

CompileSharing::CompileSharing(std::string compilerIdentity, bool share, CompileCache* cache,
                               uint64_t keptBytes)
    : identity_(std::move(compilerIdentity)), share_(share), cache_(cache), keptLimit_(keptBytes) {}

void CompileSharing::keep(const CompileKey& key, const CompiledShader& result) {
    const uint64_t size = result.result.object.size() + result.result.messages.size();
    std::lock_guard<std::mutex> guard(slotsLock_);
    finished_.emplace_back(key, size);
    keptBytes_ += size;
    // Containers that hold a let-go result keep it; only the batch's copy goes.
    while (keptBytes_ > keptLimit_ && !finished_.empty()) {
        slots_.erase(finished_.front().first);
        keptBytes_ -= finished_.front().second;
        finished_.pop_front();
    }
}

std::shared_ptr<const CompiledShader> CompileSharing::produce(
    zushaders::ShaderCompiler& compiler, const CompileKey& key, const std::string& hlsl,
    zushaders::ShaderStage stage, zushaders::CompileTarget target, CompileOrigin& origin) {
    auto shader = std::make_shared<CompiledShader>();
    const CompileSource source{target, stage, hlsl, identity_};
    if (cache_ != nullptr && cache_->load(key, *shader, &source)) {
        origin = CompileOrigin::Cached;
        cached_.fetch_add(1);
        return shader;
    }
    shader->result = zushaders::compileHlsl(compiler, hlsl, stage, target);
    shader->isSigned = shader->result.ok && target == zushaders::CompileTarget::Dxil &&
                       zushaders::isSignedDxil(shader->result.object);
    origin = CompileOrigin::Compiled;
    compiled_.fetch_add(1);
    // Only a completed compilation is a function of the key: a failed call, a missing result
    // or a result made without a compiler is tried again next time.
    if (cache_ != nullptr && shader->result.completed)
        cache_->store(key, *shader, source);
    return shader;
}

std::shared_ptr<const CompiledShader> CompileSharing::compile(
    zushaders::ShaderCompiler& compiler, const std::string& hlsl, zushaders::ShaderStage stage,
    zushaders::CompileTarget target, CompileOrigin* origin, double* helpedMs) {
    requested_.fetch_add(1);
    if (helpedMs != nullptr)
        *helpedMs = 0;
    CompileOrigin from = CompileOrigin::Compiled;
    const CompileKey key = compileKeyOf(identity_, target, stage, hlsl);
    if (!share_) {
        std::shared_ptr<const CompiledShader> result =
            produce(compiler, key, hlsl, stage, target, from);
        if (origin != nullptr)
            *origin = from;
        return result;
    }

    std::shared_ptr<Slot> slot;
    bool owner = false;
    {
        std::lock_guard<std::mutex> guard(slotsLock_);
        std::shared_ptr<Slot>& entry = slots_[key];
        if (!entry) {
            entry = std::make_shared<Slot>();
            owner = true;
        }
        slot = entry;
    }
    if (owner) {
        std::shared_ptr<const CompiledShader> result;
        try {
            result = produce(compiler, key, hlsl, stage, target, from);
        } catch (const std::exception& failure) {
            // The waiters must get an answer whatever happens to this compilation.
            auto failed = std::make_shared<CompiledShader>();
            failed->result.messages = std::string("compilation failed: ") + failure.what();
            result = std::move(failed);
        }
        {
            std::lock_guard<std::mutex> guard(slot->lock);
            slot->result = result;
        }
        slot->ready.notify_all();
        keep(key, *result);
        if (origin != nullptr)
            *origin = from;
        return result;
    }
    const auto ready = [&slot] { return slot->result != nullptr; };
    for (bool more = tClaimOne != nullptr && tHelpDepth < kMaxHelpDepth;;) {
        std::unique_lock<std::mutex> wait(slot->lock);
        if (ready())
            break;
        if (!more) {
            slot->ready.wait(wait, ready);
            break;
        }
        wait.unlock();
        const auto start = std::chrono::steady_clock::now();
        ++tHelpDepth;
        more = (*tClaimOne)();
        --tHelpDepth;
        if (helpedMs != nullptr)
            *helpedMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
    }
    shared_.fetch_add(1);
    if (origin != nullptr)
        *origin = CompileOrigin::Shared;
    std::lock_guard<std::mutex> guard(slot->lock);
    return slot->result;
}

CompileCounts CompileSharing::counts() const {
    return CompileCounts{requested_.load(), compiled_.load(), shared_.load(), cached_.load()};
}

std::shared_ptr<CompileSharing> batchCompilations(const CacheOptions& options, bool share,
                                                  CompileCache& cache, std::FILE* err) {
    cache.setWarningStream(err);
    const std::string folder = resolveCacheFolder(options);
    std::string warning;
    const char* sharedVariable = std::getenv("WBSHADERS_CACHE_SHARED");
    const bool shared =
        options.shared || (sharedVariable != nullptr && std::string_view(sharedVariable) == "1");
    if (!folder.empty() && !cache.open(folder, options.maxBytes, warning, shared))
        std::fprintf(err, "warning: %s; going on without it\n", warning.c_str());
    // Keyed on the compiler's bytes, not only on what it calls itself.
    return std::make_shared<CompileSharing>(zushaders::compilerIdentity(), share,
                                            cache.isOpen() ? &cache : nullptr);
}

std::string compileCountsLine(const CompileCounts& counts) {
    return fmt::format("compiled {} of {} ({} shared, {} from cache)", counts.compiled,
                       counts.requested, counts.shared, counts.cached);
}

}  // namespace wbshaders
