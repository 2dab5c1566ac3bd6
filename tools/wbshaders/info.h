// The info command: what a file or folder the tool wrote is (a container, a pack, a host cache
// entry or folder, a compile cache entry or folder, a run output folder), told by its content,
// and what it holds; with --verify whether every stored entry holds up.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace wbshaders {

struct InfoOptions {
    std::string path;
    bool verify = false;
    std::string compilerFolder;
    bool compareWithCompiler = false;  // --dxc given: compare with the loaded compiler
    bool recompileAll = false;         // --all: a compile cache's --verify compiles every entry
    bool json = false;
    // Run on every SPIR-V object under verify; empty runs no validator.
    std::string spirvValidator;
};

// How many entries of a compile cache --verify with --dxc compiles again without --all.
inline constexpr size_t kRecompileSample = 8;

// Options may come before or after the path. Returns false after writing the usage or error
// message to err (exit code 2).
bool parseInfoOptions(const std::vector<std::string>& args, InfoOptions& options, std::FILE* err);

// Everything after the options were read and the compiler (when asked for) was loaded. The
// description goes to out, every fault and error to err; the exit code is 1 when the path cannot
// be read, is not of a kind the tool writes, or is damaged, or when verify finds a fault, else 0.
int showInfo(const InfoOptions& options, std::FILE* out, std::FILE* err);

}  // namespace wbshaders
