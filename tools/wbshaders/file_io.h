// Whole-file helpers shared by the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wbshaders {

// The file's bytes unchanged. A file that cannot be opened or read gives an empty result and no
// message: the next step (the container reader or the compiler) reports the missing data.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

// Creates or truncates the file and writes the bytes unchanged. A file that cannot be written is
// skipped without a message: one lost product must not stop a batch.
void writeWholeFile(const std::filesystem::path& path, const void* data, size_t size);
inline void writeWholeFile(const std::filesystem::path& path, std::string_view text) {
    writeWholeFile(path, text.data(), text.size());
}

// The line of a compiler message that best names the error: the first line of at least five
// bytes that contains "error", else the first non-empty line (trailing CR removed), else empty.
std::string firstErrorLine(std::string_view message);

// A copy with every tab, carriage return and line feed replaced by one space.
std::string toSingleLine(std::string_view text);

}  // namespace wbshaders
