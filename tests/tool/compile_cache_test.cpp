// The compile cache and the batch's shared compilations: entries that do not check out are never
// served and are rewritten, least recently used entries go first, a folder that cannot be used
// costs one warning, one text met by many workers at once is compiled once, and packs come out
// byte for byte the same with or without the cache, also when two processes share it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compile_cache.h"
#include "compile_sharing.h"
#include "file_io.h"
#include "options.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "run_batch.h"
#include "run_test_support.h"
#include "zushaders/compiler.h"
#include "zushaders/pack.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolOutput;
using testing::writeBytes;
using zushaders::CompileTarget;
using zushaders::ShaderStage;

CompiledShader sampleShader(bool ok = true) {
    CompiledShader shader;
    shader.result.ok = ok;
    shader.result.completed = true;
    if (ok)
        shader.result.object = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5};
    shader.result.messages = ok ? "warning: w\n" : "error: e\n";
    shader.isSigned = ok;
    return shader;
}

const CompileKey kKey = compileKeyOf("dxcompiler 1.0", CompileTarget::Dxil, ShaderStage::Pixel,
                                     "float4 main() : SV_Target { return 0; }");

TEST(CompileKey, ChangesWithEveryPartOfTheCompilation) {
    const std::string hlsl = "float4 main() : SV_Target { return 0; }";
    const std::set<std::string> keys = {
        kKey.hex(),
        compileKeyOf("dxcompiler 1.1", CompileTarget::Dxil, ShaderStage::Pixel, hlsl).hex(),
        compileKeyOf("dxcompiler 1.0", CompileTarget::Spirv, ShaderStage::Pixel, hlsl).hex(),
        compileKeyOf("dxcompiler 1.0", CompileTarget::Dxil, ShaderStage::Vertex, hlsl).hex(),
        compileKeyOf("dxcompiler 1.0", CompileTarget::Dxil, ShaderStage::Pixel, hlsl + " ").hex(),
        // Moving a byte from the description into the text is another input, not the same bytes.
        compileKeyOf("dxcompiler 1.", CompileTarget::Dxil, ShaderStage::Pixel, "0" + hlsl).hex(),
    };
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(kKey.hex().size(), 32u);
    EXPECT_EQ(kKey, compileKeyOf("dxcompiler 1.0", CompileTarget::Dxil, ShaderStage::Pixel, hlsl));
}

TEST(CacheEntry, ReadsBackAndRefusesEveryDamagedForm) {
    for (bool ok : {true, false}) {
        const CompiledShader shader = sampleShader(ok);
        const std::vector<uint8_t> bytes = serializeCacheEntry(kKey, shader);
        CompiledShader back;
        ASSERT_TRUE(parseCacheEntry(bytes.data(), bytes.size(), kKey, back));
        EXPECT_EQ(back.result.ok, ok);
        EXPECT_EQ(back.result.object, shader.result.object);
        EXPECT_EQ(back.result.messages, shader.result.messages);
        EXPECT_EQ(back.isSigned, shader.isSigned);
    }

    // The source comes back as it went in, so an audit can check the key and compile it again.
    const CompileSource source{CompileTarget::Spirv, ShaderStage::Pixel, "float4 main();",
                               "dxcompiler 1.0"};
    const std::vector<uint8_t> good = serializeCacheEntry(kKey, sampleShader(), source);
    CompileSource sourceBack;
    CompiledShader shaderBack;
    ASSERT_TRUE(parseCacheEntry(good.data(), good.size(), kKey, shaderBack, &sourceBack));
    EXPECT_EQ(sourceBack.target, source.target);
    EXPECT_EQ(sourceBack.stage, source.stage);
    EXPECT_EQ(sourceBack.hlsl, source.hlsl);
    EXPECT_EQ(sourceBack.compiler, source.compiler);
    CompileKey named;
    ASSERT_TRUE(compileKeyOfFileName(kKey.hex() + ".wbcc", named));
    EXPECT_EQ(named, kKey);
    EXPECT_FALSE(compileKeyOfFileName(kKey.hex() + ".wbse", named));
    EXPECT_FALSE(compileKeyOfFileName("G" + kKey.hex().substr(1) + ".wbcc", named));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CompileKey key = kKey;
    };
    auto flipped = [&](size_t at) {
        std::vector<uint8_t> bytes = good;
        bytes[at] ^= 0x01;
        return bytes;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    const CompileKey other{kKey.low ^ 1, kKey.high};
    std::vector<Case> cases = {
        {"empty", {}},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 64)},
        {"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"one byte too many", longer},
        {"wrong magic", flipped(0)},
        {"wrong version", flipped(4)},
        {"other flags", flipped(27)},
        {"object size", flipped(32)},
        {"damaged object", flipped(65)},
        {"unknown target", flipped(49)},
        {"compiler description size", flipped(60)},
        {"damaged source", flipped(good.size() - 1 - source.compiler.size())},
        {"damaged compiler description", flipped(good.size() - 1)},
        {"damaged messages",
         flipped(good.size() - 1 - source.hlsl.size() - source.compiler.size())},
        {"damaged hash", flipped(40)},
        {"another key's entry", good, other},
        {"another key stored inside", serializeCacheEntry(other, sampleShader())},
    };
    for (const Case& c : cases) {
        CompiledShader out;
        EXPECT_FALSE(
            parseCacheEntry(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size(), c.key, out))
            << c.what;
    }
}

// An entry sound in every byte under a text's key, but holding another text, was not stored by a
// compilation of that text: it is not served for it.
TEST(CompileCacheFolder, ServesAnEntryOnlyForTheSourceItHolds) {
    ScratchDir dir;
    CompileCache cache;
    std::string warning;
    ASSERT_TRUE(cache.open(dir.path() / "cache", uint64_t{1} << 30, warning)) << warning;
    const CompileSource asked{CompileTarget::Dxil, ShaderStage::Pixel, "victim", "d"};
    const CompileKey key = compileKeyOf("d", asked.target, asked.stage, asked.hlsl);
    struct Case {
        const char* what;
        CompileSource held;
        bool served;
    };
    const Case cases[] = {
        {"the same source", asked, true},
        {"another text", {asked.target, asked.stage, "other", "d"}, false},
        {"another stage", {asked.target, ShaderStage::Vertex, "victim", "d"}, false},
        {"another target", {CompileTarget::Spirv, asked.stage, "victim", "d"}, false},
        {"another compiler", {asked.target, asked.stage, "victim", "e"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cache.store(key, sampleShader(), c.held);
        CompiledShader loaded;
        EXPECT_EQ(cache.load(key, loaded, &asked), c.served);
        EXPECT_TRUE(cache.load(key, loaded)) << "without a source to hold it to, the entry loads";
    }
}

TEST(CompileCacheFolder, StoresLoadsAndPrunesTheLeastRecentlyUsed) {
    ScratchDir dir;
    CompileCache cache;
    std::string warning;
    ASSERT_TRUE(cache.open(dir.path() / "cache" / "deep", 0, warning)) << warning;
    const CompiledShader shader = sampleShader();
    std::vector<CompileKey> keys;
    for (int i = 0; i < 3; ++i) {
        keys.push_back(compileKeyOf("d", CompileTarget::Spirv, ShaderStage::Vertex,
                                    "text " + std::to_string(i)));
        cache.store(keys.back(), shader);
    }
    const uint64_t entrySize = fs::file_size(cache.entryPath(keys[0]));
    // Oldest first: 0, 1, 2; then using 0 makes 1 the least recently used.
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 3; ++i)
        fs::last_write_time(cache.entryPath(keys[i]), now - std::chrono::hours(3 - i));
    CompiledShader loaded;
    ASSERT_TRUE(cache.load(keys[0], loaded));
    EXPECT_EQ(loaded.result.object, shader.result.object);

    // A batch that stores one more entry prunes to two: the new one and the one just used.
    CompileCache bounded;
    ASSERT_TRUE(bounded.open(cache.folder(), 2 * entrySize, warning));
    writeBytes(cache.folder() / "notes.txt", std::string(10 * entrySize, 'x'));  // not an entry
    bounded.prune();
    EXPECT_TRUE(fs::exists(cache.entryPath(keys[1]))) << "nothing stored, nothing pruned";
    keys.push_back(compileKeyOf("d", CompileTarget::Spirv, ShaderStage::Vertex, "text 3"));
    bounded.store(keys[3], shader);
    bounded.prune();
    EXPECT_TRUE(fs::exists(cache.entryPath(keys[0])));
    EXPECT_FALSE(fs::exists(cache.entryPath(keys[1])));
    EXPECT_FALSE(fs::exists(cache.entryPath(keys[2])));
    EXPECT_TRUE(fs::exists(cache.entryPath(keys[3])));
    EXPECT_TRUE(fs::exists(cache.folder() / "notes.txt"));
}

TEST(CompileCacheFolder, AFolderThatCannotBeUsedWarnsOnceAndStoresNothing) {
    ScratchDir dir;
    writeBytes(dir.path() / "file", "x");
    CompileCache blocked;
    std::string warning;
    EXPECT_FALSE(blocked.open(dir.path() / "file", 1 << 20, warning));
    EXPECT_FALSE(blocked.isOpen());
    EXPECT_NE(warning.find(dir.path().string() + "/file"), std::string::npos) << warning;

    // A folder that goes away under the batch: the first failed store warns, the rest are quiet.
    CompileCache cache;
    ASSERT_TRUE(cache.open(dir.path() / "gone", 1 << 20, warning));
    std::FILE* warnings = std::tmpfile();
    cache.setWarningStream(warnings);
    fs::remove(dir.path() / "gone");
    writeBytes(dir.path() / "gone", "now a file");
    for (int i = 0; i < 3; ++i)
        cache.store(compileKeyOf("d", CompileTarget::Dxil, ShaderStage::Pixel, std::to_string(i)),
                    sampleShader());
    const std::string text = testing::readBack(warnings);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(text.rfind("warning: compile cache: ", 0), 0u) << text;
}

// Something other than a file at one entry's name costs that entry alone: the batch keeps
// storing the others and says nothing.
TEST(CompileCacheFolder, AFolderAtOneEntrysNameIsThatEntrysMissOnly) {
    ScratchDir dir;
    CompileCache cache;
    std::string warning;
    ASSERT_TRUE(cache.open(dir.path() / "cache", 1 << 20, warning)) << warning;
    std::FILE* warnings = std::tmpfile();
    cache.setWarningStream(warnings);
    const CompileKey blocked = compileKeyOf("d", CompileTarget::Dxil, ShaderStage::Pixel, "a");
    const CompileKey free = compileKeyOf("d", CompileTarget::Dxil, ShaderStage::Pixel, "b");
    fs::create_directories(cache.entryPath(blocked) / "inner");
    cache.store(blocked, sampleShader());
    cache.store(free, sampleShader());
    CompiledShader loaded;
    EXPECT_FALSE(cache.load(blocked, loaded));
    EXPECT_TRUE(cache.load(free, loaded));
    EXPECT_EQ(testing::readBack(warnings), "");
}

// Whom a cache folder trusts: its own user's folder that nobody else may write, unless sharing is
// asked for; a folder anybody may write never. The message names the folder and what is wrong.
TEST(CompileCacheTrust, AFolderIsUsedOnlyWhenNobodyElseMayWriteIt) {
    ScratchDir dir;
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool needsRoot;
        std::string privateProblem;  // empty: used
        std::string sharedProblem;
    };
    const auto folderWithMode = [](fs::perms mode) {
        return [mode](const fs::path& p) {
            fs::create_directory(p);
            fs::permissions(p, mode);
        };
    };
    const std::string shareHint = "; set WBSHADERS_CACHE_SHARED=1 to share a cache on purpose";
    const Case cases[] = {
        {"new", [](const fs::path&) {}, false, "", ""},
        {"own 0755", folderWithMode(fs::perms(0755)), false, "", ""},
        {"own 0775", folderWithMode(fs::perms(0775)), false,
         "its group may write to it (mode 0775)" + shareHint, ""},
        {"own 0777", folderWithMode(fs::perms(0777)), false, "anyone may write to it (mode 0777)",
         "anyone may write to it (mode 0777)"},
        {"sticky 1777", folderWithMode(fs::perms(01777)), false,
         "anyone may write to it (mode 1777)", "anyone may write to it (mode 1777)"},
        {"a file", [](const fs::path& p) { writeBytes(p, "x"); }, false, "it is not a folder",
         "it is not a folder"},
        {"a link to nothing",
         [&](const fs::path& p) { fs::create_directory_symlink(dir.path() / "nowhere", p); }, false,
         "it is a link to the missing " + (dir.path() / "nowhere").string(),
         "it is a link to the missing " + (dir.path() / "nowhere").string()},
        {"another user's",
         [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms(0755));
             EXPECT_EQ(chown(p.c_str(), 65534, 65534), 0);
         },
         true, "it belongs to user 65534, not to this user (0)" + shareHint, ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        for (bool shared : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " private"));
            if (c.needsRoot && !root)
                continue;  // said below
            const fs::path folder = dir.path() / ("f" + std::to_string(index++));
            c.make(folder);
            CompileCache cache;
            std::string warning;
            const std::string& problem = shared ? c.sharedProblem : c.privateProblem;
            EXPECT_EQ(cache.open(folder, 1 << 20, warning, shared), problem.empty());
            EXPECT_EQ(cache.isOpen(), problem.empty());
            EXPECT_EQ(warning, problem.empty() ? ""
                                               : "cannot use the compile cache " + folder.string() +
                                                     ": " + problem);
        }
    }
    // A private cache's new folder takes no write permission for others from the umask.
    const mode_t saved = umask(0);
    CompileCache fresh;
    std::string warning;
    EXPECT_TRUE(fresh.open(dir.path() / "umask0" / "cache", 1 << 20, warning)) << warning;
    umask(saved);
    fresh.store(kKey, sampleShader());
    EXPECT_EQ(fs::status(fresh.entryPath(kKey)).permissions() &
                  (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    if (!root)
        GTEST_SKIP() << "the folder of another user needs root to make; the other cases ran";
}

// An entry is served only when it is this user's and nobody else may write it; a shared cache
// serves any owner's entry that not everybody may write. The first refusal is told once.
TEST(CompileCacheTrust, AnEntryIsServedOnlyWhenItsOwnerIsTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "entries of another user need root to make";
    ScratchDir dir;
    CompileCache own;
    CompileCache shared;
    std::string warning;
    ASSERT_TRUE(own.open(dir.path() / "cache", 1 << 20, warning)) << warning;
    ASSERT_TRUE(shared.open(dir.path() / "cache", 1 << 20, warning, true)) << warning;
    std::FILE* warnings = std::tmpfile();
    own.setWarningStream(warnings);
    shared.setWarningStream(stderr);
    const struct {
        const char* name;
        uid_t owner;
        fs::perms mode;
        bool servedPrivately;
        bool servedShared;
    } cases[] = {
        {"own 0644", 0, fs::perms(0644), true, true},
        {"own 0664", 0, fs::perms(0664), false, true},
        {"own 0666", 0, fs::perms(0666), false, false},
        {"nobody's 0644", 65534, fs::perms(0644), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        own.store(kKey, sampleShader());
        const fs::path entry = own.entryPath(kKey);
        fs::permissions(entry, c.mode);
        ASSERT_EQ(chown(entry.c_str(), c.owner, c.owner), 0);
        CompiledShader loaded;
        EXPECT_EQ(own.load(kKey, loaded), c.servedPrivately);
        EXPECT_EQ(shared.load(kKey, loaded), c.servedShared);
    }
    const std::string told = testing::readBack(warnings);
    EXPECT_EQ(told, "warning: compile cache: not serving " + own.entryPath(kKey).string() +
                        ": others may write to it (mode 0664)\n");
}

TEST(CacheOptions, FolderComesFromTheOptionsTheVariableOrTheUsersCacheFolder) {
    const char* saved = std::getenv("WBSHADERS_CACHE");
    const std::string kept = saved != nullptr ? saved : "";
    struct Case {
        const char* variable;  // null: unset
        const char* xdg;
        const char* home;
        CacheOptions options;
        const char* folder;
    };
    CacheOptions given;
    given.folder = "/given";
    CacheOptions off;
    off.enabled = false;
    off.folder = "/given";
    const Case cases[] = {
        {"/env", "/xdg", "/home/u", given, "/given"},
        {"/env", "/xdg", "/home/u", off, ""},
        {"/env", "/xdg", "/home/u", {}, "/env"},
        {"off", "/xdg", "/home/u", {}, ""},
        {"", "/xdg", "/home/u", {}, "/xdg/wbshaders"},
        {nullptr, "", "/home/u", {}, "/home/u/.cache/wbshaders"},
        {nullptr, nullptr, nullptr, {}, ""},
    };
    const char* savedXdg = std::getenv("XDG_CACHE_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string xdgKept = savedXdg != nullptr ? savedXdg : "";
    const std::string homeKept = savedHome != nullptr ? savedHome : "";
    const auto put = [](const char* name, const char* value) {
        if (value == nullptr)
            unsetenv(name);
        else
            setenv(name, value, 1);
    };
    for (const Case& c : cases) {
        put("WBSHADERS_CACHE", c.variable);
        put("XDG_CACHE_HOME", c.xdg);
        put("HOME", c.home);
        EXPECT_EQ(resolveCacheFolder(c.options), c.folder);
    }
    put("WBSHADERS_CACHE", saved != nullptr ? kept.c_str() : nullptr);
    put("XDG_CACHE_HOME", savedXdg != nullptr ? xdgKept.c_str() : nullptr);
    put("HOME", savedHome != nullptr ? homeKept.c_str() : nullptr);

    uint64_t bytes = 0;
    for (const auto& [text, value] :
         std::vector<std::pair<const char*, uint64_t>>{{"0", 0},
                                                       {"123", 123},
                                                       {"4K", 4096},
                                                       {"3M", 3u << 20},
                                                       {"4G", 4ull << 30},
                                                       {"2T", 2ull << 40}}) {
        EXPECT_TRUE(parseByteSize(text, bytes)) << text;
        EXPECT_EQ(bytes, value) << text;
    }
    for (const char* bad :
         {"", "K", "4k", "-1", "1.5G", "4 G", "99999999999999999999", "17179869184G"})
        EXPECT_FALSE(parseByteSize(bad, bytes)) << bad;
}

// Threads storing and loading the same few entries of one folder at once: a load finds nothing
// or exactly what was stored, never a part of it.
TEST(CompileCacheThreads, ManyThreadsStoreAndLoadTheSameEntries) {
    ScratchDir dir;
    CompileCache cache;
    std::string warning;
    ASSERT_TRUE(cache.open(dir.path() / "cache", 1 << 20, warning)) << warning;
    std::FILE* warnings = std::tmpfile();
    cache.setWarningStream(warnings);
    constexpr int kKeys = 3;
    std::vector<CompileKey> keys;
    std::vector<CompiledShader> shaders;
    for (int k = 0; k < kKeys; ++k) {
        keys.push_back(compileKeyOf("d", CompileTarget::Dxil, ShaderStage::Pixel,
                                    "text " + std::to_string(k)));
        CompiledShader shader = sampleShader();
        shader.result.object.resize(4096 + 512 * k, static_cast<uint8_t>(k));
        shaders.push_back(shader);
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                const int k = (round + t) % kKeys;
                if ((round + t) % 2 == 0) {
                    cache.store(keys[k], shaders[k]);
                    continue;
                }
                CompiledShader loaded;
                if (cache.load(keys[k], loaded) &&
                    (loaded.result.object != shaders[k].result.object ||
                     loaded.result.messages != shaders[k].result.messages))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(testing::readBack(warnings), "");
    for (int k = 0; k < kKeys; ++k) {
        CompiledShader loaded;
        EXPECT_TRUE(cache.load(keys[k], loaded));
    }
}

#ifdef ZU_STANDIN_LIBRARY
// Lines of the stand-in's call log that are compilations.
size_t compileCalls(const fs::path& log) {
    size_t calls = 0;
    for (const std::string& line : testing::splitOn(readText(log), "\n"))
        calls += line.rfind("compile ", 0) == 0 ? 1 : 0;
    return calls;
}

// Many workers meet a few texts at once: each text reaches the compiler once, and every worker
// gets that one result.
TEST(CompileSharingThreads, ATextMetByManyWorkersAtOnceIsCompiledOnce) {
    zutest::inFreshProcess([] {
        ScratchDir dir;
        setenv("ZU_STANDIN_LOG", (dir.path() / "log").c_str(), 1);
        std::string error;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, &error)) << error;
        CompileSharing sharing(zushaders::compilerDescription(), true, nullptr);
        constexpr int kWorkers = 12;
        constexpr int kTexts = 3;
        std::vector<std::shared_ptr<const CompiledShader>> results(kWorkers * kTexts);
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w) {
            workers.emplace_back([&, w] {
                zushaders::ShaderCompiler compiler;
                for (int t = 0; t < kTexts; ++t) {
                    const int text = (t + w) % kTexts;
                    results[w * kTexts + text] =
                        sharing.compile(compiler, "text " + std::to_string(text),
                                        ShaderStage::Pixel, CompileTarget::Dxil);
                }
            });
        }
        for (std::thread& worker : workers)
            worker.join();
        unsetenv("ZU_STANDIN_LOG");
        const CompileCounts counts = sharing.counts();
        EXPECT_EQ(counts.requested, uint64_t{kWorkers * kTexts});
        EXPECT_EQ(counts.compiled, uint64_t{kTexts});
        EXPECT_EQ(counts.shared, uint64_t{(kWorkers - 1) * kTexts});
        EXPECT_EQ(compileCalls(dir.path() / "log"), size_t{kTexts});
        for (int w = 0; w < kWorkers; ++w) {
            for (int t = 0; t < kTexts; ++t)
                EXPECT_EQ(results[w * kTexts + t], results[t]) << w << " " << t;
        }

        // Beyond the kept size a finished result is let go: a later duplicate compiles again,
        // to the same bytes.
        CompileSharing forgetful(zushaders::compilerDescription(), true, nullptr, 0);
        zushaders::ShaderCompiler compiler;
        const auto first =
            forgetful.compile(compiler, "text", ShaderStage::Vertex, CompileTarget::Spirv);
        const auto second =
            forgetful.compile(compiler, "text", ShaderStage::Vertex, CompileTarget::Spirv);
        EXPECT_EQ(forgetful.counts().compiled, 2u);
        EXPECT_EQ(first->result.object, second->result.object);
    });
}

struct PackRun {
    ToolOutput output;
    std::string pack;
};

std::string compiledLine(const std::string& out) {
    std::smatch match;
    static const std::regex line("\ncompiled [^\n]*\n");
    return std::regex_search(out, match, line) ? match.str().substr(1, match.length() - 2) : "";
}

// Copies of the samples under several names: every text appears three times.
fs::path tripledSamples(const fs::path& root, size_t& distinct) {
    const fs::path in = root / "in";
    fs::create_directories(in);
    const fs::path examples = fs::path(ZU_BINARY_DIR) / "examples";
    distinct = 0;
    for (const auto& entry : fs::directory_iterator(examples)) {
        if (entry.path().extension() != ".fxo")
            continue;
        ++distinct;
        for (const char* copy : {"a_", "b_", "c_"})
            fs::copy_file(entry.path(), in / (copy + entry.path().filename().string()));
    }
    return in;
}

// Damages entries in each way a reader must refuse; returns how many.
size_t damageEntries(const fs::path& cache) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(cache)) {
        if (entry.path().extension() == ".wbcc")
            entries.push_back(entry.path());
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_GE(entries.size(), 5u);
    if (entries.size() < 5)
        return 0;
    fs::resize_file(entries[0], fs::file_size(entries[0]) - 3);  // truncated
    std::string bytes = readText(entries[1]);
    bytes[bytes.size() / 2] ^= 0x40;  // damaged
    writeBytes(entries[1], bytes);
    writeBytes(entries[2], "WBSE another format, but long enough to pass for a header");
    fs::copy_file(entries[4], entries[3], fs::copy_options::overwrite_existing);  // other key
    return 4;
}

TEST(CompileCacheStandin, SharedThenCachedThenDamagedEntriesRecompiledAndRewritten) {
    zutest::inFreshProcess([] {
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");
        ScratchDir dir;
        size_t distinct = 0;
        const fs::path in = tripledSamples(dir.path(), distinct);
        ASSERT_GE(distinct, 5u);
        const std::string cache = (dir.path() / "cache").string();
        const auto pack = [&](const std::string& name, std::vector<std::string> extra) {
            std::vector<std::string> args = {
                "pack",  in.string(),        "--out",  (dir.path() / name).string(),
                "--dxc", ZU_STANDIN_LIBRARY, "--jobs", "8"};
            args.insert(args.end(), extra.begin(), extra.end());
            return runTool(args);
        };
        const size_t all = 3 * distinct;
        const auto counts = [](size_t compiled, size_t of, size_t shared, size_t cached) {
            return "compiled " + std::to_string(compiled) + " of " + std::to_string(of) + " (" +
                   std::to_string(shared) + " shared, " + std::to_string(cached) + " from cache)";
        };

        ToolOutput cold = pack("cold.pack", {"--cache", cache});
        ASSERT_EQ(cold.exitCode, 0) << cold.err;
        EXPECT_EQ(cold.err, "");
        EXPECT_EQ(compiledLine(cold.out), counts(distinct, all, all - distinct, 0)) << cold.out;

        ToolOutput warm = pack("warm.pack", {"--cache", cache});
        EXPECT_EQ(compiledLine(warm.out), counts(0, all, all - distinct, distinct)) << warm.out;

        const size_t damaged = damageEntries(cache);
        ToolOutput repaired = pack("repaired.pack", {"--cache", cache});
        EXPECT_EQ(compiledLine(repaired.out),
                  counts(damaged, all, all - distinct, distinct - damaged))
            << repaired.out;
        ToolOutput again = pack("again.pack", {"--cache", cache});
        EXPECT_EQ(compiledLine(again.out), counts(0, all, all - distinct, distinct)) << again.out;

        ToolOutput none = pack("none.pack", {"--no-cache"});
        EXPECT_EQ(compiledLine(none.out), counts(distinct, all, all - distinct, 0)) << none.out;
        const std::string expected = readText(dir.path() / "none.pack");
        for (const char* name : {"cold.pack", "warm.pack", "repaired.pack", "again.pack"})
            EXPECT_EQ(readText(dir.path() / name), expected) << name;

        // The variable chooses the folder when no option does; an unusable one warns once.
        setenv("WBSHADERS_CACHE", cache.c_str(), 1);
        ToolOutput fromVariable = pack("variable.pack", {});
        EXPECT_EQ(compiledLine(fromVariable.out), counts(0, all, all - distinct, distinct));
        writeBytes(dir.path() / "blocked", "x");
        ToolOutput blocked = pack("blocked.pack", {"--cache", (dir.path() / "blocked").string()});
        setenv("WBSHADERS_CACHE", "off", 1);
        EXPECT_EQ(blocked.exitCode, 0);
        EXPECT_EQ(std::count(blocked.err.begin(), blocked.err.end(), '\n'), 1) << blocked.err;
        EXPECT_EQ(blocked.err.rfind("warning: cannot use the compile cache ", 0), 0u)
            << blocked.err;
        EXPECT_EQ(compiledLine(blocked.out), counts(distinct, all, all - distinct, 0));
        EXPECT_EQ(readText(dir.path() / "blocked.pack"), expected);
    });
}
// Only outcomes that are a function of the key are kept: a call that failed, gave no result or
// no object, or a rejection without a word is compiled again by the next healthy batch, while a
// completed rejection with its diagnostics is served like an object.
TEST(CompileCacheStandin, OnlyCompletedCompilationsAreKept) {
    zutest::inFreshProcess([] {
        ScratchDir dir;
        size_t distinct = 0;
        const fs::path in = tripledSamples(dir.path(), distinct);
        const size_t all = 3 * distinct;
        const struct {
            const char* mode;
            const char* messages;  // null: none
            bool kept;
        } cases[] = {
            {"compile-fails", nullptr, false},
            {"compile-no-result", nullptr, false},
            {"no-object", nullptr, false},
            {"status-fails", nullptr, false},
            {"status-fails", "shader.hlsl:1:1: error: no\n", true},
        };
        int index = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.mode) + (c.messages != nullptr ? " with messages" : ""));
            const std::string cache = (dir.path() / ("cache" + std::to_string(index++))).string();
            const auto pack = [&] {
                return runTool({"pack", in.string(), "--out", (dir.path() / "p.pack").string(),
                                "--dxc", ZU_STANDIN_LIBRARY, "--jobs", "4", "--cache", cache,
                                "--allow-empty"});
            };
            setenv("ZU_STANDIN_MODE", c.mode, 1);
            if (c.messages != nullptr)
                setenv("ZU_STANDIN_MESSAGES", c.messages, 1);
            const ToolOutput failing = pack();
            EXPECT_EQ(failing.exitCode, 0) << failing.err;
            if (!c.kept) {
                unsetenv("ZU_STANDIN_MODE");
                unsetenv("ZU_STANDIN_MESSAGES");
            }
            const ToolOutput next = pack();
            unsetenv("ZU_STANDIN_MODE");
            unsetenv("ZU_STANDIN_MESSAGES");
            EXPECT_EQ(compiledLine(next.out),
                      "compiled " + std::to_string(c.kept ? 0 : distinct) + " of " +
                          std::to_string(all) + " (" + std::to_string(all - distinct) +
                          " shared, " + std::to_string(c.kept ? distinct : 0) + " from cache)")
                << next.out;
        }
    });
}

// Two compiler builds that describe themselves alike (here the stand-in and a copy one byte
// longer) share no cache entries and give their packs different toolchain keys.
TEST(CompileCacheStandin, AnotherBuildOfTheSameDescriptionNeverHits) {
    ScratchDir dir;
    size_t distinct = 0;
    const fs::path in = tripledSamples(dir.path(), distinct);
    const fs::path other = dir.path() / "other" / "libdxcompiler.so";
    fs::create_directories(other.parent_path());
    fs::copy_file(ZU_STANDIN_LIBRARY, other);
    writeBytes(other, readText(other) + "\x01");
    const std::string cache = (dir.path() / "cache").string();
    const auto packWith = [&](const std::string& library, const std::string& name) {
        zutest::inFreshProcess([&] {
            const ToolOutput result =
                runTool({"pack", in.string(), "--out", (dir.path() / name).string(), "--dxc",
                         library, "--jobs", "4", "--cache", cache});
            EXPECT_EQ(result.exitCode, 0) << result.err;
            writeBytes(dir.path() / (name + ".counts"), compiledLine(result.out));
        });
        return readText(dir.path() / (name + ".counts"));
    };
    const std::string all = std::to_string(3 * distinct);
    const std::string cold = "compiled " + std::to_string(distinct) + " of " + all + " (" +
                             std::to_string(2 * distinct) + " shared, 0 from cache)";
    EXPECT_EQ(packWith(ZU_STANDIN_LIBRARY, "a.pack"), cold);
    EXPECT_EQ(packWith(other.string(), "b.pack"), cold);
    zushaders::PackReader a;
    zushaders::PackReader b;
    ASSERT_TRUE(a.open((dir.path() / "a.pack").string()));
    ASSERT_TRUE(b.open((dir.path() / "b.pack").string()));
    EXPECT_NE(a.toolchainKey(), b.toolchainKey());
}

// Runs a shell command line as user nobody; false when that cannot be done here.
bool runAsNobody(const std::string& commandLine, std::string& output) {
    const std::string setpriv = zushaders::platform::findProgramOnPath("setpriv");
    if (setpriv.empty())
        return false;
    const zushaders::platform::ProgramResult result =
        zushaders::platform::runProgram({setpriv, "--reuid=65534", "--regid=65534",
                                         "--clear-groups", "/bin/sh", "-c", commandLine});
    output = result.output;
    return result.started && result.exitCode == 0;
}

// Another user who may write into a root's cache folder plants a valid entry, with another
// object, under a key the next pack asks for. It is never served: while the folder is open to
// others the cache is not used at all, and after the folder is closed again the planted entry
// (still the other user's) is compiled anew.
TEST(CompileCacheTwoUsers, APlantedEntryIsNeverServed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to act as user nobody through setpriv";
    std::string probe;
    if (!runAsNobody("true", probe))
        GTEST_SKIP() << "cannot act as user nobody here: " << probe;
    zutest::inFreshProcess([] {
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");
        ScratchDir dir;
        fs::permissions(dir.path(), fs::perms(0755));
        size_t distinct = 0;
        const fs::path in = tripledSamples(dir.path(), distinct);
        const fs::path cache = dir.path() / "cache";
        const auto pack = [&](const std::string& name) {
            return runTool({"pack", in.string(), "--out", (dir.path() / name).string(), "--dxc",
                            ZU_STANDIN_LIBRARY, "--jobs", "4", "--cache", cache.string()});
        };
        ASSERT_EQ(pack("cold.pack").exitCode, 0);
        const std::string expected = readText(dir.path() / "cold.pack");

        // The planted entry: valid for the first entry's key, with an object of its own.
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(cache))
            entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        ASSERT_FALSE(entries.empty());
        const std::string name = entries[0].stem().string();
        const CompileKey key{std::stoull(name.substr(16), nullptr, 16),
                             std::stoull(name.substr(0, 16), nullptr, 16)};
        CompiledShader planted = sampleShader();
        planted.result.object = {'D', 'X', 'B', 'C', 'P', 'L', 'A', 'N', 'T', 'E', 'D'};
        const std::vector<uint8_t> bytes = serializeCacheEntry(key, planted);
        writeBytes(dir.path() / "planted", std::string(bytes.begin(), bytes.end()));
        fs::permissions(dir.path() / "planted", fs::perms(0644));

        fs::permissions(cache, fs::perms(0777));
        std::string output;
        ASSERT_TRUE(runAsNobody("cp " + (dir.path() / "planted").string() + " " +
                                    entries[0].string() + ".new && mv -f " + entries[0].string() +
                                    ".new " + entries[0].string(),
                                output))
            << output;
        struct stat placed;
        ASSERT_EQ(stat(entries[0].c_str(), &placed), 0);
        ASSERT_EQ(placed.st_uid, 65534u) << "the entry is not nobody's";

        const ToolOutput open = pack("open.pack");
        EXPECT_EQ(open.err, "warning: cannot use the compile cache " + cache.string() +
                                ": anyone may write to it (mode 0777); going on without it\n");
        EXPECT_TRUE(readText(dir.path() / "open.pack") == expected) << "another object was packed";

        fs::permissions(cache, fs::perms(0755));
        const ToolOutput closed = pack("closed.pack");
        EXPECT_EQ(closed.err, "warning: compile cache: not serving " + entries[0].string() +
                                  ": it belongs to user 65534, not to this user\n");
        EXPECT_EQ(compiledLine(closed.out), "compiled 1 of " + std::to_string(3 * distinct) + " (" +
                                                std::to_string(2 * distinct) + " shared, " +
                                                std::to_string(distinct - 1) + " from cache)");
        EXPECT_TRUE(readText(dir.path() / "closed.pack") == expected)
            << "another object was packed";
    });
}

// Everything run writes, but the time columns: the rows, the interface file and every product
// and failure file with its bytes.
std::map<std::string, std::string> runProducts(const fs::path& out) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file())
            continue;
        const std::string name = fs::relative(entry.path(), out).string();
        std::string bytes = readText(entry.path());
        if (name == "results.tsv") {
            bytes.clear();
            for (std::vector<std::string> row : testing::rowsOf(entry.path())) {
                row.erase(row.begin() + 7, row.begin() + 10);
                for (const std::string& field : row)
                    bytes += field + "\t";
                bytes += "\n";
            }
        }
        files[name] = bytes;
    }
    return files;
}

// run gives every container its own row, objects, failure files and messages, the same with
// sharing or without, with a cold cache or a warm one.
TEST(CompileCacheStandin, RunWritesTheSameFilesWithAndWithoutSharingAndCache) {
    zutest::inFreshProcess([] {
        setenv("ZU_STANDIN_MODE", "dxil-fails,vertex-only", 1);
        setenv("ZU_STANDIN_MESSAGES", "shader.hlsl:2:1: error: vertex says no\n", 1);
        ScratchDir dir;
        size_t distinct = 0;
        const fs::path in = tripledSamples(dir.path(), distinct);
        const std::string cache = (dir.path() / "cache").string();
        const auto run = [&](const std::string& name, const std::vector<std::string>& extra) {
            std::vector<std::string> args = {
                "run",   in.string(),        "--out",  (dir.path() / name).string(),
                "--dxc", ZU_STANDIN_LIBRARY, "--jobs", "6"};
            args.insert(args.end(), extra.begin(), extra.end());
            const ToolOutput result = runTool(args);
            EXPECT_EQ(result.exitCode, 0) << result.err;
            return runProducts(dir.path() / name);
        };
        const auto shared = run("shared", {"--no-cache"});
        const auto cold = run("cold", {"--cache", cache});
        const auto warm = run("warm", {"--cache", cache});

        RunOptions options;
        ASSERT_TRUE(parseRunOptions({"wbshaders", "run", in.string(), "--out",
                                     (dir.path() / "alone").string(), "--no-cache", "--jobs", "6"},
                                    1, options, stderr));
        options.shareCompilations = false;
        std::FILE* out = std::tmpfile();
        EXPECT_EQ(runBatch(options, true, out, stderr), 0);
        const std::string summary = testing::readBack(out);
        EXPECT_NE(summary.find("\ncompiled " + std::to_string(6 * distinct) + " of "),
                  std::string::npos)
            << summary;
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");

        const auto alone = runProducts(dir.path() / "alone");
        EXPECT_GT(alone.count("failed/a_passthrough_vs.dxil.txt"), 0u);
        EXPECT_GT(alone.count("spirv/c_passthrough_vs.spv"), 0u);
        EXPECT_EQ(shared, alone);
        EXPECT_EQ(cold, alone);
        EXPECT_EQ(warm, alone);
    });
}

#endif

#if defined(ZU_STANDIN_LIBRARY) && defined(ZU_WBSHADERS_PROGRAM)
// Two pack processes started together on one cache folder with the real compiler: both succeed
// and both packs equal one made without the cache; afterwards every entry is served.
TEST(CompileCacheRealDxc, TwoPackProcessesShareOneCacheAndPacksMatchOneWithoutIt) {
    ZU_REQUIRE_REAL_DXC();
    ScratchDir dir;
    size_t distinct = 0;
    const fs::path in = tripledSamples(dir.path(), distinct);
    const std::string cache = (dir.path() / "cache").string();
    const auto start = [&](const std::string& name, const char* cacheArg,
                           const std::string& cacheValue) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = (dir.path() / name).string();
            const std::string log = (dir.path() / (name + ".log")).string();
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            std::vector<std::string> args = {
                ZU_WBSHADERS_PROGRAM, "pack",   in.string(), "--out", out, "--dxc",
                zutest::realDxcDir(), "--jobs", "4",         cacheArg};
            if (!cacheValue.empty())
                args.push_back(cacheValue);
            std::vector<char*> argv;
            for (std::string& arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    };
    const auto finish = [&](pid_t pid, const std::string& name) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << readText(dir.path() / (name + ".log"));
    };
    const pid_t first = start("first.pack", "--cache", cache);
    const pid_t second = start("second.pack", "--cache", cache);
    const pid_t plain = start("plain.pack", "--no-cache", "");
    finish(first, "first.pack");
    finish(second, "second.pack");
    finish(plain, "plain.pack");
    const std::string expected = readText(dir.path() / "plain.pack");
    EXPECT_EQ(readText(dir.path() / "first.pack"), expected);
    EXPECT_EQ(readText(dir.path() / "second.pack"), expected);

    const pid_t warm = start("warm.pack", "--cache", cache);
    finish(warm, "warm.pack");
    EXPECT_EQ(readText(dir.path() / "warm.pack"), expected);
    const std::string log = readText(dir.path() / "warm.pack.log");
    EXPECT_NE(log.find("\ncompiled 0 of " + std::to_string(3 * distinct)), std::string::npos)
        << log;
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_EQ(entry.path().extension(), ".wbcc") << entry.path();
}
#endif

}  // namespace
}  // namespace wbshaders
