#include "info.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "compile_cache.h"
#include "file_io.h"
#include "info_report.h"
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

constexpr const char* kResultsHeader =
    "name\tkind\tstage\thlsl\tdxil\tspirv\tsigned\ttranslate_ms\tdxil_ms\tspirv_"
    "ms\terror\twarnings";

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

JsonObject entryFields(uint64_t key, uint32_t stage, uint32_t objectSize, uint32_t recordSize) {
    JsonObject fields;
    fields.text("key", fmt::format("{:016X}", key))
        .text("stage", stageText(stage))
        .number("object", objectSize)
        .number("record", recordSize);
    return fields;
}

// What verify found of one entry, added to its line and its JSON object.
void noteVerdict(InfoReport& report, std::FILE* err, const std::string& where,
                 const std::string& fault, std::string& line, JsonObject& fields) {
    line += fault.empty() ? " ok" : " FAULT";
    fields.text("verified", fault.empty() ? "ok" : fault);
    if (!fault.empty())
        report.fault(err, where, fault);
}

// The summary line of verify, and the exit code of a listing.
int finish(const InfoOptions& options, InfoReport& report, size_t entries, bool spirvChecked) {
    if (options.verify) {
        // A clean result must not read as validated when only the header could be checked.
        const bool headerOnly = spirvChecked && options.spirvValidator.empty();
        report.fact(
            fmt::format("verified: {} entries, {} faults{}", entries, report.faultCount(),
                        headerOnly ? " (SPIR-V by its header only: no spirv-val on PATH)" : ""),
            "verified",
            JsonObject()
                .number("entries", entries)
                .number("faults", report.faultCount())
                .boolean("spirv_by_header_only", headerOnly));
    }
    const int code = report.faultCount() == 0 ? 0 : 1;
    report.finish();
    return code;
}

// Kinds that hold no stored objects say so under --verify.
void nothingToVerify(const InfoOptions& options, InfoReport& report, const char* kind) {
    if (options.verify)
        report.text("verify", fmt::format("nothing to verify in {}", kind));
}

int showContainer(const InfoOptions& options, InfoReport& report, std::FILE* err) {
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
    report.kind("container", options.path);
    report.hex("content hash", zushaders::containerContentHash(bytes.data(), bytes.size()));
    report.raw("interface", buildInterfaceRecord(record, parsed.container, translated));
    nothingToVerify(options, report, "a container: it holds no stored objects");
    report.finish();
    return 0;
}

int showPack(const InfoOptions& options, InfoReport& report, std::FILE* err) {
    zushaders::PackReader reader;
    std::string error;
    if (!reader.open(options.path, 0, &error)) {
        fmt::print(err, "{}\n", error);
        return 1;
    }
    const uint64_t prelude = zushaders::preludeFingerprint();
    report.kind("pack", options.path);
    report.number("format version", reader.formatVersion());
    report.text("target", targetText(reader.target()));
    report.number("ABI version", reader.abiVersion());
    report.hex("prelude fingerprint", reader.preludeFingerprint());
    report.hex("toolchain key", reader.toolchainKey());
    // Without a compiler only the translator's half of the key can be compared.
    report.text("this translator",
                matchText(reader.compare(zushaders::kAbiVersion, prelude, reader.toolchainKey())));
    if (options.compareWithCompiler) {
        const std::string description = zushaders::compilerDescription();
        const std::string verdict = matchText(
            reader.compare(zushaders::kAbiVersion, prelude, zushaders::toolchainKey()));
        report.fact(fmt::format("loaded compiler {}: {}", description, verdict), "loaded_compiler",
                    JsonObject().text("description", description).text("verdict", verdict));
    }
    const std::vector<uint64_t> keys = reader.keys();
    report.beginList("entries", keys.size());
    bool spirvChecked = false;
    for (uint64_t key : keys) {
        const zushaders::PackIndexEntry index = reader.find(key).value();
        std::string line = entryLine(key, index.stage, index.objectSize, index.recordSize);
        JsonObject fields = entryFields(key, index.stage, index.objectSize, index.recordSize);
        if (options.verify) {
            zushaders::ShaderEntry entry;
            const bool loaded = reader.load(key, entry);
            noteVerdict(report, err, fmt::format("{:016X}", key),
                        entryFault(loaded, entry, key, index.stage, reader.target(),
                                   options.spirvValidator),
                        line, fields);
            spirvChecked = spirvChecked || reader.target() == CompileTarget::Spirv;
        }
        report.item(line, fields);
    }
    report.endList();
    return finish(options, report, keys.size(), spirvChecked);
}

// The files of a folder whose names end in extension, sorted by name; false with a message
// naming the folder.
bool listFiles(const fs::path& folder, std::string_view extension, std::vector<fs::path>& files,
               std::string& error) {
    std::error_code failure;
    fs::directory_iterator it(folder, failure);
    for (; !failure && it != fs::directory_iterator(); it.increment(failure)) {
        const std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.size() > extension.size() && name.ends_with(extension) &&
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

// Lists host cache entry files by their headers; verify loads each through a cache opened for
// the entry's own target and toolchain key, the way a host would find it.
int showCacheEntries(const InfoOptions& options, InfoReport& report, const fs::path& folder,
                     const std::vector<fs::path>& files, std::FILE* err) {
    std::string description;
    uint64_t compilerKey = 0;
    if (options.compareWithCompiler) {
        description = zushaders::compilerDescription();
        compilerKey = zushaders::toolchainKey();
        report.fact(
            fmt::format("loaded compiler {}: toolchain key {:016X}", description, compilerKey),
            "loaded_compiler",
            JsonObject()
                .text("description", description)
                .text("toolchain_key", fmt::format("{:016X}", compilerKey)));
    }
    report.beginList("entries", files.size());
    bool spirvChecked = false;
    std::map<std::pair<CompileTarget, uint64_t>, zushaders::ShaderCache> caches;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        std::string error;
        const std::vector<uint8_t> start =
            readFileStart(file, zushaders::kCacheEntryHeaderSize, &error);
        zushaders::CacheEntryHeader header;
        if (!error.empty() ||
            !zushaders::readCacheEntryHeader(start.data(), start.size(), header)) {
            report.item(name + " not a cache entry",
                        JsonObject().text("file", name).text("verified", "not a cache entry"));
            report.fault(err, name, error.empty() ? "not a cache entry" : error);
            continue;
        }
        std::string line =
            fmt::format("{} {} toolchain {:016X}",
                        entryLine(header.key, header.stage, header.objectSize, header.recordSize),
                        targetText(header.target), header.toolchainKey);
        JsonObject fields =
            entryFields(header.key, header.stage, header.objectSize, header.recordSize);
        fields.text("file", name)
            .text("target", targetText(header.target))
            .text("toolchain_key", fmt::format("{:016X}", header.toolchainKey));
        if (options.compareWithCompiler) {
            if (header.toolchainKey != compilerKey)
                line += " stale";
            fields.boolean("stale", header.toolchainKey != compilerKey);
        }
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
            noteVerdict(report, err, name, fault, line, fields);
            spirvChecked = spirvChecked || header.target == CompileTarget::Spirv;
        }
        report.item(line, fields);
    }
    report.endList();
    return finish(options, report, files.size(), spirvChecked);
}

// One compile cache entry as read for the listing.
struct CompileEntry {
    std::string name;
    CompileKey key;  // as its header names it
    bool parsed = false;
    CompiledShader shader;
    CompileSource source;
    std::string problem;      // why it cannot be read; empty when parsed
    std::string nameProblem;  // a cache never serves it under this name
};

CompileEntry readCompileEntry(const fs::path& file) {
    CompileEntry entry;
    entry.name = file.filename().string();
    const std::vector<uint8_t> bytes = readWholeFile(file, &entry.problem);
    if (!entry.problem.empty())
        return entry;
    if (!cacheEntryKey(bytes.data(), bytes.size(), entry.key)) {
        entry.problem = "not a compile cache entry";
        return entry;
    }
    if (!parseCacheEntry(bytes.data(), bytes.size(), entry.key, entry.shader, &entry.source)) {
        entry.problem = "damaged or of another format (version, sizes or hash do not check out)";
        return entry;
    }
    entry.parsed = true;
    // A key is made from the compiler, the target, the stage and the text: an entry whose key
    // does not follow from what it holds was not stored by a compilation of it.
    if (!(compileKeyOf(entry.source.compiler, entry.source.target, entry.source.stage,
                       entry.source.hlsl) == entry.key)) {
        entry.nameProblem = "its key does not follow from its source and compiler";
        return entry;
    }
    CompileKey named;
    if (!compileKeyOfFileName(entry.name, named) || !(named == entry.key))
        entry.nameProblem = "its name does not match its key " + entry.key.hex();
    return entry;
}

// Compiles the entry's source again with the loaded compiler; empty when the result is the one
// stored.
std::string recompileFault(const CompileEntry& entry) {
    zushaders::ShaderCompiler compiler;
    const zushaders::CompileResult result = zushaders::compileHlsl(
        compiler, entry.source.hlsl, entry.source.stage, entry.source.target);
    if (result.ok != entry.shader.result.ok)
        return result.ok ? "compiled again, it compiles, but a failure is stored"
                         : "compiled again, it fails, but an object is stored";
    if (result.object != entry.shader.result.object)
        return "compiled again, it gives another object than the one stored";
    return "";
}

// The entries that --verify --dxc compiles again: every one with --all, else a sample spread
// evenly over those made by the loaded compiler.
std::vector<bool> recompileChoice(const std::vector<bool>& current, bool all) {
    std::vector<bool> chosen(current.size(), false);
    std::vector<size_t> candidates;
    for (size_t i = 0; i < current.size(); ++i)
        if (current[i])
            candidates.push_back(i);
    const size_t count = all ? candidates.size() : std::min(candidates.size(), kRecompileSample);
    for (size_t k = 0; k < count; ++k)
        chosen[candidates[k * candidates.size() / count]] = true;
    return chosen;
}

// The entry's listing line and its JSON object, before any verdict.
void describeCompileEntry(const CompileEntry& entry, std::string& line, JsonObject& fields) {
    fields.text("file", entry.name);
    if (!entry.parsed) {
        line = entry.name + " not a readable compile cache entry";
        return;
    }
    const zushaders::CompileResult& result = entry.shader.result;
    const std::string target = targetText(entry.source.target);
    const std::string stage = stageText(static_cast<uint32_t>(entry.source.stage));
    line = fmt::format("{} {} {} {} object {} messages {} source {}", entry.key.hex(), target,
                       stage, result.ok ? "compiled" : "failed", result.object.size(),
                       result.messages.size(), entry.source.hlsl.size());
    fields.text("key", entry.key.hex())
        .text("target", target)
        .text("stage", stage)
        .boolean("compiled", result.ok)
        .number("object", result.object.size())
        .number("messages", result.messages.size())
        .number("source", entry.source.hlsl.size())
        .text("compiler", entry.source.compiler);
}

int showCompileCache(const InfoOptions& options, InfoReport& report,
                     const std::vector<fs::path>& files, std::FILE* err) {
    const std::string description =
        options.compareWithCompiler ? zushaders::compilerDescription() : std::string();
    const std::string identity =
        options.compareWithCompiler ? zushaders::compilerIdentity() : std::string();
    if (options.compareWithCompiler)
        report.text("loaded compiler", description);
    std::vector<CompileEntry> entries;
    std::vector<bool> current;  // the key is the loaded compiler's for the entry's source
    for (const fs::path& file : files) {
        entries.push_back(readCompileEntry(file));
        const CompileEntry& entry = entries.back();
        current.push_back(entry.parsed && entry.nameProblem.empty() &&
                          options.compareWithCompiler && entry.source.compiler == identity);
    }
    const std::vector<bool> recompile = options.verify && options.compareWithCompiler
                                            ? recompileChoice(current, options.recompileAll)
                                            : std::vector<bool>(files.size(), false);
    report.beginList("entries", entries.size());
    bool spirvChecked = false;
    size_t recompiled = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CompileEntry& entry = entries[i];
        std::string line;
        JsonObject fields;
        describeCompileEntry(entry, line, fields);
        if (options.compareWithCompiler && entry.parsed) {
            // Another compiler's entry: this compiler is never served it.
            if (!current[i])
                line += " stale";
            fields.boolean("stale", !current[i]);
        }
        if (options.verify) {
            std::string fault = entry.problem.empty() ? entry.nameProblem : entry.problem;
            if (fault.empty() && entry.shader.result.ok)
                fault = objectFault(entry.source.target, entry.shader.result.object,
                                    options.spirvValidator);
            if (fault.empty() && recompile[i]) {
                fault = recompileFault(entry);
                ++recompiled;
                line += " recompiled";
                fields.boolean("recompiled", true);
            }
            spirvChecked = spirvChecked || (entry.parsed && entry.shader.result.ok &&
                                            entry.source.target == CompileTarget::Spirv);
            noteVerdict(report, err, entry.name, fault, line, fields);
        } else if (!entry.problem.empty()) {
            report.fault(err, entry.name, entry.problem);
        }
        report.item(line, fields);
    }
    report.endList();
    if (options.verify && options.compareWithCompiler)
        report.text("compiled again",
                    fmt::format("{} of {} entries{}", recompiled, entries.size(),
                                options.recompileAll ? "" : " (--all compiles every entry)"));
    return finish(options, report, entries.size(), spirvChecked);
}

std::vector<std::string> splitFields(const std::string& row) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(row.substr(start, tab - start));
    fields.push_back(row.substr(start));
    return fields;
}

// The reports of a run output folder, counted.
int showRunOutput(const InfoOptions& options, InfoReport& report, const fs::path& folder,
                  std::FILE* err) {
    std::string error;
    const std::vector<uint8_t> table = readWholeFile(folder / "results.tsv", &error);
    if (!error.empty()) {
        fmt::print(err, "{}\n", error);
        return 1;
    }
    // Rows after the header, CR LF ended; kind and stage are the second and third fields.
    std::map<std::string, size_t> statuses;
    size_t rows = 0;
    const std::string text(table.begin(), table.end());
    for (size_t start = text.find("\r\n") + 2; start < text.size();) {
        const size_t end = std::min(text.find("\r\n", start), text.size());
        const std::vector<std::string> fields = splitFields(text.substr(start, end - start));
        ++statuses[(fields.size() > 1 ? fields[1] : "") + " " +
                   (fields.size() > 2 ? fields[2] : "")];
        ++rows;
        start = end + 2;
    }
    report.kind("run output", options.path);
    report.beginList("results", rows);
    for (const auto& [key, count] : statuses)
        report.item(fmt::format("{:<14} {}", key, count),
                    JsonObject().text("status", key).number("containers", count));
    report.endList();
    const std::vector<uint8_t> interfaces = readWholeFile(folder / "interface.jsonl", &error);
    report.number("interface records",
                  static_cast<uint64_t>(std::count(interfaces.begin(), interfaces.end(), '\n')));
    for (const char* sub : {"dxil", "spirv", "hlsl", "failed"}) {
        std::error_code failure;
        size_t count = 0;
        for (fs::directory_iterator it(folder / sub, failure), end; !failure && it != end;
             it.increment(failure))
            ++count;
        report.number(fmt::format("{} files", sub), count);
    }
    nothingToVerify(options, report, "a run output folder: its reports hold no stored objects");
    report.finish();
    return 0;
}

// The start of results.tsv as run writes it.
bool isRunOutput(const fs::path& folder) {
    const std::vector<uint8_t> start = readFileStart(folder / "results.tsv", 200);
    const std::string header = std::string(kResultsHeader) + "\r\n";
    return start.size() >= header.size() &&
           std::memcmp(start.data(), header.data(), header.size()) == 0;
}

int showFolder(const InfoOptions& options, InfoReport& report, std::FILE* err) {
    const fs::path folder(options.path);
    if (isRunOutput(folder))
        return showRunOutput(options, report, folder, err);
    std::vector<fs::path> hostEntries, compileEntries, containers;
    std::string error;
    if (!listFiles(folder, ".wbse", hostEntries, error) ||
        !listFiles(folder, kCompileCacheEntryExtension, compileEntries, error) ||
        !listFiles(folder, ".fxo", containers, error)) {
        fmt::print(err, "{}\n", error);
        return 1;
    }
    if (!hostEntries.empty() && !compileEntries.empty()) {
        fmt::print(err,
                   "{}: holds both host cache entries (.wbse) and compile cache entries (.wbcc); "
                   "name one entry at a time\n",
                   options.path);
        return 1;
    }
    if (!hostEntries.empty()) {
        report.kind("cache", options.path);
        return showCacheEntries(options, report, folder, hostEntries, err);
    }
    if (!compileEntries.empty()) {
        report.kind("compile cache", options.path);
        return showCompileCache(options, report, compileEntries, err);
    }
    if (!containers.empty()) {
        fmt::print(err,
                   "{}: a folder of {} shader containers, not one the tool writes; info takes "
                   "one container at a time, run and pack take the folder\n",
                   options.path, containers.size());
        return 1;
    }
    fmt::print(err,
               "{}: not a folder the tool writes (no results.tsv, .wbse or .wbcc files in it)\n",
               options.path);
    return 1;
}

}  // namespace

bool parseInfoOptions(const std::vector<std::string>& args, InfoOptions& options, std::FILE* err) {
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--verify") {
            options.verify = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--all") {
            options.recompileAll = true;
        } else if (arg == "--dxc" && i + 1 < args.size()) {
            options.compilerFolder = args[++i];
            options.compareWithCompiler = true;
        } else if (options.path.empty() && !arg.empty() && arg.rfind("--", 0) != 0) {
            options.path = arg;
        } else {
            std::fprintf(err, "unknown option %s\n", arg.c_str());
            return false;
        }
    }
    if (options.path.empty()) {
        std::fputs("info <path> [--verify] [--dxc <dir>] [--all] [--json]\n", err);
        return false;
    }
    return true;
}

int showInfo(const InfoOptions& options, std::FILE* out, std::FILE* err) {
    InfoReport report(out, options.json);
    const fs::path path(options.path);
    std::error_code failure;
    if (fs::is_directory(path, failure))
        return showFolder(options, report, err);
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
        return showPack(options, report, err);
    if (startsWith("WBSE")) {
        report.kind("cache entry", options.path);
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        return showCacheEntries(options, report, folder, {path}, err);
    }
    if (startsWith("WBCC")) {
        report.kind("compile cache entry", options.path);
        return showCompileCache(options, report, {path}, err);
    }
    // The container magic, then the stage byte.
    if (magic.size() == 4 && magic[0] == 0x10 && magic[1] == 0x2A && magic[2] == 0x0E &&
        magic[3] <= 1)
        return showContainer(options, report, err);
    fmt::print(err,
               "{}: not a file the tool reads or writes (not a shader container, a pack, a .wbse "
               "host cache entry or a .wbcc compile cache entry)\n",
               options.path);
    return 1;
}

}  // namespace wbshaders
