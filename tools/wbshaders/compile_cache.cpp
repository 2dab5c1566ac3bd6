#include "compile_cache.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include "common/byte_io.h"
#include "file_io.h"
#include "pack/cache_trust.h"
#include "platform/platform.h"
#include "zushaders/pack.h"

namespace wbshaders {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kEntryVersion = 2;
constexpr size_t kEntryHeaderSize = 64;
constexpr size_t kHashedHeaderSize = 40;  // then the hash; the hash also covers what follows it
constexpr size_t kAfterHash = 48;
constexpr uint32_t kFlagOk = 1;
constexpr uint32_t kFlagSigned = 2;
constexpr const char* kEntryExtension = kCompileCacheEntryExtension;
// Four header-described parts (object, messages, source, compiler) of at most 4 GiB each.
constexpr uint64_t kMaxEntryFileSize = kEntryHeaderSize + 4 * uint64_t{0xFFFFFFFF};

void hashU32(XXH3_state_t* state, uint32_t value) {
    uint8_t bytes[4];
    zushaders::detail::storeLe32(bytes, value);
    XXH3_128bits_update(state, bytes, sizeof(bytes));
}

void hashText(XXH3_state_t* state, const std::string& text) {
    uint8_t size[8];
    zushaders::detail::storeLe64(size, text.size());
    XXH3_128bits_update(state, size, sizeof(size));
    XXH3_128bits_update(state, text.data(), text.size());
}

// Over the whole entry but the hash itself.
uint64_t entryHash(const uint8_t* entry, size_t size) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    XXH3_64bits_update(state, entry, kHashedHeaderSize);
    XXH3_64bits_update(state, entry + kAfterHash, size - kAfterHash);
    const uint64_t hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return hash;
}

// The one place entries reach the disk, so the atomic writer can be exchanged alone. Nobody but
// the writer may change an entry in place, whatever the umask says.
bool writeEntryFile(const fs::path& path, const std::vector<uint8_t>& bytes, std::string& error) {
    const std::span<const uint8_t> parts[] = {bytes};
    return zushaders::platform::replaceFileAtomically(path.string(), parts, &error, true);
}

// The reason, with the way out where sharing on purpose would allow it.
std::string withSharingHint(const zushaders::detail::TrustProblem& problem) {
    return problem.sharingAllows
               ? problem.text + "; set WBSHADERS_CACHE_SHARED=1 to share a cache on purpose"
               : problem.text;
}

}  // namespace

std::string CompileKey::hex() const {
    return fmt::format("{:016x}{:016x}", high, low);
}

CompileKey compileKeyOf(const std::string& compilerIdentity, zushaders::CompileTarget target,
                        zushaders::ShaderStage stage, const std::string& hlsl) {
    XXH3_state_t* state = XXH3_createState();
    XXH3_128bits_reset(state);
    hashText(state, compilerIdentity);
    hashU32(state, static_cast<uint32_t>(target));
    hashU32(state, static_cast<uint32_t>(stage));
    const std::vector<std::string> arguments = zushaders::compileArguments(stage, target);
    hashU32(state, static_cast<uint32_t>(arguments.size()));
    for (const std::string& argument : arguments)
        hashText(state, argument);
    hashText(state, hlsl);
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return CompileKey{hash.low64, hash.high64};
}

std::vector<uint8_t> serializeCacheEntry(const CompileKey& key, const CompiledShader& shader,
                                         const CompileSource& source) {
    const zushaders::CompileResult& result = shader.result;
    std::vector<uint8_t> bytes(kEntryHeaderSize + result.object.size() + result.messages.size() +
                               source.hlsl.size() + source.compiler.size());
    uint8_t* header = bytes.data();
    std::memcpy(header, "WBCC", 4);
    zushaders::detail::storeLe32(header + 4, kEntryVersion);
    zushaders::detail::storeLe64(header + 8, key.low);
    zushaders::detail::storeLe64(header + 16, key.high);
    zushaders::detail::storeLe32(header + 24,
                                 (result.ok ? kFlagOk : 0) | (shader.isSigned ? kFlagSigned : 0));
    zushaders::detail::storeLe32(header + 28, 0);
    zushaders::detail::storeLe32(header + 32, static_cast<uint32_t>(result.object.size()));
    zushaders::detail::storeLe32(header + 36, static_cast<uint32_t>(result.messages.size()));
    zushaders::detail::storeLe32(header + 48, static_cast<uint32_t>(source.target));
    zushaders::detail::storeLe32(header + 52, static_cast<uint32_t>(source.stage));
    zushaders::detail::storeLe32(header + 56, static_cast<uint32_t>(source.hlsl.size()));
    zushaders::detail::storeLe32(header + 60, static_cast<uint32_t>(source.compiler.size()));
    uint8_t* at = header + kEntryHeaderSize;
    at = std::copy(result.object.begin(), result.object.end(), at);
    at = std::copy(result.messages.begin(), result.messages.end(), at);
    at = std::copy(source.hlsl.begin(), source.hlsl.end(), at);
    std::copy(source.compiler.begin(), source.compiler.end(), at);
    zushaders::detail::storeLe64(bytes.data() + kHashedHeaderSize,
                                 entryHash(bytes.data(), bytes.size()));
    return bytes;
}

bool cacheEntryKey(const uint8_t* data, size_t size, CompileKey& key) {
    if (data == nullptr || size < kEntryHeaderSize || std::memcmp(data, "WBCC", 4) != 0)
        return false;
    key = CompileKey{zushaders::detail::loadLe64(data + 8), zushaders::detail::loadLe64(data + 16)};
    return true;
}

bool compileKeyOfFileName(const std::string& name, CompileKey& key) {
    const std::string extension = kEntryExtension;
    if (name.size() != 32 + extension.size() || name.compare(32, extension.size(), extension) != 0)
        return false;
    uint64_t halves[2] = {0, 0};
    for (size_t i = 0; i < 32; ++i) {
        const char c = name[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            return false;
        halves[i / 16] = halves[i / 16] << 4 | static_cast<uint64_t>(digit);
    }
    key = CompileKey{halves[1], halves[0]};
    return true;
}

bool parseCacheEntry(const uint8_t* data, size_t size, const CompileKey& key, CompiledShader& out,
                     CompileSource* source) {
    if (data == nullptr || size < kEntryHeaderSize || std::memcmp(data, "WBCC", 4) != 0 ||
        zushaders::detail::loadLe32(data + 4) != kEntryVersion ||
        zushaders::detail::loadLe64(data + 8) != key.low ||
        zushaders::detail::loadLe64(data + 16) != key.high)
        return false;
    const uint32_t flags = zushaders::detail::loadLe32(data + 24);
    const uint64_t objectSize = zushaders::detail::loadLe32(data + 32);
    const uint64_t messagesSize = zushaders::detail::loadLe32(data + 36);
    const uint32_t target = zushaders::detail::loadLe32(data + 48);
    const uint32_t stage = zushaders::detail::loadLe32(data + 52);
    const uint64_t sourceSize = zushaders::detail::loadLe32(data + 56);
    const uint64_t compilerSize = zushaders::detail::loadLe32(data + 60);
    // The word after the flags is reserved and written as 0; an entry with anything else there
    // is of another format.
    if ((flags & ~(kFlagOk | kFlagSigned)) != 0 || zushaders::detail::loadLe32(data + 28) != 0 ||
        target > 1 || stage > 1 ||
        size - kEntryHeaderSize != objectSize + messagesSize + sourceSize + compilerSize)
        return false;
    if (zushaders::detail::loadLe64(data + kHashedHeaderSize) != entryHash(data, size))
        return false;
    const bool ok = (flags & kFlagOk) != 0;
    // A success always has an object, as compileHlsl gives it.
    if (ok && objectSize == 0)
        return false;
    const uint8_t* object = data + kEntryHeaderSize;
    out.result.ok = ok;
    out.result.completed = true;  // only completed compilations are stored
    out.result.object.assign(object, object + objectSize);
    out.result.messages.assign(reinterpret_cast<const char*>(object + objectSize), messagesSize);
    out.isSigned = (flags & kFlagSigned) != 0;
    if (source != nullptr) {
        source->target = static_cast<zushaders::CompileTarget>(target);
        source->stage = static_cast<zushaders::ShaderStage>(stage);
        const char* text = reinterpret_cast<const char*>(object + objectSize + messagesSize);
        source->hlsl.assign(text, sourceSize);
        source->compiler.assign(text + sourceSize, compilerSize);
    }
    return true;
}

bool CompileCache::open(const fs::path& folder, uint64_t maxBytes, std::string& warning,
                        bool shared) {
    const zushaders::detail::TrustProblem problem =
        zushaders::detail::prepareCacheFolder(folder.string(), shared);
    if (!problem.text.empty()) {
        warning =
            "cannot use the compile cache " + folder.string() + ": " + withSharingHint(problem);
        return false;
    }
    folder_ = folder;
    maxBytes_ = maxBytes;
    shared_ = shared;
    return true;
}

fs::path CompileCache::entryPath(const CompileKey& key) const {
    return folder_ / (key.hex() + kEntryExtension);
}

bool CompileCache::load(const CompileKey& key, CompiledShader& out,
                        const CompileSource* expected) const {
    namespace platform = zushaders::platform;
    if (!isOpen())
        return false;
    const fs::path path = entryPath(key);
    // The checks are made on the file as it is open, so nothing can be swapped in between.
    const platform::OpenedFile file(platform::openFileForReading(path.string()));
    platform::FileTrust trust;
    if (file.get() < 0 || !platform::fileTrustOf(file.get(), trust))
        return false;
    if (const auto problem = zushaders::detail::cacheEntryProblem(trust, shared_);
        !problem.text.empty()) {
        if (!foreignEntryTold_.exchange(true))
            std::fprintf(warnings_, "warning: compile cache: not serving %s: %s\n",
                         path.string().c_str(), problem.text.c_str());
        return false;
    }
    const int64_t size = platform::fileSize(file.get());
    if (size < static_cast<int64_t>(kEntryHeaderSize) ||
        static_cast<uint64_t>(size) > kMaxEntryFileSize)
        return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (platform::readFileAt(file.get(), 0, bytes.data(), bytes.size()) != size)
        return false;
    CompiledShader shader;
    CompileSource source;
    if (!parseCacheEntry(bytes.data(), bytes.size(), key, shader, &source))
        return false;
    if (expected != nullptr &&
        (source.target != expected->target || source.stage != expected->stage ||
         source.hlsl != expected->hlsl || source.compiler != expected->compiler))
        return false;
    out = std::move(shader);
    std::error_code ignored;
    fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
    return true;
}

void CompileCache::store(const CompileKey& key, const CompiledShader& shader,
                         const CompileSource& source) {
    if (!isOpen() || !storing_.load() || !shader.result.completed)
        return;
    constexpr uint64_t kMaxPart = std::numeric_limits<uint32_t>::max();
    if (shader.result.object.size() > kMaxPart || shader.result.messages.size() > kMaxPart ||
        source.hlsl.size() > kMaxPart || source.compiler.size() > kMaxPart)
        return;  // cannot be described by the header; compiled again next time
    std::string error;
    const fs::path path = entryPath(key);
    if (writeEntryFile(path, serializeCacheEntry(key, shader, source), error)) {
        grown_.store(true);
        return;
    }
    // A folder (or anything else) sitting at this entry's name blocks this entry only.
    zushaders::platform::FileTrust there;
    if (zushaders::platform::fileTrustOf(path.string(), there, nullptr) &&
        (there.link || (there.exists && !there.regular)))
        return;
    if (storing_.exchange(false))
        std::fprintf(warnings_, "warning: compile cache: %s; going on without storing\n",
                     error.c_str());
}

void CompileCache::prune() const {
    // Only stores make the folder larger; a batch of hits need not list it.
    if (!isOpen() || !grown_.load())
        return;
    zushaders::platform::removeDeadWritersTemporaries(folder_.string(), kEntryExtension);
    struct Entry {
        fs::file_time_type used;
        uint64_t size;
        fs::path path;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    std::error_code failure;
    for (fs::directory_iterator it(folder_, failure), end; !failure && it != end;
         it.increment(failure)) {
        if (it->path().extension() != kEntryExtension)
            continue;
        std::error_code statFailure;
        const uint64_t size = it->file_size(statFailure);
        const fs::file_time_type used = it->last_write_time(statFailure);
        if (statFailure)
            continue;  // removed by another process meanwhile
        entries.push_back({used, size, it->path()});
        total += size;
    }
    if (total <= maxBytes_)
        return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& entry : entries) {
        if (total <= maxBytes_)
            break;
        std::error_code ignored;
        fs::remove(entry.path, ignored);
        total -= entry.size;
    }
}

}  // namespace wbshaders
