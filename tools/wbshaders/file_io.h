// Whole-file helpers shared by the commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace wbshaders {

// The largest container or HLSL file a command reads, far above any real shader: a larger input
// is that input's failure, never an allocation of its claimed size.
inline constexpr uint64_t kMaxInputFileSize = 64ull << 20;

// The file's bytes unchanged. A file that cannot be read whole gives an empty result and, when
// error is given, a message that names the path and the reason: the path cannot be opened, is not
// a regular file (named pipes, devices and folders are refused without blocking), is larger than
// kMaxInputFileSize (checked before reading and again while reading), or a read fails. An empty
// file gives no bytes and no message.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, std::string* error = nullptr);

// Up to `count` bytes from the start of the file (fewer when it is shorter), for telling kinds of
// file apart by their first bytes. Errors as for readWholeFile, without the size limit.
std::vector<uint8_t> readFileStart(const std::filesystem::path& path, size_t count,
                                   std::string* error = nullptr);

// Replaces the file with the bytes, unchanged, the way packs are written: through a fresh
// temporary beside it (created exclusively, never through a link), synced and renamed over the
// name, so a reader finds the old file or the complete new one, and a link at the name is
// replaced, never followed. On failure nothing is left and the old file stays; when error is
// given it gets "cannot write <path>: <reason>" (disk full, a folder in the way, name too long)
// or "cannot create <temporary>: <reason>" (a folder that cannot be written). The caller decides
// what a lost file means; one lost product must not stop a batch.
bool writeWholeFile(const std::filesystem::path& path, const void* data, size_t size,
                    std::string* error = nullptr);
inline bool writeWholeFile(const std::filesystem::path& path, std::string_view text,
                           std::string* error = nullptr) {
    return writeWholeFile(path, text.data(), text.size(), error);
}

// The line of a compiler message that best names the error: the first line of at least five
// bytes that contains "error", else the first non-empty line (trailing CR removed), else empty.
std::string firstErrorLine(std::string_view message);

// A copy with every tab, carriage return and line feed replaced by one space.
std::string toSingleLine(std::string_view text);

// A text as one field of a tab-separated report: backslash, tab, carriage return and line feed
// become \\, \t, \r and \n, the other control bytes (0x00-0x1F, 0x7F) \xHH; every other byte,
// UTF-8 included, is copied, so ordinary texts stay as they are.
std::string tsvField(std::string_view text);

}  // namespace wbshaders
