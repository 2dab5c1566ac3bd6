#include "info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "file_io.h"
#include "interface_record.h"
#include "run_batch.h"
#include "zushaders/abi.h"
#include "zushaders/cache.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

namespace wbshaders {

namespace fs = std::filesystem;

namespace {

using zushaders::CompileTarget;

std::string targetText(CompileTarget target) {
    switch (target) {
        case CompileTarget::Dxil:
            return "dxil";
        case CompileTarget::Spirv:
            return "spv";
    }
    return fmt::format("unknown ({})", static_cast<uint32_t>(target));
}

std::string stageText(uint32_t stage) {
    switch (stage) {
        case 0:
            return "vertex";
        case 1:
            return "pixel";
        default:
            return fmt::format("stage {}", stage);
    }
}

// "matches", or "differs:" and what differs.
std::string matchText(const zushaders::PackMatch& match) {
    if (match.matches())
        return "matches";
    std::string text = "differs:";
    const char* separator = " ";
    auto add = [&](bool differs, const char* what) {
        if (differs) {
            text += separator;
            text += what;
            separator = ", ";
        }
    };
    add(match.abiVersionDiffers, "ABI version");
    add(match.preludeDiffers, "prelude fingerprint");
    add(match.toolchainKeyDiffers, "toolchain key");
    return text;
}

// Empty when the object holds up for its target.
std::string objectFault(CompileTarget target, const std::vector<uint8_t>& object,
                        const std::string& spirvValidator) {
    if (target == CompileTarget::Dxil)
        return zushaders::isSignedDxil(object) ? "" : "DXIL object is not signed";
    if (target != CompileTarget::Spirv)
        return "no check for target " + targetText(target);
    std::string problem;
    if (!zushaders::isWellFormedSpirv(object, &problem))
        return problem;
    std::string output;
    if (!spirvValidator.empty() && !zushaders::validateSpirv(spirvValidator, object, &output))
        return "spirv-val: " + toSingleLine(firstErrorLine(output));
    return "";
}

// Empty when a stored entry loaded and agrees with the place it was found under.
std::string entryFault(bool loaded, const zushaders::ShaderEntry& entry, uint64_t key,
                       uint32_t stage, CompileTarget target, const std::string& spirvValidator) {
    if (!loaded)
        return "cannot be loaded";
    if (entry.record.contentHash != key)
        return fmt::format("its record is for content hash {:016X}", entry.record.contentHash);
    if (static_cast<uint32_t>(entry.record.stage) != stage)
        return "its record is for another stage";
    return objectFault(target, entry.object, spirvValidator);
}

std::string entryLine(uint64_t key, uint32_t stage, uint32_t objectSize, uint32_t recordSize) {
    return fmt::format("{:016X} {} object {} record {}", key, stageText(stage), objectSize,
                       recordSize);
}

// Counts what verify and the listing found wrong; each fault is named on err.
class Faults {
public:
    explicit Faults(std::FILE* err) : err_(err) {}
    void add(const std::string& where, const std::string& what) {
        ++count_;
        fmt::print(err_, "{}: {}\n", where, what);
    }
    size_t count() const { return count_; }
    // Verify checked a SPIR-V object, so the summary says whether a validator saw it.
    void checkedSpirv() { checkedSpirv_ = true; }
    bool spirvChecked() const { return checkedSpirv_; }

private:
    std::FILE* err_;
    size_t count_ = 0;
    bool checkedSpirv_ = false;
};

int finish(const InfoOptions& options, std::FILE* out, size_t entries, const Faults& faults) {
    if (options.verify) {
        // A clean result must not read as validated when only the header could be checked.
        const char* note = faults.spirvChecked() && options.spirvValidator.empty()
                               ? " (SPIR-V by its header only: no spirv-val on PATH)"
                               : "";
        fmt::print(out, "verified: {} entries, {} faults{}\n", entries, faults.count(), note);
    }
    return faults.count() == 0 ? 0 : 1;
}

int showContainer(const InfoOptions& options, std::FILE* out, std::FILE* err) {
    std::string readError;
    const std::vector<uint8_t> bytes = readWholeFile(options.path, &readError);
    if (!readError.empty()) {
        fmt::print(err, "{}\n", readError);
        return 1;
    }
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(bytes.empty() ? nullptr : bytes.data(), bytes.size());
    if (!parsed.ok) {
        fmt::print(err, "parse: {}\n", parsed.error);
        return 1;
    }
    const zushaders::TranslationResult translated =
        zushaders::translateShader(parsed.container, false);
    if (!translated.ok) {
        fmt::print(err, "translate: {}\n", translated.error);
        return 1;
    }
    // The same record as run writes into interface.jsonl for this file.
    RunRecord record;
    record.path = options.path;
    record.name = record.path.stem().string();
    record.kind = parsed.container.stage == zushaders::ShaderStage::Vertex ? "VS" : "PS";
    fmt::print(out, "container: {}\n", options.path);
    fmt::print(out, "content hash: {:016X}\n",
               zushaders::containerContentHash(bytes.data(), bytes.size()));
    fmt::print(out, "interface: {}\n", buildInterfaceRecord(record, parsed.container, translated));
    return 0;
}

int showPack(const InfoOptions& options, std::FILE* out, std::FILE* err) {
    zushaders::PackReader reader;
    std::string error;
    if (!reader.open(options.path, 0, &error)) {
        fmt::print(err, "{}\n", error);
        return 1;
    }
    const uint64_t prelude = zushaders::preludeFingerprint();
    fmt::print(out, "pack: {}\n", options.path);
    fmt::print(out, "format version: {}\n", reader.formatVersion());
    fmt::print(out, "target: {}\n", targetText(reader.target()));
    fmt::print(out, "ABI version: {}\n", reader.abiVersion());
    fmt::print(out, "prelude fingerprint: {:016X}\n", reader.preludeFingerprint());
    fmt::print(out, "toolchain key: {:016X}\n", reader.toolchainKey());
    // Without a compiler only the translator's half of the key can be compared.
    fmt::print(out, "this translator: {}\n",
               matchText(reader.compare(zushaders::kAbiVersion, prelude, reader.toolchainKey())));
    if (options.compareWithCompiler) {
        const std::string description = zushaders::compilerDescription();
        fmt::print(
            out, "loaded compiler {}: {}\n", description,
            matchText(reader.compare(zushaders::kAbiVersion, prelude, zushaders::toolchainKey())));
    }
    const std::vector<uint64_t> keys = reader.keys();
    fmt::print(out, "entries: {}\n", keys.size());
    Faults faults(err);
    for (uint64_t key : keys) {
        const zushaders::PackIndexEntry index = reader.find(key).value();
        std::string line = entryLine(key, index.stage, index.objectSize, index.recordSize);
        if (options.verify) {
            zushaders::ShaderEntry entry;
            const bool loaded = reader.load(key, entry);
            const std::string fault = entryFault(loaded, entry, key, index.stage, reader.target(),
                                                 options.spirvValidator);
            line += fault.empty() ? " ok" : " FAULT";
            if (!fault.empty())
                faults.add(fmt::format("{:016X}", key), fault);
            if (reader.target() == CompileTarget::Spirv)
                faults.checkedSpirv();
        }
        fmt::print(out, "  {}\n", line);
    }
    return finish(options, out, keys.size(), faults);
}

// The .wbse files of a cache folder, sorted by name; false with a message naming the folder.
bool listCacheFiles(const fs::path& folder, std::vector<fs::path>& files, std::string& error) {
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".wbse") == 0 &&
            it->is_regular_file(ignored))
            files.push_back(it->path());
    }
    if (failure) {
        error = "cannot list folder " + folder.string() + ": " + failure.message();
        return false;
    }
    std::sort(files.begin(), files.end());
    return true;
}

// Lists cache entry files by their headers; verify loads each through a cache opened for the
// entry's own target and toolchain key, the way a host would find it.
int showCacheEntries(const InfoOptions& options, const fs::path& folder,
                     const std::vector<fs::path>& files, std::FILE* out, std::FILE* err) {
    std::string description;
    uint64_t compilerKey = 0;
    if (options.compareWithCompiler) {
        description = zushaders::compilerDescription();
        compilerKey = zushaders::toolchainKey();
        fmt::print(out, "loaded compiler {}: toolchain key {:016X}\n", description, compilerKey);
    }
    fmt::print(out, "entries: {}\n", files.size());
    Faults faults(err);
    std::map<std::pair<CompileTarget, uint64_t>, zushaders::ShaderCache> caches;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        std::string error;
        const std::vector<uint8_t> start =
            readFileStart(file, zushaders::kCacheEntryHeaderSize, &error);
        zushaders::CacheEntryHeader header;
        if (!error.empty() ||
            !zushaders::readCacheEntryHeader(start.data(), start.size(), header)) {
            fmt::print(out, "  {} not a cache entry\n", name);
            faults.add(name, error.empty() ? "not a cache entry" : error);
            continue;
        }
        std::string line =
            fmt::format("{} {} toolchain {:016X}",
                        entryLine(header.key, header.stage, header.objectSize, header.recordSize),
                        targetText(header.target), header.toolchainKey);
        if (options.compareWithCompiler && header.toolchainKey != compilerKey)
            line += " stale";
        if (options.verify) {
            zushaders::ShaderCache& cache = caches[{header.target, header.toolchainKey}];
            if (!cache.isOpen())
                cache.open(folder.string(), header.target, header.toolchainKey);
            std::string fault;
            if (fs::path(cache.entryPath(header.key)).filename() != file.filename()) {
                fault = "its name does not match its key and target";
            } else {
                zushaders::ShaderEntry entry;
                const bool loaded = cache.load(header.key, entry);
                fault = entryFault(loaded, entry, header.key, header.stage, header.target,
                                   options.spirvValidator);
            }
            line += fault.empty() ? " ok" : " FAULT";
            if (!fault.empty())
                faults.add(name, fault);
            if (header.target == CompileTarget::Spirv)
                faults.checkedSpirv();
        }
        fmt::print(out, "  {}\n", line);
    }
    return finish(options, out, files.size(), faults);
}

}  // namespace

bool parseInfoOptions(const std::vector<std::string>& args, InfoOptions& options, std::FILE* err) {
    if (args.size() < 3) {
        std::fputs("info <file> [--verify] [--dxc <dir>]\n", err);
        return false;
    }
    options.path = args[2];
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--dxc" && i + 1 < args.size()) {
            options.compilerFolder = args[++i];
            options.compareWithCompiler = true;
        } else {
            std::fprintf(err, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

int showInfo(const InfoOptions& options, std::FILE* out, std::FILE* err) {
    const fs::path path(options.path);
    std::error_code failure;
    if (fs::is_directory(path, failure)) {
        std::vector<fs::path> files;
        std::string error;
        if (!listCacheFiles(path, files, error)) {
            fmt::print(err, "{}\n", error);
            return 1;
        }
        fmt::print(out, "cache: {}\n", options.path);
        return showCacheEntries(options, path, files, out, err);
    }
    std::string error;
    const std::vector<uint8_t> magic = readFileStart(path, 4, &error);
    if (!error.empty()) {
        fmt::print(err, "{}\n", error);
        return 1;
    }
    auto startsWith = [&magic](const char* text) {
        return magic.size() == 4 && std::memcmp(magic.data(), text, 4) == 0;
    };
    if (startsWith("WBSP"))
        return showPack(options, out, err);
    if (startsWith("WBSE")) {
        fmt::print(out, "cache entry: {}\n", options.path);
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        return showCacheEntries(options, folder, {path}, out, err);
    }
    return showContainer(options, out, err);
}

}  // namespace wbshaders
