// The info command: a container's content hash and interface line, a pack's header and entries,
// a cache folder's entries, what --verify finds wrong, and the usage and file errors.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/byte_io.h"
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

#ifdef ZU_STANDIN_LIBRARY
// With --dxc the pack is compared with the loaded compiler's toolchain key.
TEST(InfoCommandStandin, DxcTellsWhetherThePackMatchesTheLoadedCompiler) {
    zutest::inFreshProcess([] {
        ScratchDir dir;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, nullptr));
        const std::string description = zushaders::compilerDescription();
        const std::string own = (dir.path() / "own.pack").string();
        const std::string other = (dir.path() / "other.pack").string();
        ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Dxil, zushaders::toolchainKey(description))
                        .write(own));
        ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Dxil, 7).write(other));
        for (const auto& [path, verdict] :
             {std::pair{own, std::string("matches")},
              std::pair{other, std::string("differs: toolchain key")}}) {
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
