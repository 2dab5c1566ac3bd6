#include "file_io.h"

#include <cstdio>
#include <memory>
#include <system_error>

namespace wbshaders {

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file)
        return bytes;
    std::error_code sizeError;
    auto expected = std::filesystem::file_size(path, sizeError);
    if (!sizeError)
        bytes.reserve(expected);
    // Read in chunks until the end rather than trusting a size taken beforehand, so that pipes
    // and files that change while being read still give exactly the bytes that were read.
    uint8_t chunk[64 * 1024];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof(chunk), file.get());
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (n < sizeof(chunk))
            break;
    }
    // A read error (a folder, a device fault) must not hand on a truncated file as if whole.
    if (std::ferror(file.get()))
        bytes.clear();
    return bytes;
}

}  // namespace wbshaders
