// The info command: a container's content hash and interface line, a pack's header and entries,
// a cache folder's entries, what --verify finds wrong, and the usage and file errors; every kind
// the tool writes told by its content whatever its name, everything else refused by name, the
// compile cache audit, and the same facts as JSON.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/byte_io.h"
#include "compile_cache.h"
#include "file_io.h"
#include "fxasm.h"
#include "platform/platform.h"
#include "tool_capture.h"
#include "zushaders/abi.h"
#include "zushaders/cache.h"
#include "zushaders/compiler.h"
#include "zushaders/pack.h"
#include "zushaders/record.h"
#include "zushaders/translator.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolOutput;
using testing::writeBytes;
using zushaders::CompileTarget;
using zushaders::ShaderStage;

fs::path examplesFolder() {
    return fs::path(ZU_BINARY_DIR) / "examples";
}

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof(text), "%016llX", static_cast<unsigned long long>(value));
    return text;
}

void putWord(std::vector<uint8_t>& bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// A SPIR-V module that passes the header checks (version 1.5, bound 8) and, because its body
// is one OpCapability Shader, nothing more.
std::vector<uint8_t> spirvHeader(uint32_t magic = 0x07230203, uint32_t version = 0x00010500,
                                 uint32_t bound = 8) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : {magic, version, 0u, bound, 0u, 0x00020011u, 1u})
        putWord(bytes, word);
    return bytes;
}

// "DXBC", then the digest (all zero when unsigned), then some body.
std::vector<uint8_t> dxilObject(bool isSigned) {
    std::vector<uint8_t> bytes = {'D', 'X', 'B', 'C'};
    bytes.insert(bytes.end(), 16, isSigned ? 0x5A : 0x00);
    bytes.insert(bytes.end(), 12, 0x01);
    return bytes;
}

// A signed DXIL object whose body differs from dxilObject's.
std::vector<uint8_t> dxilObjectWithBody(uint8_t body) {
    std::vector<uint8_t> bytes = dxilObject(true);
    std::fill(bytes.begin() + 20, bytes.end(), body);
    return bytes;
}

std::vector<uint8_t> withoutLastByte(std::vector<uint8_t> bytes) {
    bytes.pop_back();
    return bytes;
}

// PATH pointed at a folder without spirv-val while it lives, so that verify checks only what the
// test expects of it.
class NoSpirvValOnPath {
public:
    explicit NoSpirvValOnPath(const fs::path& emptyFolder) {
        const char* path = std::getenv("PATH");
        kept_ = path != nullptr ? path : "";
        setenv("PATH", emptyFolder.c_str(), 1);
    }
    ~NoSpirvValOnPath() { setenv("PATH", kept_.c_str(), 1); }

private:
    std::string kept_;
};

zushaders::ShaderRecord recordFor(uint64_t key, zushaders::ShaderStage stage) {
    zushaders::ShaderRecord record;
    record.stage = stage;
    record.contentHash = key;
    return record;
}

size_t recordSize(const zushaders::ShaderRecord& record) {
    return zushaders::serializeShaderRecord(record).size();
}

std::string outputOf(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(InfoCommand, ContainerGivesItsContentHashAndTheInterfaceLineOfRun) {
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    // Filler after the declared size changes neither the key nor the record.
    std::vector<uint8_t> bytes = readWholeFile(examplesFolder() / "skinned_vs.fxo");
    ASSERT_FALSE(bytes.empty());
    const uint64_t key = zushaders::containerContentHash(bytes.data(), bytes.size());
    bytes.insert(bytes.end(), 12, 0xEE);
    writeBytes(in / "skinned.fxo", std::string(bytes.begin(), bytes.end()));
    ToolOutput run = runTool({"run", in.string(), "--out", (dir.path() / "out").string(),
                              "--no-dxil", "--no-spirv", "--jobs", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<uint8_t> jsonl = readWholeFile(dir.path() / "out" / "interface.jsonl");
    std::string line(jsonl.begin(), jsonl.end());
    ASSERT_GE(line.size(), 2u);
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    line.resize(line.size() - 2);

    const std::string path = (in / "skinned.fxo").string();
    ToolOutput info = runTool({"info", path});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(info.out,
              outputOf({"container: " + path, "content hash: " + hex(key), "interface: " + line}));
}

// The same pack in the layout of format version 1: the header and payload unchanged, index
// entries without their trailing 8-byte entry hash, the index hash recomputed.
std::vector<uint8_t> asFormatVersion1(const std::vector<uint8_t>& pack) {
    const size_t index = static_cast<size_t>(zushaders::detail::loadLe64(pack.data() + 32));
    std::vector<uint8_t> old(pack.begin(), pack.begin() + index);
    old[4] = 1;
    for (size_t at = index; at + zushaders::kPackIndexEntrySize <= pack.size();
         at += zushaders::kPackIndexEntrySize)
        old.insert(old.end(), pack.begin() + at, pack.begin() + at + 48);
    const uint64_t hash = XXH3_64bits(old.data() + index, old.size() - index);
    for (int i = 0; i < 8; ++i)
        old[40 + i] = static_cast<uint8_t>(hash >> (8 * i));
    return old;
}

TEST(InfoCommand, PackHeaderThenOneLinePerEntryInKeyOrder) {
    ScratchDir dir;
    const std::string path = (dir.path() / "game.pack").string();
    zushaders::ShaderPack pack(CompileTarget::Spirv, 0xC0FFEE);
    const auto pixel = recordFor(0xB0, zushaders::ShaderStage::Pixel);
    const auto vertex = recordFor(0x0A, zushaders::ShaderStage::Vertex);
    pack.add(0xB0, pixel.stage, spirvHeader(), pixel);
    pack.add(0x0A, vertex.stage, std::vector<uint8_t>(44, 3), vertex);
    ASSERT_TRUE(pack.write(path));
    const std::vector<uint8_t> written = readWholeFile(path);

    const std::string prelude = hex(zushaders::preludeFingerprint());
    const NoSpirvValOnPath noValidator(dir.path());
    for (const char* version : {"2", "1"}) {
        SCOPED_TRACE(version);
        if (*version == '1') {
            const std::vector<uint8_t> old = asFormatVersion1(written);
            writeBytes(path, std::string(old.begin(), old.end()));
        }
        ToolOutput info = runTool({"info", path, "--verify"});
        EXPECT_EQ(info.exitCode, 1);  // the second object is no SPIR-V
        EXPECT_EQ(info.err, "000000000000000A: no SPIR-V magic\n");
        EXPECT_EQ(
            info.out,
            outputOf({"pack: " + path, std::string("format version: ") + version, "target: spv",
                      "ABI version: 2", "prelude fingerprint: " + prelude,
                      "toolchain key: 0000000000C0FFEE", "this translator: matches", "entries: 2",
                      "  000000000000000A vertex object 44 record " +
                          std::to_string(recordSize(vertex)) + " FAULT",
                      "  00000000000000B0 pixel object 28 record " +
                          std::to_string(recordSize(pixel)) + " ok",
                      "verified: 2 entries, 1 faults (SPIR-V by its header only: no spirv-val "
                      "on PATH)"}));
    }

    // A pack of another translator: its prelude field no longer matches.
    std::vector<uint8_t> bytes = readWholeFile(path);
    bytes[24] ^= 0xFF;
    writeBytes(path, std::string(bytes.begin(), bytes.end()));
    ToolOutput info = runTool({"info", path});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\nthis translator: differs: prelude fingerprint\n"), std::string::npos)
        << info.out;
}

// Each kind of damage verify looks for, one entry each beside a sound one; every fault names
// its entry on standard error and the exit code is 1.
TEST(InfoCommand, VerifyNamesEveryFaultyEntry) {
    struct Entry {
        uint64_t key;
        std::vector<uint8_t> object;
        uint64_t recordKey;  // the content hash its record names
        const char* fault;   // empty: sound
    };
    struct Case {
        CompileTarget target;
        std::vector<Entry> entries;
    };
    const Case cases[] = {
        {CompileTarget::Spirv,
         {{1, spirvHeader(), 1, ""},
          {2, spirvHeader(0x03022307), 2, "no SPIR-V magic"},
          {3, spirvHeader(0x07230203, 0x00020000), 3, "unknown SPIR-V version word 0x00020000"},
          {4, spirvHeader(0x07230203, 0x00010500, 0), 4, "SPIR-V id bound of 0"},
          {5, std::vector<uint8_t>(18, 0), 5,
           "SPIR-V module of 18 bytes is shorter than its header"},
          {6, withoutLastByte(spirvHeader()), 6,
           "SPIR-V module of 27 bytes is no whole number of words"}}},
        {CompileTarget::Dxil,
         {{1, dxilObject(true), 1, ""}, {2, dxilObject(false), 2, "DXIL object is not signed"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.target));
        ScratchDir dir;
        const std::string path = (dir.path() / "p.pack").string();
        zushaders::ShaderPack pack(c.target, 1);
        std::string expectedErr;
        size_t faults = 0;
        for (const Entry& e : c.entries) {
            const auto record = recordFor(e.recordKey, zushaders::ShaderStage::Pixel);
            pack.add(e.key, record.stage, e.object, record);
            if (*e.fault != '\0') {
                expectedErr += hex(e.key) + ": " + e.fault + "\n";
                ++faults;
            }
        }
        ASSERT_TRUE(pack.write(path));
        // spirv-val would add its own faults to the sound-looking modules.
        const NoSpirvValOnPath noValidator(dir.path());
        ToolOutput info = runTool({"info", path, "--verify"});
        EXPECT_EQ(info.exitCode, 1);
        EXPECT_EQ(info.err, expectedErr);
        // Without a validator a clean SPIR-V result says it saw the headers only.
        const std::string note = c.target == CompileTarget::Spirv
                                     ? " (SPIR-V by its header only: no spirv-val on PATH)"
                                     : "";
        EXPECT_NE(info.out.find("\nverified: " + std::to_string(c.entries.size()) + " entries, " +
                                std::to_string(faults) + " faults" + note + "\n"),
                  std::string::npos)
            << info.out;
        EXPECT_NE(info.out.find(" 0000000000000001 pixel object"), std::string::npos);
        EXPECT_NE(info.out.find(" 0000000000000002 pixel object"), std::string::npos);
        EXPECT_NE(info.out.find("\n  0000000000000002 pixel object " +
                                std::to_string(c.entries[1].object.size())),
                  std::string::npos);
    }
}

// A record whose bytes were damaged after the pack was written cannot be loaded.
TEST(InfoCommand, VerifyReportsAnEntryThatCannotBeLoaded) {
    ScratchDir dir;
    const std::string path = (dir.path() / "p.pack").string();
    zushaders::ShaderPack pack(CompileTarget::Dxil, 1);
    const auto record = recordFor(9, zushaders::ShaderStage::Vertex);
    const std::vector<uint8_t> object = dxilObject(true);
    pack.add(9, record.stage, object, record);
    ASSERT_TRUE(pack.write(path));
    std::vector<uint8_t> bytes = readWholeFile(path);
    bytes[zushaders::kPackHeaderSize + object.size()] ^= 0xFF;  // the record's magic
    writeBytes(path, std::string(bytes.begin(), bytes.end()));
    ToolOutput info = runTool({"info", path, "--verify"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err, "0000000000000009: cannot be loaded\n");
    EXPECT_NE(info.out.find(" FAULT\n"), std::string::npos) << info.out;
}

TEST(InfoCommand, VerifyRunsSpirvValWhereItIsInstalled) {
    if (zushaders::platform::findProgramOnPath("spirv-val").empty())
        GTEST_SKIP() << "no spirv-val on PATH";
    ScratchDir dir;
    const std::string path = (dir.path() / "p.pack").string();
    zushaders::ShaderPack pack(CompileTarget::Spirv, 1);
    const auto record = recordFor(5, zushaders::ShaderStage::Pixel);
    pack.add(5, record.stage, spirvHeader(), record);  // a sound header, no entry point
    ASSERT_TRUE(pack.write(path));
    ToolOutput info = runTool({"info", path, "--verify"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err.rfind("0000000000000005: spirv-val: ", 0), 0u) << info.err;
}

TEST(InfoCommand, CacheFolderListsItsEntriesAndVerifyChecksEach) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "cache";
    zushaders::ShaderCache spirv;
    zushaders::ShaderCache dxil;
    ASSERT_TRUE(spirv.open(folder.string(), CompileTarget::Spirv, 0x11));
    ASSERT_TRUE(dxil.open(folder.string(), CompileTarget::Dxil, 0x22));
    zushaders::ShaderEntry entry;
    entry.key = 0x30;
    entry.stage = zushaders::ShaderStage::Vertex;
    entry.record = recordFor(0x30, entry.stage);
    entry.object = spirvHeader();
    ASSERT_TRUE(spirv.store(entry));
    entry.key = 0x40;
    entry.stage = zushaders::ShaderStage::Pixel;
    entry.record = recordFor(0x40, entry.stage);
    entry.object = dxilObject(true);
    ASSERT_TRUE(dxil.store(entry));
    const size_t record = recordSize(entry.record);
    writeBytes(folder / "junk.wbse", "not an entry at all, but long enough for a header.");
    writeBytes(folder / "notes.txt", "ignored");
    // An entry under another key's name is not served by the cache.
    fs::copy_file(dxil.entryPath(0x40), dxil.entryPath(0x41));

    const NoSpirvValOnPath noValidator(dir.path());
    ToolOutput info = runTool({"info", folder.string()});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err, "junk.wbse: not a cache entry\n");
    const std::string rec = std::to_string(record);
    EXPECT_EQ(info.out, outputOf({"cache: " + folder.string(), "entries: 4",
                                  "  0000000000000030 vertex object 28 record " + rec +
                                      " spv toolchain 0000000000000011",
                                  "  0000000000000040 pixel object 32 record " + rec +
                                      " dxil toolchain 0000000000000022",
                                  "  0000000000000040 pixel object 32 record " + rec +
                                      " dxil toolchain 0000000000000022",
                                  "  junk.wbse not a cache entry"}));

    info = runTool({"info", folder.string(), "--verify"});
    EXPECT_EQ(info.exitCode, 1);
    EXPECT_EQ(info.err,
              "0000000000000041.dxil.wbse: its name does not match its key and target\n"
              "junk.wbse: not a cache entry\n");
    EXPECT_NE(info.out.find("toolchain 0000000000000011 ok\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\nverified: 4 entries, 2 faults (SPIR-V by its header only: no "
                            "spirv-val on PATH)\n"),
              std::string::npos)
        << info.out;

    // One entry file on its own.
    info = runTool({"info", spirv.entryPath(0x30), "--verify"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.substr(0, info.out.find('\n')), "cache entry: " + spirv.entryPath(0x30));
}

TEST(InfoCommand, UsageAndFileErrors) {
    ScratchDir dir;
    writeBytes(dir.path() / "junk.fxo", "junk");
    // The container magic and a stage byte: a container, but a damaged one.
    writeBytes(dir.path() / "short.fxo", std::string("\x10\x2A\x0E\x01", 4));
    const std::string pack = (dir.path() / "p.pack").string();
    ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Spirv, 1).write(pack));
    std::vector<uint8_t> bytes = readWholeFile(pack);
    bytes[40] ^= 1;  // the index hash
    writeBytes(pack, std::string(bytes.begin(), bytes.end()));
    const std::string missing = (dir.path() / "absent").string();
    const zushaders::ContainerParseResult damaged =
        zushaders::parseShaderContainer("\x10\x2A\x0E\x01", 4);

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string err;  // the whole text, or its start when it ends in "..."
    };
    const Case cases[] = {
        {{"info"}, 2, "info <path> [--verify] [--dxc <dir>] [--all] [--json]\n"},
        {{"info", "--verify"}, 2, "info <path> [--verify] [--dxc <dir>] [--all] [--json]\n"},
        {{"info", pack, pack}, 2, "unknown option " + pack + "\n"},
        {{"info", pack, "--fast"}, 2, "unknown option --fast\n"},
        {{"info", pack, "--dxc"}, 2, "unknown option --dxc\n"},
        {{"info", missing}, 1, "cannot open " + missing + ": ..."},
        {{"info", pack}, 1, pack + ": index corrupt\n"},
        {{"info", (dir.path() / "short.fxo").string()}, 1, "parse: " + damaged.error + "\n"},
        {{"info", pack, "--dxc", missing}, 1, "DXC: ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ToolOutput result = runTool(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        if (c.err.size() > 3 && c.err.substr(c.err.size() - 3) == "...")
            EXPECT_EQ(result.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << result.err;
        else
            EXPECT_EQ(result.err, c.err);
    }
}

// What info tells of every kind the tool writes, told by content whatever the name.
std::string withPath(std::string text, const std::string& path) {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, path);
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

CompiledShader compiled(std::vector<uint8_t> object) {
    CompiledShader shader;
    shader.result.ok = !object.empty();
    shader.result.completed = true;
    shader.result.object = std::move(object);
    shader.isSigned = shader.result.ok;
    return shader;
}

// A compile cache entry for the HLSL text as the given compiler would key it.
CompileKey storeEntry(CompileCache& cache, const std::string& description, const std::string& hlsl,
                      const CompiledShader& shader) {
    const CompileSource source{CompileTarget::Dxil, ShaderStage::Pixel, hlsl, description};
    const CompileKey key = compileKeyOf(description, source.target, source.stage, hlsl);
    cache.store(key, shader, source);
    return key;
}

std::string makeCompileCache(const fs::path& folder) {
    CompileCache cache;
    std::string warning;
    EXPECT_TRUE(cache.open(folder, uint64_t{1} << 30, warning)) << warning;
    storeEntry(cache, "d", "a", compiled(dxilObject(true)));
    return folder.string();
}

std::string makeHostCache(const fs::path& folder) {
    zushaders::ShaderCache cache;
    EXPECT_TRUE(cache.open(folder.string(), CompileTarget::Dxil, 7));
    zushaders::ShaderEntry entry;
    entry.key = 0x30;
    entry.stage = ShaderStage::Pixel;
    entry.record.stage = entry.stage;
    entry.record.contentHash = entry.key;
    entry.object = dxilObject(true);
    EXPECT_TRUE(cache.store(entry));
    return cache.entryPath(entry.key);
}

std::string copiedAs(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    return to.string();
}

TEST(InfoKinds, EveryKindIsToldByItsContentAndAnythingElseIsRefusedByName) {
    struct Case {
        const char* name;
        std::function<std::string(const fs::path&)> make;  // returns the path to give info
        int exitCode;
        std::string first;        // first line of standard output, or of standard error on refusal
        int verifyExitCode = -1;  // when it differs from exitCode
    };
    const Case cases[] = {
        {"container under a pack's name",
         [](const fs::path& dir) {
             return copiedAs(examplesFolder() / "skinned_vs.fxo", dir / "shader.wbsp");
         },
         0, "container: @"},
        {"pack under a container's name",
         [](const fs::path& dir) {
             const std::string path = (dir / "pack.fxo").string();
             EXPECT_TRUE(zushaders::ShaderPack(CompileTarget::Spirv, 1).write(path));
             return path;
         },
         0, "pack: @"},
        {"host cache entry under another name",
         [](const fs::path& dir) { return copiedAs(makeHostCache(dir / "c"), dir / "entry.bin"); },
         // Under another name no cache would serve it.
         0, "cache entry: @", 1},
        {"host cache folder",
         [](const fs::path& dir) {
             makeHostCache(dir / "c");
             return (dir / "c").string();
         },
         0, "cache: @"},
        {"compile cache entry under another name",
         [](const fs::path& dir) {
             makeCompileCache(dir / "cc");
             return copiedAs(fs::directory_iterator(dir / "cc")->path(), dir / "entry.bin");
         },
         0, "compile cache entry: @", 1},
        {"compile cache folder", [](const fs::path& dir) { return makeCompileCache(dir / "cc"); },
         0, "compile cache: @"},
        {"run output folder",
         [](const fs::path& dir) {
             const std::string out = (dir / "out").string();
             EXPECT_EQ(runTool({"run", examplesFolder().string(), "--out", out, "--no-dxil",
                                "--no-spirv", "--quiet"})
                           .exitCode,
                       0);
             return out;
         },
         0, "run output: @"},
        {"text file",
         [](const fs::path& dir) {
             writeBytes(dir / "notes.fxo", "just some notes");
             return (dir / "notes.fxo").string();
         },
         1,
         "@: not a file the tool reads or writes (not a shader container, a pack, a .wbse host "
         "cache entry or a .wbcc compile cache entry)"},
        {"empty folder", [](const fs::path& dir) { return dir.string(); }, 1,
         "@: not a folder the tool writes (no results.tsv, .wbse or .wbcc files in it)"},
        {"the root folder", [](const fs::path&) { return std::string("/"); }, 1,
         "@: not a folder the tool writes (no results.tsv, .wbse or .wbcc files in it)"},
        {"folder of containers",
         [](const fs::path& dir) {
             copiedAs(examplesFolder() / "skinned_vs.fxo", dir / "a.fxo");
             copiedAs(examplesFolder() / "skinned_vs.fxo", dir / "b.fxo");
             return dir.string();
         },
         1,
         "@: a folder of 2 shader containers, not one the tool writes; info takes one container "
         "at a time, run and pack take the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = c.make(dir.path());
        const ToolOutput result = runTool({"info", path});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(firstLine(c.exitCode == 0 ? result.out : result.err), withPath(c.first, path));
        if (c.exitCode != 0)
            EXPECT_EQ(result.out, "");
        // Every kind answers --verify, and --json gives one document of the same kind.
        const ToolOutput verified = runTool({"info", "--verify", path});
        EXPECT_EQ(verified.exitCode, c.verifyExitCode < 0 ? c.exitCode : c.verifyExitCode)
            << verified.err;
        if (c.exitCode != 0)
            continue;
        EXPECT_TRUE(verified.out.find("\nverified: ") != std::string::npos ||
                    verified.out.find("\nverify: nothing to verify in ") != std::string::npos)
            << verified.out;
        const ToolOutput json = runTool({"info", path, "--json"});
        EXPECT_EQ(json.exitCode, 0) << json.err;
        const std::string kind = c.first.substr(0, c.first.find(": "));
        EXPECT_EQ(json.out.rfind("{\"kind\":\"" + kind + "\",\"path\":\"" + path + "\",", 0), 0u)
            << json.out;
        EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
        EXPECT_EQ(json.out.substr(json.out.size() - 14), ",\"faults\":[]}\n") << json.out;
    }
}

TEST(InfoKinds, RunOutputCountsItsReports) {
    ScratchDir dir;
    const std::string out = (dir.path() / "out").string();
    ASSERT_EQ(runTool({"run", examplesFolder().string(), "--out", out, "--no-dxil", "--no-spirv",
                       "--hlsl", "--quiet"})
                  .exitCode,
              0);
    const ToolOutput result = runTool({"info", out, "--verify"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "run output: " + out +
                              "\nresults: 11\n  PS ok          7\n  VS ok          4\n"
                              "interface records: 11\ndxil files: 0\nspirv files: 0\n"
                              "hlsl files: 11\nfailed files: 0\n"
                              "verify: nothing to verify in a run output folder: its reports "
                              "hold no stored objects\n");
    const ToolOutput json = runTool({"info", out, "--json"});
    EXPECT_NE(json.out.find("\"results\":[{\"status\":\"PS ok\",\"containers\":7},"
                            "{\"status\":\"VS ok\",\"containers\":4}],\"interface_records\":11,"),
              std::string::npos)
        << json.out;
}

// Each entry is read whole and checked: its name against its key, the hash, the object.
TEST(InfoKinds, CompileCacheVerifyChecksEveryEntry) {
    ScratchDir dir;
    const fs::path folder = dir.path() / "cc";
    CompileCache cache;
    std::string warning;
    ASSERT_TRUE(cache.open(folder, uint64_t{1} << 30, warning));
    const CompileKey good = storeEntry(cache, "d", "good", compiled(dxilObject(true)));
    const CompileKey failed = storeEntry(cache, "d", "failed", compiled({}));
    const CompileKey unsigned_ = storeEntry(cache, "d", "unsigned", compiled(dxilObject(false)));
    const CompileKey damaged = storeEntry(cache, "d", "damaged", compiled(dxilObject(true)));
    std::vector<uint8_t> bytes = readWholeFile(cache.entryPath(damaged));
    bytes.back() ^= 1;
    writeBytes(cache.entryPath(damaged), std::string(bytes.begin(), bytes.end()));
    // Another key's entry under this name.
    const CompileKey moved{good.low ^ 1, good.high};
    fs::copy_file(cache.entryPath(good), cache.entryPath(moved));
    // Under the key of one text, sound in every byte, but holding another text: planted.
    const CompileKey victim = compileKeyOf("d", CompileTarget::Dxil, ShaderStage::Pixel, "victim");
    const std::vector<uint8_t> plant =
        serializeCacheEntry(victim, compiled(dxilObject(true)),
                            CompileSource{CompileTarget::Dxil, ShaderStage::Pixel, "other", "d"});
    writeBytes(cache.entryPath(victim), std::string(plant.begin(), plant.end()));

    const ToolOutput result = runTool({"info", folder.string(), "--verify"});
    EXPECT_EQ(result.exitCode, 1);
    const std::string n = ".wbcc: ";
    for (const std::string& fault :
         {damaged.hex() + n +
              "damaged or of another format (version, sizes or hash do not check "
              "out)\n",
          unsigned_.hex() + n + "DXIL object is not signed\n",
          moved.hex() + n + "its name does not match its key " + good.hex() + "\n",
          victim.hex() + n + "its key does not follow from its source and compiler\n"})
        EXPECT_NE(result.err.find(fault), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 4) << result.err;
    EXPECT_NE(
        result.out.find(good.hex() + " dxil pixel compiled object 32 messages 0 source 4 ok\n"),
        std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(failed.hex() + " dxil pixel failed object 0 messages 0 source 6 ok\n"),
        std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\nverified: 6 entries, 4 faults\n"), std::string::npos)
        << result.out;
}

#ifdef ZU_STANDIN_LIBRARY
// With --dxc, entries of the loaded compiler are compiled again and compared: a planted object
// whose entry checks out in every other way is found; another compiler's entry is stale.
TEST(InfoKindsStandin, DxcCompilesEntriesAgainAndComparesTheObjects) {
    zutest::inFreshProcess([] {
        ScratchDir dir;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, nullptr));
        // Entries are keyed by the compiler's identity: its description and its files' hashes.
        const std::string description = zushaders::compilerIdentity();
        const fs::path folder = dir.path() / "cc";
        CompileCache cache;
        std::string warning;
        ASSERT_TRUE(cache.open(folder, uint64_t{1} << 30, warning));
        zushaders::ShaderCompiler compiler;
        const auto compiledNow = [&](const std::string& hlsl) {
            CompiledShader shader;
            shader.result =
                zushaders::compileHlsl(compiler, hlsl, ShaderStage::Pixel, CompileTarget::Dxil);
            shader.isSigned = zushaders::isSignedDxil(shader.result.object);
            return shader;
        };
        const CompileKey honest = storeEntry(cache, description, "honest", compiledNow("honest"));
        const CompileKey planted =
            storeEntry(cache, description, "planted", compiled(dxilObjectWithBody(7)));
        const CompileKey other = storeEntry(cache, "another compiler", "x", compiledNow("x"));

        const ToolOutput result =
            runTool({"info", folder.string(), "--verify", "--all", "--dxc", ZU_STANDIN_LIBRARY});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, planted.hex() +
                                  ".wbcc: compiled again, it gives another object than the one "
                                  "stored\n");
        EXPECT_NE(result.out.find(honest.hex() + " dxil pixel compiled object "),
                  std::string::npos);
        EXPECT_NE(result.out.find(" recompiled ok\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(" recompiled FAULT\n"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find(other.hex() + " dxil pixel compiled object 27 messages 0 "
                                                "source 1 stale ok\n"),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("\ncompiled again: 2 of 3 entries\n"), std::string::npos)
            << result.out;
    });
}
#endif

#ifdef ZU_STANDIN_LIBRARY
// With --dxc the pack is compared with the loaded compiler's toolchain key.
TEST(InfoCommandStandin, DxcTellsWhetherThePackMatchesTheLoadedCompiler) {
    zutest::inFreshProcess([] {
        ScratchDir dir;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, nullptr));
        const std::string description = zushaders::compilerDescription();
        const std::string own = (dir.path() / "own.pack").string();
        const std::string other = (dir.path() / "other.pack").string();
        ASSERT_TRUE(
            zushaders::ShaderPack(CompileTarget::Dxil, zushaders::toolchainKey()).write(own));
        // The description alone is not this compiler's key.
        const std::string byDescription = (dir.path() / "description.pack").string();
        ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Dxil, zushaders::toolchainKey(description))
                        .write(byDescription));
        ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Dxil, 7).write(other));
        for (const auto& [path, verdict] :
             {std::pair{own, std::string("matches")},
              std::pair{other, std::string("differs: toolchain key")},
              std::pair{byDescription, std::string("differs: toolchain key")}}) {
            ToolOutput info = runTool({"info", path, "--dxc", ZU_STANDIN_LIBRARY});
            EXPECT_EQ(info.exitCode, 0) << info.err;
            EXPECT_NE(info.out.find("\nloaded compiler " + description + ": " + verdict + "\n"),
                      std::string::npos)
                << info.out;
        }
    });
}
#endif

}  // namespace
}  // namespace wbshaders
