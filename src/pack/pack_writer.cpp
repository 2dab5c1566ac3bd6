// Pack builder, pack file writer and the replace-by-rename file writer.
#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "common/byte_io.h"
#include "common/no_throw.h"
#include "pack/pack_format.h"
#include "platform/platform.h"
#include "zushaders/abi.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

namespace zushaders {

using detail::ByteWriter;

namespace detail {

bool entryWithinLimits(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
                       const ShaderRecord& record, size_t recordBytes, std::string* error) {
    auto refuse = [&](std::string reason) {
        if (error != nullptr)
            *error = std::move(reason);
        return false;
    };
    if (stage != ShaderStage::Vertex && stage != ShaderStage::Pixel)
        return refuse("stage " + std::to_string(static_cast<uint32_t>(stage)) + " is unknown");
    if (record.stage != stage)
        return refuse("the record's stage differs from the entry's");
    if (record.contentHash != key)
        return refuse("the record's content hash differs from the key");
    if (object.size() > kShaderObjectMaxSize)
        return refuse("object of " + std::to_string(object.size()) + " bytes, more than " +
                      std::to_string(kShaderObjectMaxSize));
    return recordListsWithinLimits(record, error) && recordSizeWithinLimit(recordBytes, error);
}

}  // namespace detail

bool shaderEntryWithinLimits(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
                             const ShaderRecord& record, std::string* error) {
    return detail::withoutExceptions(error, "", [&] {
        return detail::entryWithinLimits(key, stage, object, record,
                                         serializeShaderRecord(record).size(), error);
    });
}

ShaderPack::ShaderPack(CompileTarget target, uint64_t toolchainKey)
    : target_(target), toolchainKey_(toolchainKey) {}

bool ShaderPack::setFormatVersion(uint32_t version) {
    if (version != 1 && version != kPackVersion)
        return false;
    formatVersion_ = version;
    return true;
}

bool ShaderPack::add(uint64_t key, ShaderStage stage, std::span<const uint8_t> object,
                     const ShaderRecord& record) {
    // A key set keeps the duplicate test constant-time for packs of many entries.
    if (!keys_.insert(key).second)
        return false;
    Entry entry;
    entry.key = key;
    entry.ucodeHash = record.ucodeHash;
    entry.inputFingerprint = record.inputFingerprint;
    entry.stage = stage;
    entry.object.assign(object.begin(), object.end());
    entry.record = serializeShaderRecord(record);
    // Checked now, while the record is at hand; write refuses the pack if this failed.
    detail::entryWithinLimits(key, stage, object, record, entry.record.size(), &entry.refusal);
    entries_.push_back(std::move(entry));
    return true;
}

bool ShaderPack::write(const std::string& path, std::string* error) const {
    return detail::withoutExceptions(error, "cannot write " + path + ": ",
                                     [&] { return writeChecked(path, error); });
}

bool ShaderPack::writeChecked(const std::string& path, std::string* error) const {
    auto refuse = [&](const std::string& reason) {
        if (error != nullptr)
            *error = "cannot write " + path + ": " + reason;
        return false;
    };
    // Whatever the reader would refuse is not written at all.
    if (entries_.size() > kPackMaxEntries)
        return refuse(std::to_string(entries_.size()) + " entries, more than " +
                      std::to_string(kPackMaxEntries));
    for (const Entry& entry : entries_)
        if (!entry.refusal.empty())
            return refuse(fmt::format("entry {:016X}: {}", entry.key, entry.refusal));

    std::vector<size_t> order(entries_.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries_[a].key < entries_[b].key; });

    size_t payloadSize = 0;
    for (const Entry& entry : entries_)
        payloadSize += entry.object.size() + entry.record.size();
    ByteWriter payload;
    payload.reserve(payloadSize);
    ByteWriter index;
    index.reserve(entries_.size() * detail::packIndexEntrySize(formatVersion_));

    uint64_t offset = kPackHeaderSize;
    for (size_t i : order) {
        const Entry& entry = entries_[i];
        const size_t start = payload.size();
        payload.bytes(entry.object.data(), entry.object.size());
        payload.bytes(entry.record.data(), entry.record.size());
        PackIndexEntry e;
        e.key = entry.key;
        e.ucodeHash = entry.ucodeHash;
        e.inputFingerprint = entry.inputFingerprint;
        e.offset = offset;
        e.objectSize = static_cast<uint32_t>(entry.object.size());
        e.recordSize = static_cast<uint32_t>(entry.record.size());
        e.stage = static_cast<uint32_t>(entry.stage);
        e.entryHash = detail::packEntryHash(payload.data() + start, payload.size() - start);
        detail::writePackIndexEntry(index, e, formatVersion_);
        offset += entry.object.size() + entry.record.size();
    }
    const std::vector<uint8_t> indexBytes = index.take();
    const uint64_t indexHash = XXH3_64bits(indexBytes.data(), indexBytes.size());

    // A folder that cannot be made is named with what stands in its way; for other reasons it
    // shows up as the failed open of the temporary file.
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(parent, failed);
        if (const std::string obstacle = platform::folderPathObstacle(parent.string());
            failed && !obstacle.empty()) {
            if (error != nullptr)
                *error = "cannot write " + path + ": " + obstacle;
            return false;
        }
    }
    // Writers of this pack that were killed left their temporaries; live ones keep theirs.
    platform::removeDeadWritersTemporaries(parent.empty() ? "." : parent.string(),
                                           std::filesystem::path(path).filename().string());

    detail::PackHeader fields;
    fields.version = formatVersion_;
    fields.target = static_cast<uint32_t>(target_);
    fields.entryCount = static_cast<uint32_t>(entries_.size());
    fields.toolchainKey = toolchainKey_;
    fields.preludeFingerprint = preludeFingerprint();
    fields.indexOffset = offset;
    fields.indexHash = indexHash;
    fields.abiVersion = kAbiVersion;
    ByteWriter header;
    detail::writePackHeader(header, fields);
    return writeFileAtomically(path, header.take(), payload.take(), indexBytes, error);
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> header,
                         std::span<const uint8_t> first, std::span<const uint8_t> second,
                         std::string* error) {
    const std::span<const uint8_t> parts[] = {header, first, second};
    return detail::withoutExceptions(error, "cannot write " + path + ": ", [&] {
        return platform::replaceFileAtomically(path, parts, error);
    });
}

}  // namespace zushaders
