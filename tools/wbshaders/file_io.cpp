#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <system_error>

#include "platform/platform.h"

namespace wbshaders {

namespace {

// Closes the file when the read is done, whichever way it ends.
struct OpenFile {
    intptr_t handle;
    ~OpenFile() { zushaders::platform::closeFile(handle); }
};

}  // namespace

std::vector<uint8_t> readWholeFile(const std::filesystem::path& path, std::string* error) {
    namespace platform = zushaders::platform;
    std::string reason;
    auto fail = [error](std::string message) {
        if (error != nullptr)
            *error = std::move(message);
        return std::vector<uint8_t>{};
    };
    auto readFailure = [&](int code) {
        return fail("cannot read " + path.string() + ": " + platform::errorText(code));
    };
    const OpenFile file{platform::openFileForReading(path.string(), &reason)};
    if (file.handle < 0)
        return fail("cannot open " + path.string() + ": " + reason);
    const int64_t size = platform::fileSize(file.handle);
    if (size < 0)
        return readFailure(errno);
    if (static_cast<uint64_t>(size) > kMaxInputFileSize)
        return fail(path.string() + " is " + std::to_string(size) + " bytes, above the limit of " +
                    std::to_string(kMaxInputFileSize) + " bytes");
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(size));
    // Read in chunks until the end rather than trusting the size taken before, so that a file
    // that changes while being read still gives exactly the bytes that were read, and one that
    // grows stops at the limit.
    constexpr size_t kChunk = 64 * 1024;
    for (;;) {
        const size_t at = bytes.size();
        bytes.resize(at + kChunk);
        const int64_t got = platform::readFileAt(file.handle, at, bytes.data() + at, kChunk);
        if (got < 0)
            return readFailure(errno);
        bytes.resize(at + static_cast<size_t>(got));
        if (bytes.size() > kMaxInputFileSize)
            return fail(path.string() + " grew above the limit of " +
                        std::to_string(kMaxInputFileSize) + " bytes while being read");
        if (static_cast<size_t>(got) < kChunk)
            break;
    }
    return bytes;
}

std::vector<uint8_t> readFileStart(const std::filesystem::path& path, size_t count,
                                   std::string* error) {
    namespace platform = zushaders::platform;
    std::string reason;
    const OpenFile file{platform::openFileForReading(path.string(), &reason)};
    if (file.handle < 0) {
        if (error != nullptr)
            *error = "cannot open " + path.string() + ": " + reason;
        return {};
    }
    std::vector<uint8_t> bytes(count);
    const int64_t got = platform::readFileAt(file.handle, 0, bytes.data(), bytes.size());
    if (got < 0) {
        if (error != nullptr)
            *error = "cannot read " + path.string() + ": " + platform::errorText(errno);
        return {};
    }
    bytes.resize(static_cast<size_t>(got));
    return bytes;
}

bool writeWholeFile(const std::filesystem::path& path, const void* data, size_t size,
                    std::string* error) {
    const std::span<const uint8_t> parts[] = {{static_cast<const uint8_t*>(data), size}};
    return zushaders::platform::replaceFileAtomically(path.string(), parts, error);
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

std::string tsvField(std::string_view text) {
    std::string field;
    field.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                field += "\\\\";
                break;
            case '\t':
                field += "\\t";
                break;
            case '\r':
                field += "\\r";
                break;
            case '\n':
                field += "\\n";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    static constexpr char kHex[] = "0123456789ABCDEF";
                    field += "\\x";
                    field += kHex[byte >> 4];
                    field += kHex[byte & 15];
                } else {
                    field += c;
                }
        }
    }
    return field;
}

}  // namespace wbshaders
