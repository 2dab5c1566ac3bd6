// What tells one compiler build from another: its description and the bytes of the libraries that
// decide its output. Builds made without version metadata all describe themselves alike, so the
// description alone cannot key what they produce.
#include <fmt/format.h>
#include <xxhash.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compiler/library.h"
#include "platform/platform.h"
#include "zushaders/compiler.h"
#include "zushaders/translator.h"

namespace zushaders {

namespace {

struct HashedFile {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    std::string hash;
};

std::mutex hashedLock;
std::map<std::string, HashedFile> hashedFiles;

// XXH3-128 of the file's bytes in 32 hex digits, or empty when it cannot be read whole.
std::string hashFileBytes(const std::string& path) {
    const platform::OpenedFile file(platform::openFileForReading(path));
    if (file.get() < 0)
        return {};
    XXH3_state_t* state = XXH3_createState();
    XXH3_128bits_reset(state);
    std::vector<uint8_t> chunk(1 << 20);
    bool ok = true;
    for (uint64_t offset = 0;;) {
        const int64_t got = platform::readFileAt(file.get(), offset, chunk.data(), chunk.size());
        if (got < 0) {
            ok = false;
            break;
        }
        XXH3_128bits_update(state, chunk.data(), static_cast<size_t>(got));
        offset += static_cast<uint64_t>(got);
        if (static_cast<size_t>(got) < chunk.size())
            break;
    }
    const XXH128_hash_t hash = XXH3_128bits_digest(state);
    XXH3_freeState(state);
    return ok ? fmt::format("{:016x}{:016x}", hash.high64, hash.low64) : std::string();
}

// The file's hash, taken once per process and again only when its size or modification time
// changed since.
std::string fileHash(const std::string& path) {
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    if (path.empty() || !platform::fileStamp(path, size, modifiedNs))
        return {};
    std::lock_guard<std::mutex> hold(hashedLock);
    HashedFile& known = hashedFiles[path];
    if (known.hash.empty() || known.size != size || known.modifiedNs != modifiedNs)
        known = HashedFile{size, modifiedNs, hashFileBytes(path)};
    return known.hash;
}

std::string bytesNote(const std::string& path) {
    const std::string hash = fileHash(path);
    return hash.empty() ? "unreadable " + path : hash;
}

}  // namespace

std::string compilerIdentity() {
    const auto entry = detail::compilerEntry();
    if (entry == nullptr)
        return {};
    std::string identity = compilerDescription() + "; library " +
                           bytesNote(platform::loadedObjectPathOf(reinterpret_cast<void*>(entry)));
    // The validator that signs DXIL comes from its own library when the compiler found one.
    const std::string validator =
        platform::loadedObjectPathNamed(platform::sharedLibraryFileName("dxil"));
    identity += "; validator " +
                (validator.empty() ? std::string("built in or none") : bytesNote(validator));
    return identity;
}

uint64_t toolchainKey() {
    return toolchainKey(compilerIdentity());
}

}  // namespace zushaders
