// Shader cache: compiled shaders kept as one file per shader in a folder, so that a host that
// translates and compiles at run time need not repeat the work on its next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zushaders/pack.h"

namespace zushaders {

// Entry file: this header ("WBSE", version 2, target, stage, toolchain key, key, object size,
// record size, XXH3-64 of object and record), then the object, then the WBRL record.
inline constexpr size_t kCacheEntryHeaderSize = 48;

// The fixed header at the start of a cache entry file, as stored.
struct CacheEntryHeader {
    uint32_t version = 0;
    CompileTarget target = CompileTarget::Dxil;
    uint32_t stage = 0;  // 0 vertex, 1 pixel
    uint64_t toolchainKey = 0;
    uint64_t key = 0;
    uint32_t objectSize = 0;
    uint32_t recordSize = 0;
    uint64_t payloadHash = 0;  // XXH3-64 of the object and record bytes (version 2)
};

// Decodes the header from the first bytes of an entry file, for tools that look at entries
// without knowing their key or toolchain. False when fewer than kCacheEntryHeaderSize bytes are
// given or the magic is not "WBSE"; nothing else is checked.
bool readCacheEntryHeader(const void* data, size_t size, CacheEntryHeader& out);

// Entries are tied to one compile target and one toolchain key: an entry written for another
// target or by another translator or compiler build is never served. The object is not changed
// after open and takes no lock; any number of threads may load and store at once.
class ShaderCache {
public:
    // Creates the folder and its missing parents, and removes the temporaries that killed
    // writers left in it. False with "cannot create the cache folder <folder>: <reason>" when it
    // cannot be made, and "cannot use the cache folder <folder>: <reason>" when it is not a
    // folder or not to be trusted; the cache then keeps its previous state.
    //
    // Anyone who can put a file into the folder decides what a load serves, so by default the
    // folder must be this user's with no write permission for group or others (a new one is made
    // so), and load serves only entries of this user's that nobody else may write (store writes
    // them so). With sharedWithOtherUsers, folder and entries of any owner are trusted and the
    // folder may be group-writable; nothing that everybody may write is ever trusted.
    bool open(const std::string& folder, CompileTarget target, uint64_t toolchainKey,
              std::string* error = nullptr, bool sharedWithOtherUsers = false);
    bool isOpen() const { return !folder_.empty(); }

    // The entry file of a key: "<16 hex digits>.dxil.wbse" for DXIL, ".spv.wbse" otherwise.
    std::string entryPath(uint64_t key) const;

    // False, leaving out untouched, for a closed cache, an entry that is missing, not a regular
    // file, not to be trusted (see open) or short, of another version (version 1 entries included),
    // target, toolchain key or key, with sizes beyond the reader limits or the file, a payload hash
    // that does not match, a stage other than 0 or 1, or a record that does not read back or names
    // another stage or content hash.
    bool load(uint64_t key, ShaderEntry& out) const;

    // Writes the entry file atomically, replacing an older one of the same key. False for a
    // closed cache (no message), for an entry that load would refuse ("cannot write <path>:
    // <reason>", see shaderEntryWithinLimits) or with the writer's message.
    bool store(const ShaderEntry& entry, std::string* error = nullptr) const;

    const std::string& folder() const { return folder_; }
    CompileTarget target() const { return target_; }
    uint64_t toolchainKey() const { return toolchainKey_; }

private:
    std::string folder_;
    CompileTarget target_ = CompileTarget::Dxil;
    uint64_t toolchainKey_ = 0;
    bool shared_ = false;
};

}  // namespace zushaders
