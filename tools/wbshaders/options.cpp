#include "options.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "workers.h"

namespace wbshaders {

namespace {

constexpr const char* kJobsNote = "  --jobs <n>: worker threads, at most 4 per logical processor\n";

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Options of run and pack that take a value. Returns the value, or null after reporting the
// option when it is the last argument.
const std::string* optionValue(const std::vector<std::string>& args, size_t& i, std::FILE* err) {
    if (i + 1 >= args.size()) {
        std::fprintf(err, "unknown option %s\n", args[i].c_str());
        return nullptr;
    }
    return &args[++i];
}

// The cache options shared by run and pack. Returns false when arg is not one of them; failed
// is set after a message when its value is missing or bad.
bool readCacheOption(const std::vector<std::string>& args, size_t& i, CacheOptions& cache,
                     std::FILE* err, bool& failed) {
    const std::string& arg = args[i];
    // Of --no-cache and --cache, the last one given wins.
    if (arg == "--no-cache") {
        cache.enabled = false;
        return true;
    }
    if (arg != "--cache" && arg != "--cache-max")
        return false;
    const std::string* value = optionValue(args, i, err);
    if (value == nullptr) {
        failed = true;
    } else if (arg == "--cache") {
        cache.folder = *value;
        cache.enabled = true;
    } else if (!parseByteSize(*value, cache.maxBytes)) {
        std::fprintf(err, "bad cache size %s\n", value->c_str());
        failed = true;
    }
    return true;
}

// --quiet and --progress=MODE (or --progress MODE). Returns false when arg is neither; failed is
// set after a message when the mode is missing or unknown.
bool readProgressOption(const std::vector<std::string>& args, size_t& i, ProgressMode& mode,
                        std::FILE* err, bool& failed) {
    const std::string& arg = args[i];
    if (arg == "--quiet") {
        mode = ProgressMode::Never;
        return true;
    }
    std::string value;
    if (arg.rfind("--progress=", 0) == 0) {
        value = arg.substr(11);
    } else if (arg == "--progress") {
        const std::string* next = optionValue(args, i, err);
        if (next == nullptr) {
            failed = true;
            return true;
        }
        value = *next;
    } else {
        return false;
    }
    if (value == "auto") {
        mode = ProgressMode::Auto;
    } else if (value == "always") {
        mode = ProgressMode::Always;
    } else if (value == "never") {
        mode = ProgressMode::Never;
    } else {
        std::fprintf(err, "unknown progress mode %s (auto, always or never)\n", value.c_str());
        failed = true;
    }
    return true;
}

const char* kCacheUsage =
    "  [--cache <dir> | --no-cache] [--cache-max <size>[K|M|G|T]]: the compile cache, default\n"
    "  $WBSHADERS_CACHE (off: none), else $XDG_CACHE_HOME/wbshaders, else ~/.cache/wbshaders\n";

// The folder argument of run and pack and the default worker count; the usage text with the
// notes on the options both share when the folder is missing.
// Options that no earlier grammar fixes may also come before the folder: readLeading consumes
// one at args[i] and returns whether it did. first is then the index after the folder.
template <class ReadLeading>
bool readBatchFolder(const std::vector<std::string>& args, const char* usage, unsigned defaultJobs,
                     std::string& folder, unsigned& workerCount, size_t& first, std::FILE* err,
                     ReadLeading readLeading, bool& failed) {
    size_t i = 2;
    while (i < args.size()) {
        if (!readLeading(i))
            break;
        if (failed)
            return false;
        ++i;
    }
    if (i >= args.size()) {
        std::fputs(usage, err);
        std::fputs(kJobsNote, err);
        std::fputs(kCacheUsage, err);
        std::fputs("  wbshaders help for every option\n", err);
        return false;
    }
    folder = args[i];
    first = i + 1;
    workerCount = defaultJobs;
    return true;
}

}  // namespace

bool parseByteSize(std::string_view text, uint64_t& bytes) {
    unsigned shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'K':
                shift = 10;
                break;
            case 'M':
                shift = 20;
                break;
            case 'G':
                shift = 30;
                break;
            case 'T':
                shift = 40;
                break;
            default:
                break;
        }
        if (shift != 0)
            text.remove_suffix(1);
    }
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (shift != 0 && value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

std::string resolveCacheFolder(const CacheOptions& options) {
    if (!options.enabled)
        return {};
    if (!options.folder.empty())
        return options.folder;
    const auto variable = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    if (const std::string chosen = variable("WBSHADERS_CACHE"); !chosen.empty())
        return chosen == "off" ? std::string() : chosen;
    if (const std::string xdg = variable("XDG_CACHE_HOME"); !xdg.empty())
        return xdg + "/wbshaders";
    if (const std::string home = variable("HOME"); !home.empty())
        return home + "/.cache/wbshaders";
    return {};
}

int readLeadingInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so that INT_MIN is reachable without overflow.
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 - (text[i] - '0');
        if (value < INT_MIN)
            value = static_cast<long long>(INT_MIN) - 1;  // saturated
    }
    if (negative)
        return value < INT_MIN ? INT_MIN : static_cast<int>(value);
    if (value <= -static_cast<long long>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(-value);
}

unsigned clampJobs(std::string_view value) {
    int jobs = readLeadingInteger(value);
    return jobs < 2 ? 1u : std::min(static_cast<unsigned>(jobs), maxWorkerCount());
}

bool parseRunOptions(const std::vector<std::string>& args, unsigned defaultJobs,
                     RunOptions& options, std::FILE* err) {
    bool failed = false;
    const auto readNewOption = [&](size_t& i) {
        return readCacheOption(args, i, options.cache, err, failed) ||
               readProgressOption(args, i, options.progress, err, failed);
    };
    size_t first = 0;
    if (!readBatchFolder(args, "run <fxo-folder> --dxc <dir> --out <dir>\n", defaultJobs,
                         options.inputFolder, options.workerCount, first, err, readNewOption,
                         failed))
        return false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (readNewOption(i)) {
            if (failed)
                return false;
        } else if (arg == "--hlsl") {
            options.writeHlsl = true;
        } else if (arg == "--no-dxil") {
            options.compileDxil = false;
        } else if (arg == "--no-spirv") {
            options.compileSpirv = false;
        } else if (arg == "--dxc" || arg == "--out" || arg == "--filter" || arg == "--jobs") {
            const std::string* value = optionValue(args, i, err);
            if (value == nullptr)
                return false;
            if (arg == "--dxc") {
                options.compilerFolder = *value;
            } else if (arg == "--out") {
                options.outputFolder = *value;
            } else if (arg == "--filter") {
                options.filter = *value;
            } else {
                options.workerCount = clampJobs(*value);
            }
        } else {
            std::fprintf(err, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

bool parsePackOptions(const std::vector<std::string>& args, unsigned defaultJobs,
                      PackOptions& options, std::FILE* err) {
    bool failed = false;
    const auto readNewOption = [&](size_t& i) {
        if (args[i] == "--allow-empty") {
            options.allowEmpty = true;
            return true;
        }
        if (args[i] == "--pack-version") {
            const std::string* value = optionValue(args, i, err);
            if (value == nullptr || (*value != "1" && *value != "2")) {
                if (value != nullptr)
                    std::fprintf(err, "unknown pack version %s (1 or 2)\n", value->c_str());
                failed = true;
            } else {
                options.packVersion = *value == "1" ? 1 : 2;
            }
            return true;
        }
        return readCacheOption(args, i, options.cache, err, failed) ||
               readProgressOption(args, i, options.progress, err, failed);
    };
    size_t first = 0;
    if (!readBatchFolder(args,
                         "pack <fxo-folder> --dxc <dir> --out <file> [--target dxil|spirv] "
                         "[--allow-empty] [--pack-version 1|2]\n",
                         defaultJobs, options.inputFolder, options.workerCount, first, err,
                         readNewOption, failed))
        return false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (readNewOption(i)) {
            if (failed)
                return false;
            continue;
        }
        if (arg != "--dxc" && arg != "--out" && arg != "--target" && arg != "--jobs") {
            std::fprintf(err, "unknown option %s\n", arg.c_str());
            return false;
        }
        const std::string* value = optionValue(args, i, err);
        if (value == nullptr)
            return false;
        if (arg == "--dxc") {
            options.compilerFolder = *value;
        } else if (arg == "--out") {
            options.outputFile = *value;
        } else if (arg == "--jobs") {
            options.workerCount = clampJobs(*value);
        } else if (*value == "dxil") {
            options.target = CompileTarget::Dxil;
        } else if (*value == "spirv" || *value == "spv") {
            options.target = CompileTarget::Spirv;
        } else {
            std::fprintf(err, "unknown target %s\n", value->c_str());
            return false;
        }
    }
    if (options.outputFile.empty()) {
        std::fputs("--out missing\n", err);
        return false;
    }
    return true;
}

bool parseCompileOptions(const std::vector<std::string>& args, CompileOptions& options) {
    if (args.size() < 4)
        return false;
    options.sourceFile = args[2];
    options.stage =
        args[3] == "vs" ? zushaders::ShaderStage::Vertex : zushaders::ShaderStage::Pixel;
    for (size_t i = 4; i < args.size(); ++i) {
        if (args[i] == "--spirv") {
            options.target = CompileTarget::Spirv;
        } else if (args[i] == "--dxc" && i + 1 < args.size()) {
            options.compilerFolder = args[++i];
        }
    }
    return true;
}

}  // namespace wbshaders
