// Compiled objects kept between batches: one entry file per distinct compilation, keyed on
// everything that decides the compiler's output, so that an unchanged shader is never compiled
// twice, across runs and across processes that share the folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "zushaders/compiler.h"

namespace wbshaders {

// XXH3-128 of the compiler identity (zushaders::compilerIdentity()), the target, the stage, the
// exact argument list and the HLSL bytes, each length-prefixed so that no two inputs share one byte
// string.
struct CompileKey {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const CompileKey&) const = default;
    std::string hex() const;  // 32 lower-case digits, high half first
};

struct CompileKeyHash {
    size_t operator()(const CompileKey& key) const { return static_cast<size_t>(key.low); }
};

CompileKey compileKeyOf(const std::string& compilerIdentity, zushaders::CompileTarget target,
                        zushaders::ShaderStage stage, const std::string& hlsl);

// One compilation's outcome as the batches use it: the compiler's result and the DXIL signed
// flag. SPIR-V validation is not part of the batches; the entry format keeps a field for it.
struct CompiledShader {
    zushaders::CompileResult result;
    bool isSigned = false;
};

// What was compiled: kept in the entry so that an audit can check the key against it and compile
// it again.
struct CompileSource {
    zushaders::CompileTarget target = zushaders::CompileTarget::Dxil;
    zushaders::ShaderStage stage = zushaders::ShaderStage::Vertex;
    std::string hlsl;
    std::string compiler;  // the compiler identity the key was made with
};

inline constexpr uint64_t kDefaultCacheMaxBytes = uint64_t{4} << 30;
inline constexpr const char* kCompileCacheEntryExtension = ".wbcc";

// Entry file "<key hex>.wbcc", little-endian:
//   0 "WBCC", 4 u32 version 2, 8 u64 key low, 16 u64 key high, 24 u32 flags (bit 0 ok, bit 1
//   signed), 28 u32 SPIR-V validation (0 not validated), 32 u32 object size, 36 u32 messages
//   size, 40 u64 XXH3-64 of bytes 0-39 and of everything from byte 48 on, 48 u32 target, 52 u32
//   stage, 56 u32 source size, 60 u32 compiler description size, 64 the object, then the
//   messages, the HLSL source and the compiler description.
// Version 1 entries (without the source) are misses and get rewritten.
// An entry is served only when all of it checks out; anything else is a miss, and the compiled
// result then replaces it.
//
// Anyone who can put a file into the folder decides what a hit serves, so a private cache (the
// default) is used only when this user owns the folder and neither its group nor others may
// write to it, and serves only regular entries this user owns that nobody else may write. A
// shared cache (opened with `shared`) serves entries of any owner, but still refuses a folder or
// an entry that everybody may write.
class CompileCache {
public:
    // Creates the folder (a new one without write permission for group and others, unless
    // shared). False with a warning text naming the folder and what is wrong with it when it
    // cannot be created or is not to be trusted; the cache is then off.
    bool open(const std::filesystem::path& folder, uint64_t maxBytes, std::string& warning,
              bool shared = false);
    bool isOpen() const { return !folder_.empty(); }
    const std::filesystem::path& folder() const { return folder_; }

    std::filesystem::path entryPath(const CompileKey& key) const;

    // A hit marks the entry as used now, for the pruning order. With expected, an entry is served
    // only when it holds that very target, stage, text and compiler description: one that does
    // not was not stored by a compilation of them.
    bool load(const CompileKey& key, CompiledShader& out,
              const CompileSource* expected = nullptr) const;

    // Writes the entry atomically, when it is a completed compilation's (anything else is not a
    // function of the key). Something other than a file at the entry's name costs that entry
    // alone; any other failure is reported once on warnings and turns storing off for the
    // batch, which goes on without it.
    void store(const CompileKey& key, const CompiledShader& shader,
               const CompileSource& source = {});

    // After a batch that stored entries: removes the least recently used entries until the
    // folder's entries take at most the maximum size, and the temporaries of dead writers.
    void prune() const;

    // Where the one warning about a failed store goes; set before the workers start.
    void setWarningStream(std::FILE* warnings) { warnings_ = warnings; }

private:
    std::filesystem::path folder_;
    uint64_t maxBytes_ = kDefaultCacheMaxBytes;
    std::FILE* warnings_ = stderr;
    bool shared_ = false;
    std::atomic<bool> storing_{true};
    std::atomic<bool> grown_{false};
    mutable std::atomic<bool> foreignEntryTold_{false};
};

// The entry's bytes for a key, a compiled shader and its source; parseCacheEntry is its checked
// reader, which gives the source too when asked.
std::vector<uint8_t> serializeCacheEntry(const CompileKey& key, const CompiledShader& shader,
                                         const CompileSource& source = {});
bool parseCacheEntry(const uint8_t* data, size_t size, const CompileKey& key, CompiledShader& out,
                     CompileSource* source = nullptr);
// The key an entry's header names, or false when the bytes do not begin like an entry.
bool cacheEntryKey(const uint8_t* data, size_t size, CompileKey& key);
// The key a file name "<32 hex digits>.wbcc" stands for.
bool compileKeyOfFileName(const std::string& name, CompileKey& key);

}  // namespace wbshaders
