// Validation of a SPIR-V module by an external validator program, through temporary files.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace zushaders {

namespace {

std::atomic<uint64_t> validationCounter{0};

// FNV-1a 64 of the thread's 32-bit number, low byte first: the same per-thread number as in
// the other temporary names of the library.
uint64_t threadNameNumber() {
    const auto thread = static_cast<uint32_t>(platform::currentThreadNumber());
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (thread >> (8 * i)) & 0xffu;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

void writeBinary(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

std::string readText(const std::string& path) {
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

}  // namespace

bool validateSpirv(const std::string& validatorPath, const std::vector<uint8_t>& module,
                   std::string* output) {
    const std::string baseName = "zushaders-" + std::to_string(threadNameNumber()) + "-" +
                                 std::to_string(validationCounter.fetch_add(1));
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        if (output != nullptr)
            *output = "cannot find the temporary folder: " + ec.message() + "\n";
        return false;
    }
    const std::string basePath = (folder / baseName).string();
    const std::string modulePath = basePath + ".spv";
    const std::string outputPath = basePath + ".txt";

    writeBinary(modulePath, module);
    // The program gets its arguments as they are: no shell sees the paths.
    const platform::ProgramResult run = platform::runProgramToFile(
        {validatorPath, "--target-env", "vulkan1.2", modulePath}, outputPath);
    if (output != nullptr) {
        *output = readText(outputPath);
        if (!run.started)
            *output += "cannot run " + validatorPath + "\n";
    }
    std::filesystem::remove(modulePath, ec);
    std::filesystem::remove(outputPath, ec);
    return run.started && run.exitCode == 0;
}

}  // namespace zushaders
