// Helpers for the compiler binding's tests. The loaded compiler library is process-wide state
// that never goes away, so every test that loads one runs its body in a forked child of a test
// process that itself never loads a library: each child starts with nothing loaded.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "real_dxc.h"
#include "zushaders/compiler.h"

namespace zutest {

// A fresh folder under the temporary folder, removed with the object.
class Scratch {
public:
    Scratch() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zushaders-compiler-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::filesystem::path& path() const { return path_; }

    // Copies the file to the relative place, creating folders on the way; returns the new path.
    std::string place(const std::string& source, const std::string& relative) const {
        const std::filesystem::path target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(source, target,
                                   std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }
    std::string write(const std::string& relative, const std::string& bytes) const {
        const std::filesystem::path target = path_ / relative;
        std::filesystem::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << bytes;
        return target.string();
    }

private:
    std::filesystem::path path_;
};

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Telling the stand-in library what to do, and reading what it was asked. Call in the child.
class Standin {
public:
    explicit Standin(const Scratch& scratch) : log_(scratch.path() / "standin.log") {
        setenv("ZU_STANDIN_LOG", log_.c_str(), 1);
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");
    }
    static void mode(const char* switches) { setenv("ZU_STANDIN_MODE", switches, 1); }
    static void messages(const char* text) { setenv("ZU_STANDIN_MESSAGES", text, 1); }
    // The lines logged since the last call.
    std::vector<std::string> takeLog() const {
        std::vector<std::string> lines;
        std::istringstream in(readText(log_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
        return lines;
    }

private:
    std::filesystem::path log_;
};

inline constexpr const char* kStandinLibrary = ZU_STANDIN_LIBRARY;
inline constexpr const char* kNoEntryLibrary = ZU_NO_ENTRY_LIBRARY;
// Libraries whose DxcCreateInstance is writable data, and read-only data inside the code segment.
inline constexpr const char* kDataEntryLibrary = ZU_DATA_ENTRY_LIBRARY;
inline constexpr const char* kReadOnlyEntryLibrary = ZU_RODATA_ENTRY_LIBRARY;

// The real compiler library, or empty when there is none.
inline std::string realCompilerLibrary() {
    const std::string library = zushaders::compilerLibraryInFolder(realDxcDir());
    std::error_code ec;
    return std::filesystem::is_regular_file(library, ec) ? library : std::string();
}

}  // namespace zutest

#define ZU_REQUIRE_REAL_COMPILER_LIBRARY()                                                 \
    do {                                                                                   \
        if (::zutest::realCompilerLibrary().empty()) {                                     \
            GTEST_SKIP() << "no real DXC library at " << ::zutest::realDxcDir() << "/lib"; \
        }                                                                                  \
    } while (0)
