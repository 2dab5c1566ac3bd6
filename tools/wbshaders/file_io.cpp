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

void writeWholeFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                         &std::fclose);
    if (file && size != 0)
        std::fwrite(data, 1, size, file.get());
}

std::string firstErrorLine(std::string_view message) {
    std::string_view first;
    size_t start = 0;
    while (start < message.size()) {
        size_t end = message.find('\n', start);
        size_t next = end == std::string_view::npos ? message.size() : end + 1;
        std::string_view line =
            message.substr(start, (end == std::string_view::npos ? message.size() : end) - start);
        start = next;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (first.empty())
            first = line;
        if (line.size() >= 5 && line.find("error") != std::string_view::npos)
            return std::string(line);
    }
    return std::string(first);
}

std::string toSingleLine(std::string_view text) {
    std::string single(text);
    for (char& c : single) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return single;
}

}  // namespace wbshaders
