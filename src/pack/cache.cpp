// Shader cache folder: one ".wbse" entry file per shader, written by rename so that a reader sees
// either the previous entry or the complete new one, and checked on load so that a damaged one
// is a miss.
#include "zushaders/cache.h"

#include <xxhash.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "common/byte_io.h"
#include "common/no_throw.h"
#include "pack/cache_trust.h"
#include "pack/pack_format.h"
#include "platform/platform.h"

namespace zushaders {

namespace {

// XXH3-64 of the object bytes followed by the record bytes, as one run of bytes.
uint64_t payloadHash(std::span<const uint8_t> object, std::span<const uint8_t> record) {
    std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                          &XXH3_freeState);
    if (!state)
        throw std::bad_alloc();
    XXH3_64bits_reset(state.get());
    XXH3_64bits_update(state.get(), object.data(), object.size());
    XXH3_64bits_update(state.get(), record.data(), record.size());
    return XXH3_64bits_digest(state.get());
}

}  // namespace

bool ShaderCache::open(const std::string& folder, CompileTarget target, uint64_t toolchainKey,
                       std::string* error, bool sharedWithOtherUsers) {
    const detail::TrustProblem problem =
        folder.empty() ? detail::TrustProblem{"", false, true}
                       : detail::prepareCacheFolder(folder, sharedWithOtherUsers);
    if (!problem.text.empty() || problem.notMade) {
        // The system's reason, when it gave one: "Not a directory", "Permission denied".
        if (error != nullptr)
            *error = (problem.notMade ? "cannot create the cache folder " + folder
                                      : "cannot use the cache folder " + folder) +
                     (problem.text.empty() ? std::string() : ": " + problem.text);
        return false;
    }
    // Hosts killed while storing left their temporaries; those of live writers stay.
    platform::removeDeadWritersTemporaries(folder, ".wbse");
    folder_ = folder;
    target_ = target;
    toolchainKey_ = toolchainKey;
    shared_ = sharedWithOtherUsers;
    return true;
}

std::string ShaderCache::entryPath(uint64_t key) const {
    char name[64];
    std::snprintf(name, sizeof(name), "%016" PRIX64 ".%s.wbse", key,
                  target_ == CompileTarget::Dxil ? "dxil" : "spv");
    return (std::filesystem::path(folder_) / name).string();
}

bool ShaderCache::store(const ShaderEntry& entry, std::string* error) const {
    if (!isOpen())
        return false;
    const std::string path = entryPath(entry.key);
    return detail::withoutExceptions(error, "cannot write " + path + ": ", [&] {
        const std::vector<uint8_t> record = serializeShaderRecord(entry.record);
        // What load would refuse is not written.
        std::string reason;
        if (!detail::entryWithinLimits(entry.key, entry.stage, entry.object, entry.record,
                                       record.size(), &reason)) {
            if (error != nullptr)
                *error = "cannot write " + path + ": " + reason;
            return false;
        }
        CacheEntryHeader fields;
        fields.version = detail::kCacheEntryVersion;
        fields.target = target_;
        fields.stage = static_cast<uint32_t>(entry.stage);
        fields.toolchainKey = toolchainKey_;
        fields.key = entry.key;
        fields.objectSize = static_cast<uint32_t>(entry.object.size());
        fields.recordSize = static_cast<uint32_t>(record.size());
        fields.payloadHash = payloadHash(entry.object, record);
        uint8_t header[kCacheEntryHeaderSize];
        detail::writeCacheEntryHeader(fields, header);
        // Nobody but this user may change an entry in place, whatever the umask says.
        const std::span<const uint8_t> parts[] = {header, entry.object, record};
        return platform::replaceFileAtomically(path, parts, error, true);
    });
}

bool readCacheEntryHeader(const void* data, size_t size, CacheEntryHeader& out) {
    const auto* p = static_cast<const uint8_t*>(data);
    return p != nullptr && size >= kCacheEntryHeaderSize &&
           detail::readCacheEntryHeaderBytes(p, out);
}

bool ShaderCache::load(uint64_t key, ShaderEntry& out) const {
    if (!isOpen())
        return false;
    return detail::withoutExceptions(nullptr, "", [&] {
        // Only a regular file is read: a named pipe or a device never blocks the load.
        platform::OpenedFile file(platform::openFileForReading(entryPath(key)));
        // Checked on the open file, so nothing can be swapped in between.
        platform::FileTrust trust;
        if (file.get() < 0 || !platform::fileTrustOf(file.get(), trust) ||
            !detail::cacheEntryProblem(trust, shared_).text.empty())
            return false;
        uint8_t header[kCacheEntryHeaderSize];
        CacheEntryHeader fields;
        if (platform::readFileAt(file.get(), 0, header, sizeof header) !=
                static_cast<int64_t>(sizeof header) ||
            !readCacheEntryHeader(header, sizeof header, fields) ||
            fields.version != detail::kCacheEntryVersion || fields.target != target_ ||
            fields.toolchainKey != toolchainKey_ || fields.key != key ||
            fields.stage > static_cast<uint32_t>(ShaderStage::Pixel))
            return false;
        // Sizes are checked against the limits and the real file before room is made for them.
        const int64_t fileSize = platform::fileSize(file.get());
        const uint64_t bodySize = uint64_t{fields.objectSize} + fields.recordSize;
        if (fields.objectSize > kShaderObjectMaxSize || fields.recordSize > kRecordMaxSize ||
            fileSize < static_cast<int64_t>(kCacheEntryHeaderSize) ||
            bodySize > static_cast<uint64_t>(fileSize) - kCacheEntryHeaderSize)
            return false;
        std::vector<uint8_t> body(bodySize);
        if (platform::readFileAt(file.get(), kCacheEntryHeaderSize, body.data(), body.size()) !=
                static_cast<int64_t>(body.size()) ||
            XXH3_64bits(body.data(), body.size()) != fields.payloadHash)
            return false;
        ShaderEntry loaded;
        loaded.key = key;
        loaded.stage = static_cast<ShaderStage>(fields.stage);
        if (!readShaderRecord(body.data() + fields.objectSize, fields.recordSize, loaded.record) ||
            loaded.record.stage != loaded.stage || loaded.record.contentHash != key)
            return false;
        loaded.object.assign(body.begin(), body.begin() + fields.objectSize);
        out = std::move(loaded);
        return true;
    });
}

}  // namespace zushaders
