// Fuzzes the pack reader: arbitrary bytes as a pack file, opened and every entry loaded.
//
// The bytes live in an in-memory file reached through its /proc path, so the reader runs its
// ordinary file code. Each input is tried as given and once more with the header's index hash
// made to match the index it points at, so mutated index entries get past the hash check and
// reach the order check and the loads. Besides memory safety: an open pack lists as many keys as
// its header counts, in ascending order, and every loaded entry matches its index entry.
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zushaders/pack.h"

using namespace zushaders;

namespace {

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

int packFile() {
    static const int fd = memfd_create("pack_reader_fuzz", MFD_CLOEXEC);
    return fd;
}

uint64_t loadLe64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void putFile(const uint8_t* data, size_t size) {
    const int fd = packFile();
    require(fd >= 0);
    require(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        require(n > 0);
        done += static_cast<size_t>(n);
    }
}

void openAndLoadAll() {
    PackReader reader;
    std::string error;
    if (!reader.open("/proc/self/fd/" + std::to_string(packFile()), 0, &error)) {
        require(!error.empty() && !reader.isOpen());
        return;
    }
    const std::vector<uint64_t> keys = reader.keys();
    require(keys.size() == reader.entryCount());
    for (size_t i = 0; i < keys.size(); ++i) {
        require(i == 0 || keys[i - 1] < keys[i]);
        const std::optional<PackIndexEntry> index = reader.find(keys[i]);
        require(index.has_value() && index->key == keys[i]);
        ShaderEntry entry;
        if (reader.load(keys[i], entry)) {
            require(entry.key == keys[i] && entry.object.size() == index->objectSize);
            require(serializeShaderRecord(entry.record).size() == index->recordSize);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    putFile(data, size);
    openAndLoadAll();

    if (size < kPackHeaderSize)
        return 0;
    const auto count = static_cast<uint32_t>(loadLe64(data + 8) >> 32);
    const uint64_t offset = loadLe64(data + 32);
    const uint64_t indexBytes = uint64_t{count} * kPackIndexEntrySize;
    if (offset > size || indexBytes > size - offset)
        return 0;
    std::vector<uint8_t> fixed(data, data + size);
    const uint64_t hash = XXH3_64bits(fixed.data() + offset, indexBytes);
    for (int i = 0; i < 8; ++i)
        fixed[40 + i] = static_cast<uint8_t>(hash >> (8 * i));
    putFile(fixed.data(), fixed.size());
    openAndLoadAll();
    return 0;
}
