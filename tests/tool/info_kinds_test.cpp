// info tells every kind of file and folder the tool writes by its content, whatever its name,
// refuses everything else by name, audits a compile cache, and gives the same facts as JSON.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "compile_cache.h"
#include "file_io.h"
#include "tool_capture.h"
#include "zushaders/cache.h"
#include "zushaders/compiler.h"
#include "zushaders/pack.h"
#include "zushaders/record.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolOutput;
using testing::writeBytes;
using zushaders::CompileTarget;
using zushaders::ShaderStage;

// ZU_BINARY_DIR is a macro set by the build, so the containers read here must be in its examples
// folder before these tests run.
fs::path examplesFolder() {
    return fs::path(ZU_BINARY_DIR) / "examples";
}

// Puts path in place of each '@'. The search starts again from the beginning after each
// replacement, so path must hold no '@' itself. "pack: @" with the path /tmp/p.fxo gives "pack:
// /tmp/p.fxo".
std::string withPath(std::string text, const std::string& path) {
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, path);
    return text;
}

// Text without a newline comes back whole, because find then gives npos and substr takes
// everything up to the end.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// "DXBC", a digest, then a body; the digest is zero when unsigned.
std::vector<uint8_t> dxilObject(bool isSigned, char body = 1) {
    // The sizes add up to 4 + 16 + 12 = 32 bytes, the "object 32" that the verify listing is
    // expected to show below.
    std::vector<uint8_t> bytes = {'D', 'X', 'B', 'C'};
    bytes.insert(bytes.end(), 16, isSigned ? 0x5A : 0x00);
    bytes.insert(bytes.end(), 12, static_cast<uint8_t>(body));
    return bytes;
}

// An empty object stands for a failed compile. Any other object is marked ok and signed without a
// look at its digest, so dxilObject(false) is stored as signed and only a check of the object's
// own bytes can tell.
CompiledShader compiled(std::vector<uint8_t> object) {
    CompiledShader shader;
    // Must be read before the move on the next line, which takes the bytes out of object.
    shader.result.ok = !object.empty();
    shader.result.object = std::move(object);
    shader.isSigned = shader.result.ok;
    return shader;
}

// A compile cache entry for the HLSL text as the given compiler would key it.
CompileKey storeEntry(CompileCache& cache, const std::string& description, const std::string& hlsl,
                      const CompiledShader& shader) {
    const CompileSource source{CompileTarget::Dxil, ShaderStage::Pixel, hlsl};
    // The description of the compiler is part of the key, so the same text stored under two
    // descriptions gives two entries.
    const CompileKey key = compileKeyOf(description, source.target, source.stage, hlsl);
    cache.store(key, shader, source);
    return key;
}

// Stores exactly one entry; a caller that takes the first file of the folder relies on that.
std::string makeCompileCache(const fs::path& folder) {
    CompileCache cache;
    std::string warning;
    EXPECT_TRUE(cache.open(folder, uint64_t{1} << 30, warning)) << warning;
    storeEntry(cache, "d", "a", compiled(dxilObject(true)));
    return folder.string();
}

// Returns the path of the entry's file rather than the folder, so a caller can copy the file to
// another name or ignore the result and use the folder.
std::string makeHostCache(const fs::path& folder) {
    zushaders::ShaderCache cache;
    EXPECT_TRUE(cache.open(folder.string(), CompileTarget::Dxil, 7));
    zushaders::ShaderEntry entry;
    entry.key = 0x30;
    entry.stage = ShaderStage::Pixel;
    // The record repeats the stage and the key of the entry around it, so that the two agree.
    entry.record.stage = entry.stage;
    entry.record.contentHash = entry.key;
    entry.object = dxilObject(true);
    EXPECT_TRUE(cache.store(entry));
    return cache.entryPath(entry.key);
}

// copy_file throws when the target exists or its folder doesn't, so each target needs a new name
// inside a folder already made.
std::string copiedAs(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to);
    return to.string();
}

// Each case builds its file or folder in a scratch folder of its own, then info runs on it three
// ways: plain, with --verify and with --json. Refused cases stop after the first two.
TEST(InfoKinds, EveryKindIsToldByItsContentAndAnythingElseIsRefusedByName) {
    struct Case {
        const char* name;
        std::function<std::string(const fs::path&)> make;  // returns the path to give info
        int exitCode;
        // An '@' stands for the path that make returns, which isn't known until the case runs.
        std::string first;        // first line of standard output, or of standard error on refusal
        // No expected exit code is negative, so -1 can mean "same as exitCode".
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
             // The order of a directory_iterator is unspecified; taking its first file is sound
             // because the folder holds one entry.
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
             // The name ends like a container's, so only the content can lead to the refusal.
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
             // Two copies under different names give the count of 2 in the expected message.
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
        // A new folder for each case keeps names such as "c" and "cc" from colliding, and lets the
        // empty folder be empty and the folder of containers hold just its two files.
        ScratchDir dir;
        const std::string path = c.make(dir.path());
        const ToolOutput result = runTool({"info", path});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // A success is reported on standard output and a refusal on standard error, so the exit
        // code picks the stream to compare.
        EXPECT_EQ(firstLine(c.exitCode == 0 ? result.out : result.err), withPath(c.first, path));
        if (c.exitCode != 0)
            EXPECT_EQ(result.out, "");
        // Every kind answers --verify, and --json gives one document of the same kind.
        const ToolOutput verified = runTool({"info", "--verify", path});
        // A renamed host cache entry shows the difference: plain info exits with 0, while --verify
        // exits with 1 because the name no longer fits the key.
        EXPECT_EQ(verified.exitCode, c.verifyExitCode < 0 ? c.exitCode : c.verifyExitCode)
            << verified.err;
        // A refused path has no verify summary and no JSON document to compare.
        if (c.exitCode != 0)
            continue;
        // The leading newline demands that the summary start a line of its own after the first.
        EXPECT_TRUE(verified.out.find("\nverified: ") != std::string::npos ||
                    verified.out.find("\nverify: nothing to verify in ") != std::string::npos)
            << verified.out;
        const ToolOutput json = runTool({"info", path, "--json"});
        EXPECT_EQ(json.exitCode, 0) << json.err;
        // "cache entry: @" gives the kind "cache entry", so the text and JSON forms must use the
        // same word.
        const std::string kind = c.first.substr(0, c.first.find(": "));
        // rfind with position 0 can only match at the very start, which makes this a prefix test.
        // The path is compared as it stands, so it must hold nothing that JSON would escape.
        EXPECT_EQ(json.out.rfind("{\"kind\":\"" + kind + "\",\"path\":\"" + path + "\",", 0), 0u)
            << json.out;
        EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one line";
        // The expected tail is 14 characters long, counting its newline. The faults are empty even
        // for renamed entries, since this call doesn't pass --verify.
        EXPECT_EQ(json.out.substr(json.out.size() - 14), ",\"faults\":[]}\n") << json.out;
    }
}

TEST(InfoKinds, RunOutputCountsItsReports) {
    ScratchDir dir;
    const std::string out = (dir.path() / "out").string();
    // An assertion rather than an expectation, because everything after it reads the folder this
    // run writes.
    ASSERT_EQ(runTool({"run", examplesFolder().string(), "--out", out, "--no-dxil", "--no-spirv",
                       "--hlsl", "--quiet"})
                  .exitCode,
              0);
    const ToolOutput result = runTool({"info", out, "--verify"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The whole output is compared, so the counts follow the examples folder: 7 pixel and 4 vertex
    // shaders make 11 results, and --hlsl gives one file for each. A change to the examples
    // changes these numbers.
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
    // A failed compile is a valid entry: it has no object, yet verify must list it as ok.
    const CompileKey failed = storeEntry(cache, "d", "failed", compiled({}));
    // The entry claims to be signed, so the fault must come from the zero digest in the object
    // itself.
    const CompileKey unsigned_ = storeEntry(cache, "d", "unsigned", compiled(dxilObject(false)));
    const CompileKey damaged = storeEntry(cache, "d", "damaged", compiled(dxilObject(true)));
    std::vector<uint8_t> bytes = readWholeFile(cache.entryPath(damaged));
    // Flipping one bit keeps the file's length, so a check of sizes alone would not find the
    // damage.
    bytes.back() ^= 1;
    writeBytes(cache.entryPath(damaged), std::string(bytes.begin(), bytes.end()));
    // Another key's entry under this name.
    const CompileKey moved{good.low ^ 1, good.high};
    // The copied bytes are intact and still carry the key of good; only the file name is wrong, so
    // this entry has a single fault.
    fs::copy_file(cache.entryPath(good), cache.entryPath(moved));

    const ToolOutput result = runTool({"info", folder.string(), "--verify"});
    EXPECT_EQ(result.exitCode, 1);
    const std::string n = ".wbcc: ";
    // Each fault is searched for by itself, so the order in which the folder is read doesn't
    // matter.
    for (const std::string& fault :
         {damaged.hex() + n +
              "damaged or of another format (version, sizes or hash do not check "
              "out)\n",
          unsigned_.hex() + n + "DXIL object is not signed\n",
          moved.hex() + n + "its name does not match its key " + good.hex() + "\n"})
        EXPECT_NE(result.err.find(fault), std::string::npos) << result.err;
    // Three lines for three expected faults rule out any further complaint, such as one about good
    // or failed.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3) << result.err;
    // The source size is the length of the HLSL text: "good" has 4 characters, and "failed" below
    // has 6.
    EXPECT_NE(
        result.out.find(good.hex() + " dxil pixel compiled object 32 messages 0 source 4 ok\n"),
        std::string::npos)
        << result.out;
    EXPECT_NE(
        result.out.find(failed.hex() + " dxil pixel failed object 0 messages 0 source 6 ok\n"),
        std::string::npos)
        << result.out;
    // Four stored entries and the renamed copy make 5; damaged, unsigned_ and moved are the 3
    // faults.
    EXPECT_NE(result.out.find("\nverified: 5 entries, 3 faults\n"), std::string::npos)
        << result.out;
}

#ifdef ZU_STANDIN_LIBRARY
// With --dxc, entries of the loaded compiler are compiled again and compared: a planted object
// whose entry checks out in every other way is found; another compiler's entry is stale.
TEST(InfoKindsStandin, DxcCompilesEntriesAgainAndComparesTheObjects) {
    // The loaded compiler library is state of the whole process, so this body runs in one of its
    // own, apart from the other tests.
    zutest::inFreshProcess([] {
        ScratchDir dir;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, nullptr));
        // Read after the library is loaded, so that the keys built from it belong to the compiler
        // that --dxc names below.
        const std::string description = zushaders::compilerDescription();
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
            storeEntry(cache, description, "planted", compiled(dxilObject(true, 7)));
        // The object is a real result of the loaded compiler, but the key names another one, so
        // info can't expect to reproduce it and marks it stale.
        const CompileKey other = storeEntry(cache, "another compiler", "x", compiledNow("x"));

        const ToolOutput result =
            runTool({"info", folder.string(), "--verify", "--all", "--dxc", ZU_STANDIN_LIBRARY});
        EXPECT_EQ(result.exitCode, 1);
        // Comparing all of standard error shows that the planted object is the only fault and that
        // a stale entry is not one.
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
        // honest and planted are compiled again; other is stale and is left out, which gives 2 of
        // 3.
        EXPECT_NE(result.out.find("\ncompiled again: 2 of 3 entries\n"), std::string::npos)
            << result.out;
    });
}
#endif

}  // namespace
}  // namespace wbshaders
