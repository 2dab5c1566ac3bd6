// Shader packs: the builder and writer of pack files, and the reader a host renderer uses to look
// compiled shaders up by the content hash of their container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/record.h"

namespace zushaders {

// The pack format version written; the reader also reads version 1 (index entries of 48 bytes,
// without the entry hash).
inline constexpr uint32_t kPackVersion = 2;
inline constexpr size_t kPackHeaderSize = 64;
inline constexpr size_t kPackIndexEntrySize = 56;
// Reader limits, which writers check before they write: entries of one pack, bytes of one
// compiled object (records: kRecordMaxSize).
inline constexpr uint32_t kPackMaxEntries = 1u << 20;
inline constexpr uint32_t kShaderObjectMaxSize = 64u << 20;

// One index entry of a pack file.
struct PackIndexEntry {
    uint64_t key = 0;  // content hash
    uint64_t ucodeHash = 0;
    uint64_t inputFingerprint = 0;
    uint64_t offset = 0;  // of the object, from the start of the file
    uint32_t objectSize = 0;
    uint32_t recordSize = 0;  // the record starts at offset + objectSize
    uint32_t stage = 0;       // 0 vertex, 1 pixel
    uint32_t reserved = 0;
    uint64_t entryHash = 0;  // XXH3-64 of the object and record bytes; 0 in version 1 packs
    bool operator==(const PackIndexEntry&) const = default;
};

// A compiled shader and its record, as loaded from a pack or a cache.
struct ShaderEntry {
    uint64_t key = 0;
    ShaderStage stage = ShaderStage::Vertex;
    std::vector<uint8_t> object;
    ShaderRecord record;
    bool operator==(const ShaderEntry&) const = default;
};

// Whether pack and cache readers take this entry back: the record's stage is the entry's, its
// content hash the key, the object at most kShaderObjectMaxSize bytes and the record within
// shaderRecordWithinLimits. False with the first reason in `error`.
bool shaderEntryWithinLimits(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
                             const ShaderRecord& record, std::string* error = nullptr);

// Builder of one pack file. Not thread-safe: callers that add from several threads hold their
// own lock around add, so the duplicate test and the append are one step.
class ShaderPack {
public:
    ShaderPack(CompileTarget target, uint64_t toolchainKey);

    // False, adding nothing, when an entry with this key is already present.
    bool add(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
             const ShaderRecord& record);
    size_t entryCount() const { return entries_.size(); }
    CompileTarget target() const { return target_; }
    uint64_t toolchainKey() const { return toolchainKey_; }
    // The format write produces: kPackVersion (the default), or 1, the first format, whose index
    // entries carry no entry hash, for hosts that read only that one. False for another value.
    bool setFormatVersion(uint32_t version);
    uint32_t formatVersion() const { return formatVersion_; }

    // Writes the pack (index sorted by key) through writeFileAtomically, creating missing
    // parent folders and first removing the temporaries that killed writers of the same path
    // left behind. A builder that its reader would refuse in part (more than kPackMaxEntries
    // entries, an entry beyond shaderEntryWithinLimits) writes nothing: "cannot write <path>:
    // <reason>". The builder is not changed and may be written again.
    bool write(const std::string& path, std::string* error = nullptr) const;

private:
    struct Entry {
        uint64_t key = 0;
        uint64_t ucodeHash = 0;
        uint64_t inputFingerprint = 0;
        ShaderStage stage = ShaderStage::Vertex;
        std::vector<uint8_t> object;
        std::vector<uint8_t> record;
        std::string refusal;  // why a reader would refuse the entry; empty when it would not
    };
    bool writeChecked(const std::string& path, std::string* error) const;
    CompileTarget target_ = CompileTarget::Dxil;
    uint64_t toolchainKey_ = 0;
    uint32_t formatVersion_ = kPackVersion;
    std::vector<Entry> entries_;  // in the order added
    std::unordered_set<uint64_t> keys_;
};

// Writes header, first and second as the complete new content of `path`, so that a reader sees
// the old file or the complete new one, also after a crash or a power loss: the bytes go to a
// fresh temporary in the target's folder ("<path>.<pid>.<16 random hex digits>.tmp", created
// exclusively, so a planted link is never followed), which is synced, renamed over the target,
// and the folder is synced. On failure the temporary is removed, the old file stays, and `error`
// holds "cannot create <temporary>: <reason>" or "cannot write <path>: <reason>" (or, when only
// the folder sync after the rename failed, "cannot sync the folder of <path>: <reason>");
// `error` is untouched on success.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header,
                         std::span<const uint8_t> first, std::span<const uint8_t> second,
                         std::string* error = nullptr);

// How an open pack compares with what a host expects of it; see PackReader::compare.
struct PackMatch {
    bool open = false;  // false: no pack is open, and nothing was compared
    bool abiVersionDiffers = false;
    bool preludeDiffers = false;
    bool toolchainKeyDiffers = false;
    // Only a pack that matches in all three was made for this host by this translator and
    // compiler build; any other is stale and its shaders must be rebuilt.
    bool matches() const {
        return open && !abiVersionDiffers && !preludeDiffers && !toolchainKeyDiffers;
    }
};

// Run-time reader of a pack file. The file stays open and the index in memory; any number of
// threads may load at once. find, contains, keys and load must not run while open or close
// replaces the index.
class PackReader {
public:
    PackReader();
    ~PackReader();
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    // Opens and checks the pack (version 1 or 2); on failure the reader is closed and error holds
    // "<path>: <reason>" (or "missing: <path>: <reason>" when it cannot be opened or is no
    // regular file). An expected key of 0 compares nothing; another key than the pack's sets
    // stale, and the pack still opens.
    bool open(const std::string& path, uint64_t expectedToolchainKey = 0,
              std::string* error = nullptr);
    void close();
    bool isOpen() const;

    std::optional<PackIndexEntry> find(uint64_t key) const;
    bool contains(uint64_t key) const;
    std::vector<uint64_t> keys() const;  // ascending
    // False, leaving out untouched, for a key not in the pack, a closed reader, a failed read,
    // or an entry that fails its checks: bytes outside the data region between the header and
    // the index, sizes beyond the reader limits, an entry hash that does not match (version 2),
    // a stage other than 0 or 1, or a record that does not read back or disagrees with the index
    // (stage, content hash, microcode hash, input fingerprint).
    bool load(uint64_t key, ShaderEntry& out) const;

    // Header values of the last successful open. The target is the header's number as it was
    // stored, which need not be one of the named targets.
    CompileTarget target() const { return target_; }
    uint32_t entryCount() const { return entryCount_; }
    uint64_t toolchainKey() const { return toolchainKey_; }
    uint32_t formatVersion() const { return formatVersion_; }
    uint32_t abiVersion() const { return abiVersion_; }
    uint64_t preludeFingerprint() const { return preludeFingerprint_; }
    bool stale() const { return stale_; }

    // The open pack's header against a host's ABI version, prelude fingerprint and toolchain
    // key, all in one call. A host built with this library passes kAbiVersion,
    // preludeFingerprint() and toolchainKey(compilerDescription()).
    PackMatch compare(uint32_t abiVersion, uint64_t preludeFingerprint,
                      uint64_t toolchainKey) const;

private:
    struct State;
    bool openChecked(const std::string& path, uint64_t expectedToolchainKey, std::string* error);
    std::unique_ptr<State> state_;
    CompileTarget target_ = CompileTarget::Dxil;
    uint32_t entryCount_ = 0;
    uint64_t toolchainKey_ = 0;
    uint32_t formatVersion_ = 0;
    uint32_t abiVersion_ = 0;
    uint64_t preludeFingerprint_ = 0;
    bool stale_ = false;
};

// The size a container's header declares (24 to 64 MiB, at most `length`), or 0.
uint64_t declaredContainerSize(const void* data, uint64_t length);

// The key of a container in packs and caches: XXH3-64 (seed 0) of its first
// declaredContainerSize bytes, or of all `length` bytes when that is 0.
uint64_t containerContentHash(const void* data, uint64_t length);

}  // namespace zushaders
