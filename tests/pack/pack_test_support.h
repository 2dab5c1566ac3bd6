// Shared by the pack tests: a scratch folder per test, whole-file helpers and small entries.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "zushaders/pack.h"
#include "zushaders/record.h"

namespace zupacktest {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        static std::atomic<int> counter{0};
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info != nullptr ? std::string(info->name()) : "pack";
        for (char& ch : name)
            if (ch == '/')
                ch = '_';
        path_ = fs::temp_directory_path() / ("zu_pack_" + std::to_string(getpid()) + "_" +
                                             std::to_string(counter++) + "_" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t getU32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
           (uint32_t{b[at + 3]} << 24);
}
inline uint64_t getU64(const std::vector<uint8_t>& b, size_t at) {
    return getU32(b, at) | (uint64_t{getU32(b, at + 4)} << 32);
}
inline void putU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void putU64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    putU32(b, at, static_cast<uint32_t>(v));
    putU32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// A record that differs for every key, so a mixed-up entry shows.
inline zushaders::ShaderRecord recordFor(uint64_t key) {
    zushaders::ShaderRecord r;
    r.stage = (key & 1) ? zushaders::ShaderStage::Pixel : zushaders::ShaderStage::Vertex;
    r.contentHash = key;
    r.ucodeHash = key * 0x9E3779B97F4A7C15ull;
    r.inputFingerprint = ~key;
    r.instructions = static_cast<uint32_t>(key % 1000);
    r.textureConstants = {{static_cast<uint8_t>(key), 1}};
    r.warnings = {"warning for " + std::to_string(key)};
    return r;
}

// Object bytes that differ for every key and generation.
inline std::vector<uint8_t> objectFor(uint64_t key, size_t size, uint8_t generation = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(key * 31 + i * 7 + generation * 101);
    return bytes;
}

}  // namespace zupacktest
