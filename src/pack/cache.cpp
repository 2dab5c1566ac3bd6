// Shader cache folder: one ".wbse" entry file per shader, written by rename so that a reader sees
// either the previous entry or the complete new one.
#include "zushaders/cache.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace zushaders {

namespace {

constexpr uint32_t kEntryVersion = 1;

void putU32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void putU64(uint8_t* out, uint64_t value) {
    putU32(out, static_cast<uint32_t>(value));
    putU32(out + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t getU32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

uint64_t getU64(const uint8_t* in) {
    return static_cast<uint64_t>(getU32(in)) | static_cast<uint64_t>(getU32(in + 4)) << 32;
}

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Bytes from the current position to the end of the file, or -1 when the file cannot tell.
int64_t bytesLeft(std::FILE* file) {
    const off_t here = ftello(file);
    if (here < 0 || fseeko(file, 0, SEEK_END) != 0)
        return -1;
    const off_t end = ftello(file);
    if (end < here || fseeko(file, here, SEEK_SET) != 0)
        return -1;
    return static_cast<int64_t>(end - here);
}

}  // namespace

bool ShaderCache::open(const std::string& folder, uint32_t target, uint64_t toolchainKey,
                       std::string* error) {
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::create_directories(folder, ignored);
    if (folder.empty() || !std::filesystem::is_directory(folder, ignored)) {
        if (error != nullptr)
            *error = "cannot create the cache folder " + folder;
        return false;
    }
    folder_ = folder;
    target_ = target;
    toolchainKey_ = toolchainKey;
    return true;
}

std::string ShaderCache::entryPath(uint64_t key) const {
    char name[64];
    std::snprintf(name, sizeof(name), "%016" PRIX64 ".%s.wbse", key, target_ == 0 ? "dxil" : "spv");
    return (std::filesystem::path(folder_) / name).string();
}

bool ShaderCache::store(const ShaderEntry& entry, std::string* error) const {
    if (!isOpen())
        return false;
    const std::string path = entryPath(entry.key);
    const std::vector<uint8_t> record = serializeShaderRecord(entry.record);
    // The header holds both sizes as 32-bit numbers; a larger part could not be read back.
    constexpr uint64_t kMaxPart = std::numeric_limits<uint32_t>::max();
    if (entry.object.size() > kMaxPart || record.size() > kMaxPart) {
        if (error != nullptr)
            *error = "cannot write " + path;
        return false;
    }
    uint8_t header[kCacheEntryHeaderSize];
    std::memcpy(header, "WBSE", 4);
    putU32(header + 4, kEntryVersion);
    putU32(header + 8, target_);
    putU32(header + 12, static_cast<uint32_t>(entry.stage));
    putU64(header + 16, toolchainKey_);
    putU64(header + 24, entry.key);
    putU32(header + 32, static_cast<uint32_t>(entry.object.size()));
    putU32(header + 36, static_cast<uint32_t>(record.size()));
    return writeFileAtomically(path, header, entry.object, record, error);
}

bool ShaderCache::load(uint64_t key, ShaderEntry& out) const {
    if (!isOpen())
        return false;
    FileHandle file(std::fopen(entryPath(key).c_str(), "rb"), &std::fclose);
    if (!file)
        return false;
    uint8_t header[kCacheEntryHeaderSize];
    if (std::fread(header, 1, sizeof(header), file.get()) != sizeof(header))
        return false;
    if (std::memcmp(header, "WBSE", 4) != 0 || getU32(header + 4) != kEntryVersion ||
        getU32(header + 8) != target_ || getU64(header + 16) != toolchainKey_ ||
        getU64(header + 24) != key)
        return false;
    const uint32_t objectSize = getU32(header + 32);
    const uint32_t recordSize = getU32(header + 36);
    const uint64_t wanted = static_cast<uint64_t>(objectSize) + recordSize;
    // The sizes come from the file: never allocate for more bytes than it actually holds.
    const int64_t available = bytesLeft(file.get());
    if (available < 0 || static_cast<uint64_t>(available) < wanted)
        return false;
    std::vector<uint8_t> body(static_cast<size_t>(wanted));
    if (wanted != 0 && std::fread(body.data(), 1, body.size(), file.get()) != body.size())
        return false;
    file.reset();
    out.key = key;
    out.stage = static_cast<ShaderStage>(header[12]);
    out.object.assign(body.begin(), body.begin() + objectSize);
    return readShaderRecord(body.data() + objectSize, recordSize, out.record);
}

}  // namespace zushaders
