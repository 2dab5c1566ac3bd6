// The shader compiler binding: loads the DirectX Shader Compiler at run time and compiles HLSL
// to DXIL and SPIR-V through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zushaders/container.h"

namespace zushaders {

// Stored as a u32 in pack headers and cache entries. compileHlsl treats every value other than
// Spirv as DXIL.
enum class CompileTarget : uint32_t { Dxil = 0, Spirv = 1 };

// Loads the compiler library once per process. path is a library file, a folder that holds it
// (directly or in lib, bin or bin/x64), or empty for the loader's normal search of the bare
// library name. Returns true when the compiler entry is known afterwards; on false the reason
// goes into error when it is not null. Later calls return true at once and keep the first library.
bool loadCompilerLibrary(const std::string& path, std::string* error);
bool isCompilerLibraryLoaded();
// "major.minor" of the compiler and a note on the validator.
std::string compilerVersion();
// "dxcompiler major.minor", with the commit when the compiler reports one.
std::string compilerDescription();
// The description and what decides the loaded compiler's output beyond it: an XXH3-128 of the
// compiler library's bytes and of the validator library's (libdxil, which signs DXIL) when one is
// loaded: "DESCRIPTION; library HASH; validator HASH". Builds that describe themselves alike
// still differ here. A file is hashed once per process and again only when its size or
// modification time changed. Empty while no compiler is loaded. Keys of compiled objects
// (toolchainKey(), the compile cache) are made from it.
std::string compilerIdentity();

// The compiler search of the tool, the quick start and the tests. A given path (a folder or the
// library file) is the only place. Without one: the bare library name through the system's
// search, then the folder named by WBSHADERS_DXC, kDefaultCompilerFolder, $VULKAN_SDK, and the
// folder of a dxc program on PATH (or the folder above it) that holds the library.
inline constexpr const char* kDefaultCompilerFolder = "/opt/dxc";
struct CompilerPlace {
    std::string path;    // a folder or a library file; empty: the bare library name
    std::string origin;  // where the place came from, for messages
};
std::vector<CompilerPlace> compilerSearchPlaces(const std::string& given);
// The library inside a compiler folder (in it or in lib, bin or bin/x64), or empty.
std::string compilerLibraryInFolder(const std::string& folder);

// The first folder or library file of the search that holds the library, without loading it:
// the place named by the environment variable `preferred` when it is set (tests and benchmarks
// name theirs so), else the first place of compilerSearchPlaces("") but the bare name. Empty when
// there is none.
std::string findCompilerPlace(const char* preferred);

struct CompilerFound {
    std::string library;  // the file handed to the system loader
    std::string origin;
};
// Loads the first place of compilerSearchPlaces that gives a compiler, once per process. On
// false, error holds the loader's message for a given path, else every place tried with its
// reason and a pointer to "Getting DXC" in README.md.
bool findAndLoadCompiler(const std::string& given, CompilerFound* found, std::string* error);

namespace detail {
struct CompilerObjects;
}

// One thread's set of compiler objects. Construction never fails: without a loaded library, or
// when an object cannot be made, that object stays absent. Used by one thread only.
class ShaderCompiler {
public:
    ShaderCompiler();
    ~ShaderCompiler();
    ShaderCompiler(const ShaderCompiler&) = delete;
    ShaderCompiler& operator=(const ShaderCompiler&) = delete;

    bool hasCompiler() const;

private:
    // The library's interfaces stay inside the compiler binding's own sources.
    friend struct detail::CompilerObjects;
    std::unique_ptr<detail::CompilerObjects> objects_;
};

struct CompileResult {
    bool ok = false;  // an object of at least one byte was produced
    // The compiler ran the source to its own verdict: an object, or the diagnostics of a call
    // that completed. False when the call itself failed, no result or no object came back, or
    // no compiler was loaded: such a result says nothing lasting about the source and must not
    // be kept for later.
    bool completed = false;
    std::string messages;  // the compiler's errors and warnings, or the binding's own message
    std::vector<uint8_t> object;
};

// Compiles the whole HLSL program (entry "main", shader model 6.0) for the stage and target.
CompileResult compileHlsl(ShaderCompiler& compiler, const std::string& source, ShaderStage stage,
                          CompileTarget target);

// The exact arguments compileHlsl gives the compiler for the stage and target, in order, as
// UTF-8: callers that keep compiled objects key them on these.
std::vector<std::string> compileArguments(ShaderStage stage, CompileTarget target);

// Whether a DXIL container carries a validator's digest.
bool isSignedDxil(const std::vector<uint8_t>& object);
// Runs the object through the compiler's validator; the object itself is not changed.
bool validateDxil(ShaderCompiler& compiler, const std::vector<uint8_t>& object, std::string* error);

// Whether a SPIR-V module's header holds up without running a validator: a whole number of
// little-endian words, at least the five header words, the magic 0x07230203, a version from 1.0
// to 1.6 and an id bound above 0. On false, problem (when not null) says what is wrong.
bool isWellFormedSpirv(const std::vector<uint8_t>& module, std::string* problem);

// Runs an external SPIR-V validator program on the module for Vulkan 1.2; true when it exits
// with status 0. output, when not null, receives everything the program printed (or why the
// module could not be handed over). The module and the program's output pass through files in
// a new private folder of the temporary folder, removed before the call returns.
bool validateSpirv(const std::string& validatorPath, const std::vector<uint8_t>& module,
                   std::string* output);

}  // namespace zushaders
