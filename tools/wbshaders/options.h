// Argument grammar of the run, pack and compile commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "zushaders/compiler.h"
#include "zushaders/container.h"

namespace wbshaders {

using zushaders::CompileTarget;

// The persistent compile cache of run and pack.
struct CacheOptions {
    bool enabled = true;                    // --no-cache turns it off
    std::string folder;                     // --cache; empty: WBSHADERS_CACHE, then the default
    uint64_t maxBytes = uint64_t{4} << 30;  // --cache-max
    bool shared = false;  // trust entries of other users (WBSHADERS_CACHE_SHARED=1)
};

// How the batches show their progress on standard error: Auto draws a live status line on a
// terminal and writes plain lines otherwise; Always draws the live line anywhere; Never shows
// nothing.
enum class ProgressMode { Auto, Always, Never };

struct RunOptions {
    std::string inputFolder;
    std::string compilerFolder;
    std::string outputFolder = "wbshaders-out";
    std::string filter;
    unsigned workerCount = 1;
    bool writeHlsl = false;
    bool compileDxil = true;
    bool compileSpirv = true;
    CacheOptions cache;
    bool shareCompilations = true;  // no option: benchmarks compare against every text compiled
    ProgressMode progress = ProgressMode::Auto;
};

struct PackOptions {
    std::string inputFolder;
    std::string compilerFolder;
    std::string outputFile;
    CompileTarget target = CompileTarget::Spirv;
    unsigned workerCount = 1;
    CacheOptions cache;
    bool shareCompilations = true;
    bool allowEmpty = false;  // an existing pack with entries may be replaced by one without
    ProgressMode progress = ProgressMode::Auto;
    uint32_t packVersion = 2;  // 1: the first format, without entry hashes
};

struct CompileOptions {
    std::string sourceFile;
    zushaders::ShaderStage stage = zushaders::ShaderStage::Pixel;
    CompileTarget target = CompileTarget::Dxil;
    std::string compilerFolder;
};

// Reads a number the way the C library's atoi does: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits reads as 0. Values beyond
// the range of int saturate instead of being undefined.
int readLeadingInteger(std::string_view text);

// The worker count that --jobs asks for: anything below 2 means one worker, anything above
// maxWorkerCount() that many.
unsigned clampJobs(std::string_view value);

// A size in bytes: decimal digits with an optional binary suffix K, M, G or T. False for
// anything else or a value beyond 64 bits.
bool parseByteSize(std::string_view text, uint64_t& bytes);

// The cache folder the options choose, or empty when the cache is off: --no-cache, else
// --cache, else WBSHADERS_CACHE ("off" turns the cache off), else $XDG_CACHE_HOME/wbshaders,
// else $HOME/.cache/wbshaders.
std::string resolveCacheFolder(const CacheOptions& options);

// args is the whole command line (program name, command word, then the command's arguments).
// Each parser returns false after writing its usage or error message to err; the command then
// ends with exit code 2. The run and pack parsers start from defaultJobs, which --jobs replaces.
bool parseRunOptions(const std::vector<std::string>& args, unsigned defaultJobs,
                     RunOptions& options, std::FILE* err);
bool parsePackOptions(const std::vector<std::string>& args, unsigned defaultJobs,
                      PackOptions& options, std::FILE* err);
// compile prints nothing when its two required arguments are missing.
bool parseCompileOptions(const std::vector<std::string>& args, CompileOptions& options);

}  // namespace wbshaders
