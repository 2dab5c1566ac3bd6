// Pack builder and writer: the file layout byte by byte, duplicates, folders, replacement, and
// the replace-by-rename writer under failures, threads and a writer killed mid-write.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "child_process.h"
#include "pack_test_support.h"
#include "platform/platform.h"
#include "zushaders/abi.h"
#include "zushaders/cache.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

using namespace zushaders;
using namespace zupacktest;

namespace {

// While set, fsync and rename calls of this process are logged, so a test can see the order in
// which a writer makes its file durable.
std::atomic<bool> logSyncCalls{false};
std::mutex syncLogLock;
std::vector<std::string> syncLog;
// While set, each rename notes whether another open of the renamed file could take its lock,
// which a cleaner in another process would do before removing it.
std::atomic<bool> probeLockAtRename{false};
std::atomic<int> renamesOfUnlockedFiles{0};

void noteSyncCall(std::string what) {
    if (!logSyncCalls)
        return;
    std::lock_guard guard(syncLogLock);
    syncLog.push_back(std::move(what));
}

}  // namespace

// These definitions take the place of the C library's for the whole test program and forward to
// it.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    struct stat status;
    if (logSyncCalls && fstat(fd, &status) == 0)
        noteSyncCall(S_ISDIR(status.st_mode) ? std::string("fsync folder")
                                             : "fsync file of " + std::to_string(status.st_size));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
    static const auto real =
        reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    noteSyncCall("rename");
    if (probeLockAtRename) {
        const int fd = open(from, O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
            ++renamesOfUnlockedFiles;
        if (fd >= 0)
            close(fd);
    }
    return real(from, to);
}

namespace {

size_t countTemporaries(const fs::path& folder) {
    size_t n = 0;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".tmp")
            ++n;
    return n;
}

}  // namespace

TEST(PackWriter, EmptyPackIsTheHeaderAlone) {
    ScratchFolder dir;
    ShaderPack pack(CompileTarget::Spirv, 0x1122334455667788ull);
    std::string error = "untouched";
    ASSERT_TRUE(pack.write(dir.file("empty.wbsp"), &error));
    EXPECT_EQ(error, "untouched");
    const std::vector<uint8_t> b = readFile(dir.file("empty.wbsp"));
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(std::memcmp(b.data(), "WBSP", 4), 0);
    EXPECT_EQ(getU32(b, 4), 2u);
    EXPECT_EQ(getU32(b, 8), 1u);
    EXPECT_EQ(getU32(b, 12), 0u);
    EXPECT_EQ(getU64(b, 16), 0x1122334455667788ull);
    EXPECT_EQ(getU64(b, 24), preludeFingerprint());
    EXPECT_EQ(getU64(b, 32), 64u);
    EXPECT_EQ(getU64(b, 40), 0x2D06800538D394C2ull);
    EXPECT_EQ(getU32(b, 48), 2u);
    EXPECT_EQ(getU32(b, 52), 0u);
    EXPECT_EQ(getU64(b, 56), 0u);
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

TEST(PackWriter, IndexIsSortedAndPayloadFollowsIt) {
    ScratchFolder dir;
    const std::vector<uint64_t> added = {5, 0x8000000000000002ull, 1, 3, 0x7FFFFFFFFFFFFFFFull};
    ShaderPack pack(CompileTarget::Dxil, 9);
    for (uint64_t key : added)
        ASSERT_TRUE(
            pack.add(key, recordFor(key).stage, objectFor(key, 10 + key % 7), recordFor(key)));
    EXPECT_EQ(pack.entryCount(), added.size());
    ASSERT_TRUE(pack.write(dir.file("p.wbsp")));

    const std::vector<uint8_t> b = readFile(dir.file("p.wbsp"));
    ASSERT_EQ(getU32(b, 12), added.size());
    const uint64_t indexOffset = getU64(b, 32);
    ASSERT_EQ(b.size(), indexOffset + added.size() * 56);
    EXPECT_EQ(getU64(b, 40), XXH3_64bits(b.data() + indexOffset, added.size() * 56));

    const std::vector<uint64_t> sorted = {1, 3, 5, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000002ull};
    uint64_t expectedOffset = 64;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const size_t at = indexOffset + i * 56;
        const uint64_t key = sorted[i];
        SCOPED_TRACE(key);
        EXPECT_EQ(getU64(b, at), key);
        EXPECT_EQ(getU64(b, at + 8), recordFor(key).ucodeHash);
        EXPECT_EQ(getU64(b, at + 16), recordFor(key).inputFingerprint);
        EXPECT_EQ(getU64(b, at + 24), expectedOffset);
        const std::vector<uint8_t> object = objectFor(key, 10 + key % 7);
        const std::vector<uint8_t> record = serializeShaderRecord(recordFor(key));
        ASSERT_EQ(getU32(b, at + 32), object.size());
        ASSERT_EQ(getU32(b, at + 36), record.size());
        EXPECT_EQ(getU32(b, at + 40), static_cast<uint32_t>(recordFor(key).stage));
        EXPECT_EQ(getU32(b, at + 44), 0u);
        // The entry hash covers the object and the record as they lie in the file.
        EXPECT_EQ(getU64(b, at + 48),
                  XXH3_64bits(b.data() + expectedOffset, object.size() + record.size()));
        EXPECT_TRUE(std::equal(object.begin(), object.end(), b.begin() + expectedOffset));
        EXPECT_TRUE(
            std::equal(record.begin(), record.end(), b.begin() + expectedOffset + object.size()));
        expectedOffset += object.size() + record.size();
    }
    EXPECT_EQ(expectedOffset, indexOffset);
}

TEST(PackWriter, DuplicateKeyKeepsTheFirstEntry) {
    ScratchFolder dir;
    ShaderPack pack(CompileTarget::Spirv, 0);
    EXPECT_TRUE(pack.add(7, ShaderStage::Pixel, objectFor(7, 4), recordFor(7)));
    EXPECT_FALSE(pack.add(7, ShaderStage::Vertex, objectFor(8, 9), recordFor(8)));
    EXPECT_EQ(pack.entryCount(), 1u);
    ASSERT_TRUE(pack.write(dir.file("p.wbsp")));
    PackReader reader;
    ASSERT_TRUE(reader.open(dir.file("p.wbsp")));
    ShaderEntry entry;
    ASSERT_TRUE(reader.load(7, entry));
    EXPECT_EQ(entry.stage, ShaderStage::Pixel);
    EXPECT_EQ(entry.object, objectFor(7, 4));
    EXPECT_EQ(entry.record, recordFor(7));
}

// An entry that the reader would refuse fails the whole write, which names it and the limit; the
// old pack stays.
TEST(PackWriter, RefusesToWriteEntriesItsReaderWouldRefuse) {
    ScratchFolder dir;
    const std::string path = dir.file("p.wbsp");
    writeFile(path, {1, 2, 3});
    const struct {
        const char* name;
        std::function<void(ShaderPack&)> add;
        std::string reason;
    } cases[] = {
        {"constants",
         [](ShaderPack& p) {
             ShaderRecord r = recordFor(7);
             r.constants.resize(kRecordMaxConstants + 1);
             p.add(7, r.stage, objectFor(7, 4), r);
         },
         "entry 0000000000000007: 4097 constants, more than 4096"},
        {"warnings",
         [](ShaderPack& p) {
             ShaderRecord r = recordFor(7);
             r.warnings.assign(kRecordMaxWarnings + 1, "w");
             p.add(7, r.stage, objectFor(7, 4), r);
         },
         "entry 0000000000000007: 257 warnings, more than 256"},
        {"stage",
         [](ShaderPack& p) { p.add(7, ShaderStage::Vertex, objectFor(7, 4), recordFor(7)); },
         "entry 0000000000000007: the record's stage differs from the entry's"},
        {"unknown stage",
         [](ShaderPack& p) {
             ShaderRecord r = recordFor(7);
             r.stage = static_cast<ShaderStage>(7);
             p.add(7, r.stage, objectFor(7, 4), r);
         },
         "entry 0000000000000007: stage 7 is unknown"},
        {"key", [](ShaderPack& p) { p.add(8, recordFor(7).stage, objectFor(7, 4), recordFor(7)); },
         "entry 0000000000000008: the record's content hash differs from the key"},
        {"object",
         [](ShaderPack& p) {
             p.add(7, recordFor(7).stage, objectFor(7, kShaderObjectMaxSize + 1), recordFor(7));
         },
         "entry 0000000000000007: object of 67108865 bytes, more than 67108864"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderPack pack(CompileTarget::Spirv, 0);
        pack.add(3, recordFor(3).stage, objectFor(3, 4), recordFor(3));
        c.add(pack);
        std::string error;
        EXPECT_FALSE(pack.write(path, &error));
        EXPECT_EQ(error, "cannot write " + path + ": " + c.reason);
        EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(countTemporaries(dir.path()), 0u);
    }
}

TEST(PackWriter, WritesAgainToAnotherPathAndIntoMissingFolders) {
    ScratchFolder dir;
    ShaderPack pack(CompileTarget::Spirv, 3);
    pack.add(2, recordFor(2).stage, objectFor(2, 5), recordFor(2));
    pack.add(1, recordFor(1).stage, objectFor(1, 5), recordFor(1));
    const std::string nested = dir.file("a/b/c/p.wbsp");
    std::string error;
    ASSERT_TRUE(pack.write(nested, &error)) << error;
    ASSERT_TRUE(pack.write(dir.file("second.wbsp")));
    EXPECT_EQ(readFile(nested), readFile(dir.file("second.wbsp")));
    EXPECT_EQ(pack.entryCount(), 2u);
}

TEST(PackWriter, ReplacesAnExistingPack) {
    ScratchFolder dir;
    const std::string path = dir.file("p.wbsp");
    writeFile(path, std::vector<uint8_t>(1000, 0xEE));
    ShaderPack pack(CompileTarget::Dxil, 0);
    ASSERT_TRUE(pack.write(path));
    EXPECT_EQ(readFile(path).size(), 64u);
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

TEST(WriteFileAtomically, FailuresNameTheFileAndLeaveNoTemporary) {
    ScratchFolder dir;
    const std::vector<uint8_t> bytes = {1, 2, 3};

    // A path below a plain file: the temporary cannot be created.
    writeFile(dir.file("plain"), bytes);
    std::string error;
    EXPECT_FALSE(writeFileAtomically(dir.file("plain/p.wbsp"), bytes, {}, {}, &error));
    // The temporary carries the writer's process id and a random part, and the reason follows.
    EXPECT_TRUE(std::regex_match(
        error, std::regex("cannot create " + dir.file("plain/p.wbsp") + "\\." +
                          std::to_string(getpid()) + "\\.[0-9a-f]{16}\\.tmp: Not a directory")))
        << error;

    // A folder with content in the way: the rename fails, the temporary goes.
    fs::create_directories(dir.file("taken/inner"));
    error.clear();
    EXPECT_FALSE(writeFileAtomically(dir.file("taken"), bytes, bytes, bytes, &error));
    EXPECT_EQ(error, "cannot write " + dir.file("taken") + ": Is a directory");
    EXPECT_TRUE(fs::is_directory(dir.file("taken/inner")));
    EXPECT_EQ(countTemporaries(dir.path()), 0u);

    // The builder makes the missing folders, and names what stands in their way.
    ShaderPack pack(CompileTarget::Dxil, 0);
    fs::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    const struct {
        std::string out;
        std::string message;
    } blocked[] = {
        {dir.file("plain/sub/p.wbsp"), dir.file("plain") + " is not a folder"},
        {dir.file("dangling/p.wbsp"),
         dir.file("dangling") + " is a link to the missing " + dir.file("nowhere")},
    };
    for (const auto& c : blocked) {
        error.clear();
        EXPECT_FALSE(pack.write(c.out, &error));
        EXPECT_EQ(error, "cannot write " + c.out + ": " + c.message);
    }
    EXPECT_EQ(readFile(dir.file("plain")), bytes);
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST(WriteFileAtomically, ShortWriteKeepsTheOldFileAndLeavesNoTemporary) {
    ScratchFolder dir;
    const std::string path = dir.file("p.wbsp");
    const std::vector<uint8_t> old(100, 0xAA);
    writeFile(path, old);
    // A child whose files may not grow past 4 KiB: the write of 1 MiB stores only part of it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string error;
        const bool ok = writeFileAtomically(path, std::vector<uint8_t>(16, 1),
                                            std::vector<uint8_t>(1 << 20, 2), {}, &error);
        _exit(ok ? 2 : error == "cannot write " + path + ": File too large" ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: reported success, 3: another message";
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

// The file's bytes reach the disk before the rename makes them the target, and the folder entry
// after it, for packs and cache entries alike.
TEST(WriteFileAtomically, SyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
    ScratchFolder dir;
    ShaderPack pack(CompileTarget::Spirv, 0);
    const std::string packPath = dir.file("p.wbsp");
    ShaderCache cache;
    ASSERT_TRUE(cache.open(dir.file("cache"), CompileTarget::Spirv, 5));
    ShaderEntry entry;
    entry.key = 9;
    entry.stage = recordFor(9).stage;
    entry.object = objectFor(9, 100);
    entry.record = recordFor(9);
    const size_t entrySize =
        kCacheEntryHeaderSize + 100 + serializeShaderRecord(recordFor(9)).size();
    const struct {
        const char* name;
        std::function<bool()> write;
        size_t size;
    } cases[] = {
        {"pack", [&] { return pack.write(packPath); }, kPackHeaderSize},
        {"cache entry", [&] { return cache.store(entry); }, entrySize},
        {"bytes",
         [&] { return writeFileAtomically(dir.file("f"), std::vector<uint8_t>(3), {}, {}); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        syncLog.clear();
        logSyncCalls = true;
        const bool ok = c.write();
        logSyncCalls = false;
        ASSERT_TRUE(ok);
        EXPECT_EQ(syncLog, (std::vector<std::string>{"fsync file of " + std::to_string(c.size),
                                                     "rename", "fsync folder"}));
    }
}

// A cleaner takes a temporary whose lock it can get; the writer's lock must outlast the rename.
TEST(WriteFileAtomically, TheLockIsHeldUntilTheRename) {
    ScratchFolder dir;
    renamesOfUnlockedFiles = 0;
    probeLockAtRename = true;
    const bool ok = writeFileAtomically(dir.file("p.wbsp"), std::vector<uint8_t>(3), {}, {});
    probeLockAtRename = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(renamesOfUnlockedFiles, 0);
}

// A target name near the system's limit still gets a temporary (its name then ends with the
// target's last bytes), and the cleaner still knows that temporary as the target's.
TEST(WriteFileAtomically, TargetNamesUpToTheLimitAreWritten) {
    ScratchFolder dir;
    for (size_t length : {200, 228, 229, 240, 255}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length - 5, 'n') + ".wbsp";
        std::string error;
        ASSERT_TRUE(ShaderPack(CompileTarget::Dxil, 0).write(dir.file(name), &error)) << error;
        EXPECT_EQ(readFile(dir.file(name)).size(), kPackHeaderSize);
        EXPECT_EQ(countTemporaries(dir.path()), 0u);
    }
    // A dead writer's temporary of the longest name, as the writer shortens it.
    const pid_t dead = zutest::endedProcessId();
    ASSERT_GT(dead, 0);
    const std::string tail = "." + std::to_string(dead) + ".0123456789abcdef.tmp";
    const std::string name = std::string(250, 'n') + ".wbsp";
    const std::string leftover = name.substr(name.size() - (255 - tail.size())) + tail;
    writeFile(dir.file(leftover), {1});
    ASSERT_TRUE(fs::exists(dir.file(leftover)));
    ASSERT_TRUE(ShaderPack(CompileTarget::Dxil, 0).write(dir.file(name)));
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

// Hostile names and full disks: the planted link is never followed, and a write that cannot
// complete names the file and the reason, keeps the old file and leaves no temporary.
TEST(WriteFileAtomically, APlantedLinkAtTheOldTemporaryNameIsNotFollowed) {
    ScratchFolder dir;
    const std::string path = dir.file("p.wbsp");
    const std::vector<uint8_t> precious(10, 0x55);
    writeFile(dir.file("precious"), precious);
    // The name earlier writers used: "<path>.<FNV-1a of the thread number>.tmp".
    uint64_t fnv = 0xcbf29ce484222325ull;
    const auto thread = static_cast<uint32_t>(platform::currentThreadNumber());
    for (int i = 0; i < 4; ++i)
        fnv = (fnv ^ ((thread >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    const std::string guessable = path + "." + std::to_string(fnv) + ".tmp";
    fs::create_symlink(dir.file("precious"), guessable);

    ASSERT_TRUE(writeFileAtomically(path, std::vector<uint8_t>{1, 2, 3}, {}, {}));
    EXPECT_EQ(readFile(dir.file("precious")), precious);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(fs::is_symlink(guessable));
}

TEST(WriteFileAtomically, AFullDiskFailsWithTheReasonAndKeepsTheOldFile) {
    ScratchFolder dir;
    const std::string mountPoint = dir.file("small");
    fs::create_directories(mountPoint);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    const std::string path = mountPoint + "/p.wbsp";
    const std::vector<uint8_t> old(1000, 0xAA);
    ASSERT_TRUE(writeFileAtomically(path, old, {}, {}));
    std::string error;
    EXPECT_FALSE(writeFileAtomically(path, std::vector<uint8_t>(16, 1),
                                     std::vector<uint8_t>(1 << 20, 2), {}, &error));
    EXPECT_EQ(error, "cannot write " + path + ": No space left on device");
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(countTemporaries(mountPoint), 0u);
    umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST(WriteFileAtomically, PartsAreWrittenInOrderAndEmptyPartsSkipped) {
    ScratchFolder dir;
    const std::string path = dir.file("f");
    ASSERT_TRUE(writeFileAtomically(path, std::vector<uint8_t>{1}, {}, std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(readFile(path), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(writeFileAtomically(path, {}, {}, {}));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(WriteFileAtomicallyThreads, ConcurrentWritersLeaveOneCompleteFile) {
    ScratchFolder dir;
    const std::string path = dir.file("shared");
    constexpr int kThreads = 8;
    constexpr size_t kSize = 256 * 1024;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<uint8_t> body(kSize, static_cast<uint8_t>(t + 1));
            for (int round = 0; round < 20; ++round) {
                std::string error;
                if (!writeFileAtomically(path, std::vector<uint8_t>{static_cast<uint8_t>(t + 1)},
                                         body, {}, &error))
                    ++failures;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    const std::vector<uint8_t> b = readFile(path);
    ASSERT_EQ(b.size(), kSize + 1);
    EXPECT_TRUE(std::all_of(b.begin(), b.end(), [&](uint8_t v) { return v == b[0]; }));
    EXPECT_EQ(countTemporaries(dir.path()), 0u);
}

namespace {

// Two packs of the same keys whose objects differ, so a reader can tell which one it sees.
constexpr int kKillEntries = 48;
constexpr size_t kKillObjectSize = 64 * 1024;

ShaderPack killTestPack(uint8_t generation) {
    ShaderPack pack(CompileTarget::Spirv, 100 + generation);
    for (uint64_t key = 1; key <= kKillEntries; ++key)
        pack.add(key, recordFor(key).stage, objectFor(key, kKillObjectSize, generation),
                 recordFor(key));
    return pack;
}

// Which generation the pack under `path` is (0 or 1), or -1 when it is not one of them whole.
int packGeneration(const std::string& path) {
    PackReader reader;
    std::string error;
    if (!reader.open(path, 0, &error)) {
        ADD_FAILURE() << error;
        return -1;
    }
    const int generation = static_cast<int>(reader.toolchainKey()) - 100;
    if ((generation != 0 && generation != 1) || reader.entryCount() != kKillEntries)
        return -1;
    for (uint64_t key = 1; key <= kKillEntries; ++key) {
        ShaderEntry entry;
        if (!reader.load(key, entry) || entry.record != recordFor(key) ||
            entry.object != objectFor(key, kKillObjectSize, static_cast<uint8_t>(generation)))
            return -1;
    }
    return generation;
}

}  // namespace

TEST(WriteFileAtomically, WriterKilledAtAnyMomentLeavesOldOrNewPack) {
    ScratchFolder dir;
    const std::string path = dir.file("out/game.wbsp");
    const ShaderPack packs[2] = {killTestPack(0), killTestPack(1)};
    // Kills land anywhere within a few whole writes, however fast this build writes, so both
    // outcomes occur: a write cut short and a write completed. When a loaded machine lets no
    // write complete for a while, the window widens.
    const auto writeStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(packs[1].write(path));
    ASSERT_TRUE(packs[0].write(path));
    int maxDelayMicros =
        std::max(20000, static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - writeStart)
                                             .count()) *
                            3);

    std::mt19937 random(12345);
    // Three seconds of kills, at least 20 of them and both outcomes seen, however slow the build;
    // a loaded sanitizer build may take longer for that, up to a limit.
    constexpr int kMinKills = 20;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(3);
    const auto limit = start + std::chrono::seconds(60);
    int kills = 0;
    int unchanged = 0;
    int onDisk = 0;
    bool seen[2] = {false, false};
    for (auto now = start;
         (now < deadline || kills < kMinKills || !(seen[0] && seen[1])) && now < limit;
         now = std::chrono::steady_clock::now()) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The first write is the other generation than the one on disk, so any completed
            // write shows.
            for (int round = 1;; ++round)
                packs[(onDisk + round) & 1].write(path);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, maxDelayMicros)(random)));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ++kills;
        const int generation = packGeneration(path);
        ASSERT_NE(generation, -1) << "after kill " << kills;
        seen[generation] = true;
        unchanged = generation == onDisk ? unchanged + 1 : 0;
        if (unchanged == 5) {
            maxDelayMicros *= 2;
            unchanged = 0;
        }
        onDisk = generation;
    }
    EXPECT_GE(kills, kMinKills);
    EXPECT_TRUE(seen[0] && seen[1]);

    // A killed writer may leave its temporary behind; the next write succeeds and removes it.
    RecordProperty("kills", kills);
    RecordProperty("strayTemporaries", static_cast<int>(countTemporaries(dir.path() / "out")));
    std::string error;
    ASSERT_TRUE(packs[1].write(path, &error)) << error;
    EXPECT_EQ(packGeneration(path), 1);
    EXPECT_EQ(countTemporaries(dir.path() / "out"), 0u);
}

namespace {

std::vector<std::string> temporaryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        if (item.path().extension() == ".tmp")
            names.push_back(item.path().filename().string());
    return names;
}

}  // namespace

// A writer stopped in the middle of a write is alive: its temporary stays through the next
// write of the same pack. Once killed, its temporary is removed by the next write.
TEST(WriteFileAtomically, TheNextWriteRemovesTemporariesOfDeadWritersOnly) {
    ScratchFolder dir;
    const std::string path = dir.file("game.wbsp");
    const ShaderPack big = killTestPack(0);
    const ShaderPack small(CompileTarget::Spirv, 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (;;)
            big.write(path);
    }
    // Stop the writer at a moment when its temporary exists.
    std::vector<std::string> live;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (live.empty() && std::chrono::steady_clock::now() < limit) {
        if (temporaryNames(dir.path()).empty()) {
            std::this_thread::yield();
            continue;
        }
        kill(writer, SIGSTOP);
        int status = 0;
        waitpid(writer, &status, WUNTRACED);
        live = temporaryNames(dir.path());
        if (live.empty())
            kill(writer, SIGCONT);
    }
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].rfind("game.wbsp." + std::to_string(writer) + ".", 0), 0u) << live[0];

    std::string error;
    ASSERT_TRUE(small.write(path, &error)) << error;
    EXPECT_EQ(temporaryNames(dir.path()), live);

    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    // A temporary of another output in the same folder is not this write's business.
    writeFile(dir.file("other.wbsp." + std::to_string(writer) + ".0123456789abcdef.tmp"), {1});
    ASSERT_TRUE(small.write(path, &error)) << error;
    EXPECT_EQ(
        temporaryNames(dir.path()),
        std::vector<std::string>{"other.wbsp." + std::to_string(writer) + ".0123456789abcdef.tmp"});
}
