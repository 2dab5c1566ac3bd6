// Fuzzes the pack reader: arbitrary bytes as a pack file, opened and every entry loaded.
//
// The bytes live in an in-memory file reached through its /proc path, so the reader runs its
// ordinary file code. Besides memory safety: an open pack lists as many keys as its header
// counts, in ascending order, and every loaded entry matches its index entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = packFile();
    require(fd >= 0);
    require(ftruncate(fd, 0) == 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        require(n > 0);
        done += static_cast<size_t>(n);
    }

    PackReader reader;
    std::string error;
    if (!reader.open("/proc/self/fd/" + std::to_string(fd), 0, &error)) {
        require(!error.empty() && !reader.isOpen());
        return 0;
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
    return 0;
}
