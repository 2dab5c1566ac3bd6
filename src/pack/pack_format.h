// The byte layouts of the files the pack code writes and reads back: the pack header and index
// entries of both versions, and the cache entry header; and the checks a loaded entry must pass.
#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "common/byte_io.h"
#include "zushaders/cache.h"
#include "zushaders/pack.h"
#include "zushaders/record.h"

namespace zushaders::detail {

// The parts of shaderRecordWithinLimits, for writers that hold the serialized record already.
bool recordListsWithinLimits(const ShaderRecord& record, std::string* error);
bool recordSizeWithinLimit(size_t recordBytes, std::string* error);
// shaderEntryWithinLimits with the record's serialized size given.
bool entryWithinLimits(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
                       const ShaderRecord& record, size_t recordBytes, std::string* error);

inline constexpr char kPackMagic[4] = {'W', 'B', 'S', 'P'};

// The kPackHeaderSize bytes at the start of a pack: magic, then these fields in this order
// (little-endian), then 12 zero bytes.
struct PackHeader {
    uint32_t version = kPackVersion;
    uint32_t target = 0;
    uint32_t entryCount = 0;
    uint64_t toolchainKey = 0;
    uint64_t preludeFingerprint = 0;
    uint64_t indexOffset = 0;
    uint64_t indexHash = 0;  // XXH3-64 of the index bytes
    uint32_t abiVersion = 0;
    bool operator==(const PackHeader&) const = default;
};

inline void writePackHeader(ByteWriter& out, const PackHeader& h) {
    out.bytes(kPackMagic, sizeof kPackMagic);
    out.u32(h.version);
    out.u32(h.target);
    out.u32(h.entryCount);
    out.u64(h.toolchainKey);
    out.u64(h.preludeFingerprint);
    out.u64(h.indexOffset);
    out.u64(h.indexHash);
    out.u32(h.abiVersion);
    out.u32(0);
    out.u64(0);
}

// Whether the header's reserved bytes (52-63) are all zero, as every writer leaves them.
inline bool packHeaderReservedIsZero(const uint8_t (&p)[kPackHeaderSize]) {
    return loadLe32(p + 52) == 0 && loadLe64(p + 56) == 0;
}

// False when the magic is not "WBSP"; the fields are not checked.
inline bool readPackHeader(const uint8_t (&p)[kPackHeaderSize], PackHeader& h) {
    if (std::memcmp(p, kPackMagic, sizeof kPackMagic) != 0)
        return false;
    h.version = loadLe32(p + 4);
    h.target = loadLe32(p + 8);
    h.entryCount = loadLe32(p + 12);
    h.toolchainKey = loadLe64(p + 16);
    h.preludeFingerprint = loadLe64(p + 24);
    h.indexOffset = loadLe64(p + 32);
    h.indexHash = loadLe64(p + 40);
    h.abiVersion = loadLe32(p + 48);
    return true;
}
// Version 1 packs carry no entry hash.
inline constexpr size_t kPackIndexEntrySizeV1 = 48;

inline size_t packIndexEntrySize(uint32_t version) {
    return version == 1 ? kPackIndexEntrySizeV1 : kPackIndexEntrySize;
}

// XXH3-64 of an entry's object bytes followed by its record bytes, as they lie in the file.
inline uint64_t packEntryHash(const uint8_t* bytes, size_t size) {
    return XXH3_64bits(bytes, size);
}

inline void writePackIndexEntry(ByteWriter& out, const PackIndexEntry& e, uint32_t version) {
    out.u64(e.key);
    out.u64(e.ucodeHash);
    out.u64(e.inputFingerprint);
    out.u64(e.offset);
    out.u32(e.objectSize);
    out.u32(e.recordSize);
    out.u32(e.stage);
    out.u32(e.reserved);
    if (version != 1)
        out.u64(e.entryHash);
}

inline PackIndexEntry readPackIndexEntry(const uint8_t* p, uint32_t version) {
    PackIndexEntry e;
    e.key = loadLe64(p);
    e.ucodeHash = loadLe64(p + 8);
    e.inputFingerprint = loadLe64(p + 16);
    e.offset = loadLe64(p + 24);
    e.objectSize = loadLe32(p + 32);
    e.recordSize = loadLe32(p + 36);
    e.stage = loadLe32(p + 40);
    e.reserved = loadLe32(p + 44);
    e.entryHash = version == 1 ? 0 : loadLe64(p + 48);
    return e;
}

// Cache entry files: the CacheEntryHeader fields in declaration order, little-endian, after
// the magic. Version 1 entries carried no payload hash; they are misses and get rewritten.
inline constexpr char kCacheEntryMagic[4] = {'W', 'B', 'S', 'E'};
inline constexpr uint32_t kCacheEntryVersion = 2;

inline void writeCacheEntryHeader(const CacheEntryHeader& h, uint8_t (&p)[kCacheEntryHeaderSize]) {
    std::memcpy(p, kCacheEntryMagic, sizeof kCacheEntryMagic);
    storeLe32(p + 4, h.version);
    storeLe32(p + 8, static_cast<uint32_t>(h.target));
    storeLe32(p + 12, h.stage);
    storeLe64(p + 16, h.toolchainKey);
    storeLe64(p + 24, h.key);
    storeLe32(p + 32, h.objectSize);
    storeLe32(p + 36, h.recordSize);
    storeLe64(p + 40, h.payloadHash);
}

inline bool readCacheEntryHeaderBytes(const uint8_t* p, CacheEntryHeader& h) {
    if (std::memcmp(p, kCacheEntryMagic, sizeof kCacheEntryMagic) != 0)
        return false;
    h.version = loadLe32(p + 4);
    h.target = static_cast<CompileTarget>(loadLe32(p + 8));
    h.stage = loadLe32(p + 12);
    h.toolchainKey = loadLe64(p + 16);
    h.key = loadLe64(p + 24);
    h.objectSize = loadLe32(p + 32);
    h.recordSize = loadLe32(p + 36);
    h.payloadHash = loadLe64(p + 40);
    return true;
}

}  // namespace zushaders::detail
