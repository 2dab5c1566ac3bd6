// Runs wbshaders commands in-process and captures both output streams.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands.h"

namespace wbshaders::testing {

struct ToolOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string readBack(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

// args are the arguments after the program name.
inline ToolOutput runTool(std::vector<std::string> args) {
    args.insert(args.begin(), "wbshaders");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ToolOutput result;
    result.exitCode = runMain(args, out, err);
    result.out = readBack(out);
    result.err = readBack(err);
    return result;
}

// A fresh folder under the system temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wbshaders-tool-XXXXXX");
        path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

}  // namespace wbshaders::testing
