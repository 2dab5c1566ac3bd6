// Loading the compiler library once per process, the version and description texts, and the
// per-thread set of compiler objects.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "compiler/library.h"
#include "platform/platform.h"
#include "zushaders/compiler.h"

namespace zushaders {

namespace {

std::mutex loadLock;
std::atomic<dxc::CreateInstanceFunction> entry{nullptr};
std::string versionText;
std::string descriptionText;

const std::string& libraryFileName() {
    static const std::string name = platform::sharedLibraryFileName("dxcompiler");
    return name;
}

// What is at the place (not_found when nothing is). False when the file system cannot tell for
// another reason, which goes into error.
bool typeAt(const std::filesystem::path& place, std::filesystem::file_type& type,
            std::string& error) {
    std::error_code ec;
    type = std::filesystem::status(place, ec).type();
    if (ec && type != std::filesystem::file_type::not_found) {
        error = "cannot inspect " + place.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The text to hand to the system loader: the bare library name, the first of the candidate
// places inside a folder that holds something, or the path itself.
bool chooseLibraryFile(const std::string& path, std::string& chosen, std::string& error) {
    chosen = path.empty() ? libraryFileName() : path;
    if (path.empty())
        return true;
    std::filesystem::file_type type;
    if (!typeAt(path, type, error))
        return false;
    if (type != std::filesystem::file_type::directory)
        return true;
    for (const char* sub : detail::kCompilerLibrarySubfolders) {
        const std::filesystem::path candidate =
            std::filesystem::path(path) / sub / libraryFileName();
        if (!typeAt(candidate, type, error))
            return false;
        if (type != std::filesystem::file_type::not_found) {
            chosen = candidate.string();
            return true;
        }
    }
    return true;
}

std::string versionOf(const dxc::ComRef<dxc::IUnknown>& object) {
    auto info = object.query<dxc::IDxcVersionInfo>(dxc::kIidVersionInfo);
    dxc::UINT32 major = 0;
    dxc::UINT32 minor = 0;
    if (!info || dxc::failed(info->GetVersion(&major, &minor)))
        return {};
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string commitNoteOf(const dxc::ComRef<dxc::IUnknown>& object) {
    auto info = object.query<dxc::IDxcVersionInfo2>(dxc::kIidVersionInfo2);
    if (!info)
        return {};
    dxc::UINT32 count = 0;
    char* hash = nullptr;
    std::string note;
    if (!dxc::failed(info->GetCommitInfo(&count, &hash)) && hash != nullptr)
        note = " commit " + std::to_string(count) + " " + hash;
    std::free(hash);
    return note;
}

// Asks the freshly loaded library which compiler and validator it brings.
void probeLibrary(dxc::CreateInstanceFunction found) {
    auto compiler =
        detail::createInstance<dxc::IUnknown>(dxc::kClsidCompiler, dxc::kIidCompiler3, found);
    if (compiler) {
        versionText = versionOf(compiler);
        descriptionText = "dxcompiler " + versionText + commitNoteOf(compiler);
    }
    auto validator =
        detail::createInstance<dxc::IUnknown>(dxc::kClsidValidator, dxc::kIidValidator, found);
    if (!validator) {
        versionText += " (no validator: DXIL will not be signed)";
        return;
    }
    std::string validatorVersion = versionOf(validator);
    if (!validatorVersion.empty())
        versionText += ", validator " + validatorVersion;
}

}  // namespace

namespace detail {

dxc::CreateInstanceFunction compilerEntry() {
    return entry.load(std::memory_order_acquire);
}

}  // namespace detail

bool loadCompilerLibrary(const std::string& path, std::string* error) {
    std::lock_guard<std::mutex> hold(loadLock);
    if (detail::compilerEntry() != nullptr)
        return true;
    std::string chosen;
    std::string message;
    if (!chooseLibraryFile(path, chosen, message)) {
        if (error != nullptr)
            *error = message;
        return false;
    }
    // The library is never unloaded: its handle is not kept.
    std::string reason;
    void* library = platform::loadLibrary(chosen, &reason);
    if (library == nullptr) {
        if (error != nullptr)
            *error = "cannot load " + chosen + ": " + reason;
        return false;
    }
    void* symbol = platform::findSymbol(library, dxc::kCreateInstanceName);
    if (symbol == nullptr) {
        if (error != nullptr)
            *error = chosen + " has no DxcCreateInstance";
        return false;
    }
    // Calling a data symbol would crash the process; refuse what is plainly not code.
    if (!platform::isCallableAddress(symbol, &reason)) {
        if (error != nullptr)
            *error = chosen + ": DxcCreateInstance is not a function (" + reason + ")";
        return false;
    }
    auto found = reinterpret_cast<dxc::CreateInstanceFunction>(symbol);
    // The texts are complete before the entry becomes visible to the readers.
    probeLibrary(found);
    entry.store(found, std::memory_order_release);
    return true;
}

bool isCompilerLibraryLoaded() {
    return detail::compilerEntry() != nullptr;
}

std::string compilerVersion() {
    return versionText;
}

std::string compilerDescription() {
    return descriptionText;
}

ShaderCompiler::ShaderCompiler() : objects_(std::make_unique<detail::CompilerObjects>()) {
    objects_->compiler =
        detail::createInstance<dxc::IDxcCompiler3>(dxc::kClsidCompiler, dxc::kIidCompiler3);
    objects_->utilities = detail::createInstance<dxc::IDxcUtils>(dxc::kClsidUtils, dxc::kIidUtils);
    objects_->validator =
        detail::createInstance<dxc::IDxcValidator>(dxc::kClsidValidator, dxc::kIidValidator);
}

// The objects' own destructor releases them in the reverse order of creation.
ShaderCompiler::~ShaderCompiler() = default;

bool ShaderCompiler::hasCompiler() const {
    return static_cast<bool>(objects_->compiler);
}

}  // namespace zushaders
