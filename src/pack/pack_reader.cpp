// Pack reader: checks a pack on open, keeps its index in memory and loads entries on demand.
//
// Entries are read with positioned reads, so loads on many threads share no file position; the
// reader's lock is held shared by every lookup and exclusively only while open or close swaps
// the file and the index.
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "common/byte_io.h"
#include "common/no_throw.h"
#include "container/container_header.h"
#include "pack/pack_format.h"
#include "platform/platform.h"
#include "zushaders/abi.h"
#include "zushaders/pack.h"

namespace zushaders {

namespace {

constexpr uint64_t kLargestContainer = 64ull * 1024 * 1024;

const PackIndexEntry* lookUp(const std::vector<PackIndexEntry>& index, uint64_t key) {
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](const PackIndexEntry& e, uint64_t k) { return e.key < k; });
    return it != index.end() && it->key == key ? &*it : nullptr;
}

// Whether the entry's bytes may be read: inside the data region between the header and the
// index, and within the reader's limits, so no size from the file drives a large allocation.
bool entryReadable(const PackIndexEntry& e, uint64_t dataEnd) {
    const uint64_t length = uint64_t{e.objectSize} + e.recordSize;
    return e.objectSize <= kShaderObjectMaxSize && e.recordSize <= kRecordMaxSize &&
           e.offset >= kPackHeaderSize && e.offset <= dataEnd && length <= dataEnd - e.offset;
}

// Turns the entry's bytes into `out` when every check passes; `out` is untouched otherwise.
bool decodeEntry(const PackIndexEntry& e, uint32_t version, const std::vector<uint8_t>& bytes,
                 ShaderEntry& out) {
    if (version >= 2 && detail::packEntryHash(bytes.data(), bytes.size()) != e.entryHash)
        return false;
    if (e.stage > static_cast<uint32_t>(ShaderStage::Pixel))
        return false;
    ShaderEntry loaded;
    loaded.key = e.key;
    loaded.stage = static_cast<ShaderStage>(e.stage);
    if (!readShaderRecord(bytes.data() + e.objectSize, e.recordSize, loaded.record))
        return false;
    const ShaderRecord& r = loaded.record;
    if (r.stage != loaded.stage || r.contentHash != e.key || r.ucodeHash != e.ucodeHash ||
        r.inputFingerprint != e.inputFingerprint)
        return false;
    loaded.object.assign(bytes.begin(), bytes.begin() + e.objectSize);
    out = std::move(loaded);
    return true;
}

}  // namespace

struct PackReader::State {
    mutable std::shared_mutex lock;
    intptr_t file = -1;
    uint32_t version = 0;
    uint64_t dataEnd = 0;  // the index offset: entries lie between the header and it
    std::vector<PackIndexEntry> index;
};

PackReader::PackReader() : state_(std::make_unique<State>()) {}

PackReader::~PackReader() {
    close();
}

void PackReader::close() {
    std::unique_lock guard(state_->lock);
    platform::closeFile(state_->file);
    state_->file = -1;
    state_->version = 0;
    state_->dataEnd = 0;
    state_->index = {};
}

bool PackReader::isOpen() const {
    std::shared_lock guard(state_->lock);
    return state_->file >= 0;
}

bool PackReader::open(const std::string& path, uint64_t expectedToolchainKey, std::string* error) {
    close();
    return detail::withoutExceptions(
        error, path + ": ", [&] { return openChecked(path, expectedToolchainKey, error); });
}

bool PackReader::openChecked(const std::string& path, uint64_t expectedToolchainKey,
                             std::string* error) {
    std::string reason;
    platform::OpenedFile opened(platform::openFileForReading(path, &reason));
    const intptr_t file = opened.get();
    if (file < 0) {
        if (error != nullptr)
            *error = "missing: " + path + ": " + reason;
        return false;
    }
    auto fail = [&](const std::string& message) {
        if (error != nullptr)
            *error = path + ": " + message;
        return false;
    };

    uint8_t header[kPackHeaderSize];
    if (platform::readFileAt(file, 0, header, sizeof header) != static_cast<int64_t>(sizeof header))
        return fail("header too short");
    detail::PackHeader fields;
    if (!detail::readPackHeader(header, fields) || fields.version < 1 ||
        fields.version > kPackVersion)
        return fail("not a pack of this version");
    if (fields.abiVersion != kAbiVersion)
        return fail("different ABI version " + std::to_string(fields.abiVersion));
    // Reserved fields are for later versions; a pack that uses them is not one this reader knows.
    if (!detail::packHeaderReservedIsZero(header))
        return fail("reserved header bytes are not zero");
    const uint32_t version = fields.version;
    const uint32_t count = fields.entryCount;
    const uint64_t indexOffset = fields.indexOffset;

    // The index must lie inside the file, after the header, before any room is made for it, so
    // a hostile entry count cannot drive the allocation; the entry limit bounds it in a sparse
    // file as large as it claims.
    const int64_t size = platform::fileSize(file);
    const size_t entrySize = detail::packIndexEntrySize(version);
    const uint64_t indexBytes = uint64_t{count} * entrySize;
    if (size < 0 || indexOffset < kPackHeaderSize || indexOffset > static_cast<uint64_t>(size) ||
        indexBytes > static_cast<uint64_t>(size) - indexOffset)
        return fail("index not readable");
    if (count > kPackMaxEntries)
        return fail(std::to_string(count) + " entries, more than " +
                    std::to_string(kPackMaxEntries));
    std::vector<uint8_t> raw(indexBytes);
    if (count != 0 && platform::readFileAt(file, indexOffset, raw.data(), raw.size()) !=
                          static_cast<int64_t>(raw.size()))
        return fail("index not readable");
    if (XXH3_64bits(raw.data(), raw.size()) != fields.indexHash)
        return fail("index corrupt");
    std::vector<PackIndexEntry> index(count);
    for (uint32_t i = 0; i < count; ++i)
        index[i] = detail::readPackIndexEntry(raw.data() + uint64_t{i} * entrySize, version);
    for (uint32_t i = 1; i < count; ++i) {
        if (index[i - 1].key >= index[i].key)
            return fail("index not sorted");
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (index[i].reserved != 0)
            return fail("index entry " + std::to_string(i) + " has a nonzero reserved field");
    }

    std::unique_lock guard(state_->lock);
    platform::closeFile(state_->file);
    state_->file = opened.release();
    state_->version = version;
    state_->dataEnd = indexOffset;
    state_->index = std::move(index);
    target_ = static_cast<CompileTarget>(fields.target);
    entryCount_ = count;
    toolchainKey_ = fields.toolchainKey;
    formatVersion_ = version;
    abiVersion_ = fields.abiVersion;
    preludeFingerprint_ = fields.preludeFingerprint;
    stale_ = expectedToolchainKey != 0 && expectedToolchainKey != fields.toolchainKey;
    return true;
}

PackMatch PackReader::compare(uint32_t abiVersion, uint64_t preludeFingerprint,
                              uint64_t toolchainKey) const {
    PackMatch match;
    if (!isOpen())
        return match;
    match.open = true;
    match.abiVersionDiffers = abiVersion != abiVersion_;
    match.preludeDiffers = preludeFingerprint != preludeFingerprint_;
    match.toolchainKeyDiffers = toolchainKey != toolchainKey_;
    return match;
}

std::optional<PackIndexEntry> PackReader::find(uint64_t key) const {
    std::shared_lock guard(state_->lock);
    const PackIndexEntry* entry = lookUp(state_->index, key);
    return entry != nullptr ? std::optional<PackIndexEntry>(*entry) : std::nullopt;
}

bool PackReader::contains(uint64_t key) const {
    return find(key).has_value();
}

std::vector<uint64_t> PackReader::keys() const {
    std::shared_lock guard(state_->lock);
    std::vector<uint64_t> keys;
    keys.reserve(state_->index.size());
    for (const PackIndexEntry& entry : state_->index)
        keys.push_back(entry.key);
    return keys;
}

bool PackReader::load(uint64_t key, ShaderEntry& out) const {
    return detail::withoutExceptions(nullptr, "", [&] {
        std::vector<uint8_t> bytes;
        PackIndexEntry entry;
        uint32_t version = 0;
        {
            std::shared_lock guard(state_->lock);
            const PackIndexEntry* found = lookUp(state_->index, key);
            if (found == nullptr || state_->file < 0 || !entryReadable(*found, state_->dataEnd))
                return false;
            entry = *found;
            version = state_->version;
            bytes.resize(uint64_t{entry.objectSize} + entry.recordSize);
            if (platform::readFileAt(state_->file, entry.offset, bytes.data(), bytes.size()) !=
                static_cast<int64_t>(bytes.size()))
                return false;
        }
        return decodeEntry(entry, version, bytes, out);
    });
}

uint64_t declaredContainerSize(const void* data, uint64_t length) {
    if (data == nullptr || length < container::kHeaderSize)
        return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    // A stage byte other than 0 or 1 keys the container by all its bytes, as packs always have.
    if (!container::hasContainerMagic(p) || p[container::kStageByte] > 1)
        return 0;
    const uint64_t declared = uint64_t{container::headerField(p, container::kVirtualSizeField)} +
                              container::headerField(p, container::kPhysicalSizeField);
    return declared >= container::kHeaderSize && declared <= kLargestContainer && declared <= length
               ? declared
               : 0;
}

uint64_t containerContentHash(const void* data, uint64_t length) {
    if (data == nullptr)
        return XXH3_64bits(nullptr, 0);
    const uint64_t declared = declaredContainerSize(data, length);
    return XXH3_64bits(data, declared != 0 ? declared : length);
}

}  // namespace zushaders
