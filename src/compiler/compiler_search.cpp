// Where the compiler library is looked for when the caller does not name one, and loading the
// first place that gives a compiler. The tool, the quick start and the tests all find DXC here.
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "compiler/library.h"
#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace zushaders {

namespace fs = std::filesystem;

namespace {

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool holdsLibrary(const fs::path& folder) {
    return !compilerLibraryInFolder(folder.string()).empty();
}

// A dxc program found on PATH brings its library in its own folder or in ../lib (through the
// folder above it); the real program's place counts, not a link's.
void addProgramOnPath(std::vector<CompilerPlace>& places) {
    const std::string program = platform::findProgramOnPath("dxc");
    if (program.empty())
        return;
    std::error_code ignored;
    fs::path real = fs::canonical(program, ignored);
    if (real.empty())
        real = program;
    const fs::path folder = real.parent_path();
    const fs::path place =
        holdsLibrary(folder) || !holdsLibrary(folder.parent_path()) ? folder : folder.parent_path();
    places.push_back({place.string(), "the dxc on PATH (" + program + ")"});
}

// What one place gave: the path handed to the loader and its origin.
struct Loaded {
    std::mutex lock;
    bool done = false;
    CompilerFound found;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// A bare file name would make the system loader search its own folders; a library named on
// purpose is the file at that path.
std::string asLoaderPath(const std::string& path) {
    std::error_code ignored;
    if (path.find('/') == std::string::npos && fs::is_regular_file(path, ignored))
        return "./" + path;
    return path;
}

// The place's path before a reason, unless its origin names it already.
std::string namedUnlessOrigin(const CompilerPlace& place) {
    return place.origin == place.path ? std::string() : place.path + " ";
}

// Why a searched place cannot give a compiler, told before the loader is asked: a place that is
// not there, or a folder without the library, is not worth a loader's message. Empty when the
// loader should try it.
std::string placeProblem(const CompilerPlace& place) {
    if (place.path.empty())
        return {};
    std::error_code ignored;
    if (!fs::exists(fs::symlink_status(place.path, ignored)))
        return namedUnlessOrigin(place) + "does not exist";
    if (fs::is_directory(place.path, ignored) && !holdsLibrary(place.path))
        return namedUnlessOrigin(place) + "holds no " +
               platform::sharedLibraryFileName("dxcompiler");
    return {};
}

// The file the loader was given for a place that loaded.
std::string loadedLibraryOf(const CompilerPlace& place) {
    if (place.path.empty())
        return platform::sharedLibraryFileName("dxcompiler");
    const std::string inFolder = compilerLibraryInFolder(place.path);
    return inFolder.empty() ? asLoaderPath(place.path) : inFolder;
}

}  // namespace

std::string compilerLibraryInFolder(const std::string& folder) {
    for (const char* sub : detail::kCompilerLibrarySubfolders) {
        const fs::path candidate =
            fs::path(folder) / sub / platform::sharedLibraryFileName("dxcompiler");
        std::error_code failure;
        if (fs::symlink_status(candidate, failure).type() != fs::file_type::not_found && !failure)
            return candidate.string();
    }
    return {};
}

std::vector<CompilerPlace> compilerSearchPlaces(const std::string& given) {
    if (!given.empty())
        return {{given, "--dxc"}};
    std::vector<CompilerPlace> places = {{"", "the system's library search"}};
    if (const std::string named = environmentValue("WBSHADERS_DXC"); !named.empty())
        places.push_back({named, "WBSHADERS_DXC"});
    // The tests stand another folder in for the default one.
    const std::string fallback = environmentValue("ZU_DEFAULT_DXC");
    const std::string folder = fallback.empty() ? kDefaultCompilerFolder : fallback;
    places.push_back({folder, folder});
    if (const std::string sdk = environmentValue("VULKAN_SDK"); !sdk.empty())
        places.push_back({sdk, "the Vulkan SDK (VULKAN_SDK)"});
    addProgramOnPath(places);
    return places;
}

std::string findCompilerPlace(const char* preferred) {
    if (preferred != nullptr) {
        if (const std::string named = environmentValue(preferred); !named.empty())
            return named;
    }
    for (const CompilerPlace& place : compilerSearchPlaces("")) {
        std::error_code ignored;
        if (place.path.empty())
            continue;
        if (holdsLibrary(place.path) || fs::is_regular_file(place.path, ignored))
            return place.path;
    }
    return {};
}

bool findAndLoadCompiler(const std::string& given, CompilerFound* found, std::string* error) {
    Loaded& state = loaded();
    std::lock_guard<std::mutex> hold(state.lock);
    if (!state.done) {
        // A path named on purpose goes to the loader as it is, for the loader's own message.
        const bool searched = given.empty();
        std::string tried;
        for (const CompilerPlace& place : compilerSearchPlaces(given)) {
            std::string reason = searched ? placeProblem(place) : std::string();
            if (reason.empty() && loadCompilerLibrary(asLoaderPath(place.path), &reason)) {
                state.found = {loadedLibraryOf(place), place.origin};
                state.done = true;
                break;
            }
            if (!searched) {
                if (error != nullptr)
                    *error = reason;
                return false;
            }
            tried += "\n  " + place.origin + ": " + reason;
        }
        if (!state.done) {
            if (error != nullptr)
                *error = "no DXC found (see \"Getting DXC\" in README.md); tried:" + tried;
            return false;
        }
    }
    if (found != nullptr)
        *found = state.found;
    return true;
}

}  // namespace zushaders
