// Shader cache folder: entry names, the entry file layout, every refusal of load, atomic stores,
// and concurrent stores and loads on one key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "zushaders/cache.h"

using namespace zushaders;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kToolchain = 0xA5A5A5A5DEADBEEFull;
constexpr uint64_t kKey = 0x0123456789ABCDEFull;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zushaders-cache-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void putU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void putU64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    putU32(bytes, at, static_cast<uint32_t>(value));
    putU32(bytes, at + 4, static_cast<uint32_t>(value >> 32));
}

uint32_t getU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | bytes[at + i];
    return value;
}

uint64_t getU64(const std::vector<uint8_t>& bytes, size_t at) {
    return getU32(bytes, at) | static_cast<uint64_t>(getU32(bytes, at + 4)) << 32;
}

// An entry whose object and record both say which variant it is, so a torn file cannot pass for
// a whole one.
ShaderEntry sampleEntry(uint64_t key, unsigned variant = 0, size_t objectSize = 96) {
    ShaderEntry entry;
    entry.key = key;
    entry.stage = variant % 2 == 0 ? ShaderStage::Pixel : ShaderStage::Vertex;
    entry.object.resize(objectSize);
    for (size_t i = 0; i < objectSize; ++i)
        entry.object[i] = static_cast<uint8_t>(i * 7 + variant * 31);
    ShaderRecord& r = entry.record;
    r.stage = entry.stage;
    r.contentHash = key;
    r.ucodeHash = 0x1111222233334444ull + variant;
    r.inputFingerprint = 0x5555666677778888ull;
    r.instructions = 9 + variant;
    r.vertexInputs = {{0, 0, 0, 0}, {1, 5, 2, 95}};
    r.samplers = {{3, 1, 1, 1, 2, 0, 1, 1}};
    r.textureConstants = {{3, 1}};
    r.constants = {{"gColor", 2, 4, 1, 1, 3, 1, 4, 1}};
    r.boolConstantMask[4] = 3;
    r.floatLiterals = {12, 200};
    r.registerWrites = {{0x2180, {7, 8, 9}}};
    r.pixelOutputs = 1;
    r.exportedInterpolators = 3;
    r.readsVPos = true;
    r.tempRegisters = 6;
    r.generalControlFlow = variant % 3 == 0;
    r.dynamicRegisters = true;
    r.warnings = {"variant " + std::to_string(variant)};
    return entry;
}

}  // namespace

TEST(ShaderCacheOpen, CreatesMissingFoldersAndRefusesAFile) {
    ScratchFolder scratch;
    const fs::path nested = scratch.path() / "a" / "b" / "cache";
    ShaderCache cache;
    std::string error;
    ASSERT_TRUE(cache.open(nested.string(), CompileTarget::Spirv, kToolchain, &error)) << error;
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(error.empty());

    const fs::path file = scratch.path() / "plain";
    writeFile(file, {1, 2, 3});
    EXPECT_FALSE(cache.open(file.string(), CompileTarget::Dxil, 42, &error));
    EXPECT_EQ(error, "cannot use the cache folder " + file.string() + ": it is not a folder");
    EXPECT_FALSE(cache.open((file / "below").string(), CompileTarget::Dxil, 42, &error));
    EXPECT_EQ(error,
              "cannot create the cache folder " + (file / "below").string() + ": Not a directory");
    // A failed open leaves the cache as it was.
    EXPECT_EQ(cache.folder(), nested.string());
    EXPECT_EQ(cache.target(), CompileTarget::Spirv);
    EXPECT_EQ(cache.toolchainKey(), kToolchain);

    ShaderCache closed;
    EXPECT_FALSE(closed.open("", CompileTarget::Dxil, 0, &error));
    EXPECT_EQ(error, "cannot create the cache folder ");
    EXPECT_FALSE(closed.isOpen());
}

TEST(ShaderCacheOpen, EntryFileNames) {
    ScratchFolder scratch;
    struct Case {
        uint64_t key;
        CompileTarget target;
        const char* name;
    };
    const Case cases[] = {
        {0x0123456789ABCDEFull, CompileTarget::Dxil, "0123456789ABCDEF.dxil.wbse"},
        {0x0123456789ABCDEFull, CompileTarget::Spirv, "0123456789ABCDEF.spv.wbse"},
        {0x1F, CompileTarget::Spirv, "000000000000001F.spv.wbse"},
        {0xFFFFFFFFFFFFFFFFull, static_cast<CompileTarget>(9), "FFFFFFFFFFFFFFFF.spv.wbse"},
    };
    for (const Case& c : cases) {
        ShaderCache cache;
        ASSERT_TRUE(cache.open(scratch.path().string(), c.target, kToolchain));
        EXPECT_EQ(cache.entryPath(c.key), (scratch.path() / c.name).string());
    }
}

TEST(ShaderCacheEntries, StoreWritesTheHeaderObjectAndRecordAndLoadReturnsThem) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    const ShaderEntry entry = sampleEntry(kKey);
    std::string error;
    ASSERT_TRUE(cache.store(entry, &error)) << error;

    const std::vector<uint8_t> file = readFile(cache.entryPath(kKey));
    const std::vector<uint8_t> record = serializeShaderRecord(entry.record);
    ASSERT_EQ(file.size(), kCacheEntryHeaderSize + entry.object.size() + record.size());
    EXPECT_EQ(kCacheEntryHeaderSize, 48u);
    EXPECT_EQ(std::memcmp(file.data(), "WBSE", 4), 0);
    EXPECT_EQ(getU32(file, 4), 2u);
    EXPECT_EQ(getU32(file, 8), 1u);
    EXPECT_EQ(getU32(file, 12), 1u);  // pixel
    EXPECT_EQ(getU64(file, 16), kToolchain);
    EXPECT_EQ(getU64(file, 24), kKey);
    EXPECT_EQ(getU32(file, 32), entry.object.size());
    EXPECT_EQ(getU32(file, 36), record.size());
    EXPECT_EQ(getU64(file, 40), XXH3_64bits(file.data() + 48, file.size() - 48));
    EXPECT_TRUE(std::equal(entry.object.begin(), entry.object.end(), file.begin() + 48));
    EXPECT_TRUE(std::equal(record.begin(), record.end(), file.begin() + 48 + entry.object.size()));

    ShaderEntry loaded;
    ASSERT_TRUE(cache.load(kKey, loaded));
    EXPECT_EQ(loaded, entry);

    // An empty object is a valid entry too.
    ShaderEntry empty = sampleEntry(7, 1, 0);
    ASSERT_TRUE(cache.store(empty));
    ASSERT_TRUE(cache.load(7, loaded));
    EXPECT_EQ(loaded, empty);
    EXPECT_FALSE(cache.load(8, loaded));  // no file
}

TEST(ShaderCacheEntries, ClosedCacheNeitherLoadsNorStores) {
    ShaderCache cache;
    std::string error = "untouched";
    ShaderEntry out;
    EXPECT_FALSE(cache.store(sampleEntry(kKey), &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(cache.load(kKey, out));
}

TEST(ShaderCacheEntries, LoadRefusesDamagedOrForeignEntryFiles) {
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        bool loads;
    };
    const Case cases[] = {
        {"unchanged", [](std::vector<uint8_t>&) {}, true},
        {"trailing bytes after the record",
         [](std::vector<uint8_t>& f) { f.resize(f.size() + 5, 0xEE); }, true},
        {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }, false},
        {"47 header bytes", [](std::vector<uint8_t>& f) { f.resize(47); }, false},
        {"header only", [](std::vector<uint8_t>& f) { f.resize(48); }, false},
        {"one byte short", [](std::vector<uint8_t>& f) { f.pop_back(); }, false},
        {"magic", [](std::vector<uint8_t>& f) { f[3] = 'X'; }, false},
        {"version 1", [](std::vector<uint8_t>& f) { putU32(f, 4, 1); }, false},
        {"version 3", [](std::vector<uint8_t>& f) { putU32(f, 4, 3); }, false},
        {"another target", [](std::vector<uint8_t>& f) { putU32(f, 8, 0); }, false},
        {"another toolchain key", [](std::vector<uint8_t>& f) { f[23] ^= 0x80; }, false},
        {"another key", [](std::vector<uint8_t>& f) { f[24] ^= 1; }, false},
        {"stage 7", [](std::vector<uint8_t>& f) { putU32(f, 12, 7); }, false},
        {"stage in the high bytes", [](std::vector<uint8_t>& f) { putU32(f, 12, 0x101); }, false},
        {"stage other than the record's", [](std::vector<uint8_t>& f) { putU32(f, 12, 0); }, false},
        // Sizes far beyond the file must fail before anything is allocated for them.
        {"object size beyond the file", [](std::vector<uint8_t>& f) { putU32(f, 32, 0xFFFFFFFFu); },
         false},
        {"both sizes at their maximum",
         [](std::vector<uint8_t>& f) {
             putU32(f, 32, 0xFFFFFFFFu);
             putU32(f, 36, 0xFFFFFFFFu);
         },
         false},
        // The record must then be read over the wrong bytes, or miss its last one.
        {"object size one larger",
         [](std::vector<uint8_t>& f) { putU32(f, 32, getU32(f, 32) + 1); }, false},
        {"record size one smaller",
         [](std::vector<uint8_t>& f) { putU32(f, 36, getU32(f, 36) - 1); }, false},
        {"object byte flipped", [](std::vector<uint8_t>& f) { f[48 + 10] ^= 1; }, false},
        {"record byte flipped", [](std::vector<uint8_t>& f) { f[f.size() - 2] ^= 1; }, false},
        {"payload hash flipped", [](std::vector<uint8_t>& f) { f[40] ^= 1; }, false},
        {"record magic with a matching hash",
         [](std::vector<uint8_t>& f) {
             f[48 + 96] = 'x';
             putU64(f, 40, XXH3_64bits(f.data() + 48, f.size() - 48));
         },
         false},
    };
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    const ShaderEntry entry = sampleEntry(kKey);
    ASSERT_TRUE(cache.store(entry));
    const std::vector<uint8_t> good = readFile(cache.entryPath(kKey));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        writeFile(cache.entryPath(kKey), bytes);
        ShaderEntry out;
        out.object = {1, 2};
        const ShaderEntry before = out;
        EXPECT_EQ(cache.load(kKey, out), c.loads);
        EXPECT_EQ(out, c.loads ? entry : before);
    }

    // An entry copied under another key's name with that key in its header: the record still
    // names the first key.
    const uint64_t otherKey = kKey + 1;
    std::vector<uint8_t> copied = good;
    for (int i = 0; i < 8; ++i)
        copied[24 + i] = static_cast<uint8_t>(otherKey >> (8 * i));
    writeFile(cache.entryPath(otherKey), copied);
    ShaderEntry out;
    EXPECT_FALSE(cache.load(otherKey, out));
}

// What is not a regular file at an entry's name is a miss, and never blocks the load.
TEST(ShaderCacheEntries, AnEntryThatIsNoRegularFileIsAMissAtOnce) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    ASSERT_EQ(mkfifo(cache.entryPath(1).c_str(), 0600), 0);
    fs::create_directories(cache.entryPath(2));
    fs::create_symlink("/dev/zero", cache.entryPath(3));
    for (uint64_t key : {1, 2, 3}) {
        auto loaded = std::async(std::launch::async, [&] {
            ShaderEntry out;
            return cache.load(key, out);
        });
        if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "load blocked on key " << key;
            const int writer = ::open(cache.entryPath(1).c_str(), O_WRONLY | O_NONBLOCK);
            loaded.wait();
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(loaded.get()) << key;
    }
}

// A sparse entry file really as long as its header claims: the reader limits refuse the sizes
// before any room is made for them.
TEST(ShaderCacheEntries, HugeSparseEntryIsAMissWithoutAllocating) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    ASSERT_TRUE(cache.store(sampleEntry(kKey)));
    std::vector<uint8_t> header = readFile(cache.entryPath(kKey));
    header.resize(kCacheEntryHeaderSize);
    putU32(header, 32, 0xFFFFFFFFu);
    putU32(header, 36, 0xFFFFFFFFu);
    writeFile(cache.entryPath(kKey), header);
    fs::resize_file(cache.entryPath(kKey), kCacheEntryHeaderSize + 2 * uint64_t{0xFFFFFFFFu});
    ShaderEntry out;
    EXPECT_FALSE(cache.load(kKey, out));
}

// What load would refuse is not stored, and says why.
TEST(ShaderCacheEntries, StoreRefusesEntriesThatWouldNotLoad) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    const struct {
        const char* name;
        std::function<void(ShaderEntry&)> change;
        std::string reason;
    } cases[] = {
        {"constants", [](ShaderEntry& e) { e.record.constants.resize(kRecordMaxConstants + 1); },
         "4097 constants, more than 4096"},
        {"stage", [](ShaderEntry& e) { e.stage = ShaderStage::Vertex; },
         "the record's stage differs from the entry's"},
        {"content hash", [](ShaderEntry& e) { e.record.contentHash = 5; },
         "the record's content hash differs from the key"},
        {"object", [](ShaderEntry& e) { e.object.resize(kShaderObjectMaxSize + 1); },
         "object of 67108865 bytes, more than 67108864"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShaderEntry entry = sampleEntry(kKey);
        c.change(entry);
        std::string error;
        EXPECT_FALSE(cache.store(entry, &error));
        EXPECT_EQ(error, "cannot write " + cache.entryPath(kKey) + ": " + c.reason);
        EXPECT_FALSE(fs::exists(cache.entryPath(kKey)));
    }
}

TEST(ShaderCacheEntries, EntryUnderAnotherKeysNameIsRefused) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Dxil, kToolchain));
    ASSERT_TRUE(cache.store(sampleEntry(1)));
    fs::copy_file(cache.entryPath(1), cache.entryPath(2));
    ShaderEntry out;
    EXPECT_FALSE(cache.load(2, out));
    EXPECT_TRUE(cache.load(1, out));
}

TEST(ShaderCacheEntries, AnotherToolchainOrTargetIsNotServedAndStoringReplacesTheEntry) {
    ScratchFolder scratch;
    ShaderCache first, second, otherTarget;
    ASSERT_TRUE(first.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    ASSERT_TRUE(second.open(scratch.path().string(), CompileTarget::Spirv, kToolchain + 1));
    ASSERT_TRUE(otherTarget.open(scratch.path().string(), CompileTarget::Dxil, kToolchain));
    const ShaderEntry old = sampleEntry(kKey, 0);
    ASSERT_TRUE(first.store(old));

    ShaderEntry out;
    EXPECT_FALSE(second.load(kKey, out));
    EXPECT_FALSE(otherTarget.load(kKey, out));  // another file name as well

    const ShaderEntry replacement = sampleEntry(kKey, 1, 200);
    ASSERT_TRUE(second.store(replacement));
    ASSERT_TRUE(second.load(kKey, out));
    EXPECT_EQ(out, replacement);
    EXPECT_FALSE(first.load(kKey, out));
    // Nothing but the one entry file stays in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}

TEST(ShaderCacheEntries, StoreFailureKeepsTheOldEntryAndReportsTheTemporaryFile) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "cache";
    ShaderCache cache;
    ASSERT_TRUE(cache.open(folder.string(), CompileTarget::Spirv, kToolchain));
    ASSERT_TRUE(cache.store(sampleEntry(kKey)));

    // The folder turns into a file: nothing can be created inside it any more.
    fs::remove_all(folder);
    writeFile(folder, {0});
    std::string error;
    EXPECT_FALSE(cache.store(sampleEntry(kKey), &error));
    const std::string prefix = "cannot create " + cache.entryPath(kKey) + ".";
    EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    const std::string reason = ".tmp: Not a directory";
    EXPECT_EQ(error.substr(error.size() - reason.size()), reason) << error;
}

// Opening the folder removes the temporaries of writers that died, and only those: not a live
// writer's (this process, or a lock holder elsewhere), not other files.
TEST(ShaderCacheEntries, OpenRemovesTemporariesOfDeadWritersOnly) {
    ScratchFolder scratch;
    const pid_t dead = fork();
    if (dead == 0)
        _exit(0);
    ASSERT_GT(dead, 0);
    waitpid(dead, nullptr, 0);
    const std::string entry = "0123456789ABCDEF.spv.wbse.";
    const std::string deadOne = entry + std::to_string(dead) + ".00000000000000aa.tmp";
    const std::string ours = entry + std::to_string(getpid()) + ".00000000000000bb.tmp";
    const std::string locked = entry + std::to_string(dead) + ".00000000000000cc.tmp";
    const std::string otherFiles[] = {"notes.tmp", entry + std::to_string(dead) + ".short.tmp",
                                      "file.txt." + std::to_string(dead) + ".00000000000000dd.tmp"};
    for (const std::string& name : {deadOne, ours, locked})
        writeFile(scratch.path() / name, {1, 2});
    for (const std::string& name : otherFiles)
        writeFile(scratch.path() / name, {1, 2});
    // A writer in another process namespace shows only by its lock.
    const int holder = ::open((scratch.path() / locked).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Spirv, kToolchain));
    ::close(holder);
    EXPECT_FALSE(fs::exists(scratch.path() / deadOne));
    EXPECT_TRUE(fs::exists(scratch.path() / ours));
    EXPECT_TRUE(fs::exists(scratch.path() / locked));
    for (const std::string& name : otherFiles)
        EXPECT_TRUE(fs::exists(scratch.path() / name)) << name;
}

// A folder or an entry that somebody else could have written is not trusted, unless the cache is
// shared on purpose; what everybody may write never is. Stores leave no write permission for
// others, whatever the umask.
TEST(ShaderCacheTrust, ServesOnlyWhatNobodyElseCouldHavePlanted) {
    ScratchFolder scratch;
    const fs::path open = scratch.path() / "group";
    fs::create_directory(open);
    fs::permissions(open, fs::perms(0775));
    ShaderCache refused;
    std::string error;
    EXPECT_FALSE(refused.open(open.string(), CompileTarget::Spirv, kToolchain, &error));
    EXPECT_EQ(error, "cannot use the cache folder " + open.string() +
                         ": its group may write to it (mode "
                         "0775)");
    EXPECT_TRUE(refused.open(open.string(), CompileTarget::Spirv, kToolchain, &error, true));

    const mode_t savedMask = umask(0);
    ShaderCache own;
    ShaderCache shared;
    const fs::path folder = scratch.path() / "cache";
    ASSERT_TRUE(own.open(folder.string(), CompileTarget::Spirv, kToolchain, &error)) << error;
    ASSERT_TRUE(shared.open(folder.string(), CompileTarget::Spirv, kToolchain, &error, true));
    ASSERT_TRUE(own.store(sampleEntry(kKey)));
    umask(savedMask);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms(0022), fs::perms::none);
    EXPECT_EQ(fs::status(own.entryPath(kKey)).permissions() & fs::perms(0022), fs::perms::none);

    const bool root = geteuid() == 0;
    const struct {
        const char* name;
        bool needsRoot;
        uid_t owner;
        fs::perms mode;
        bool servedPrivately;
        bool servedShared;
    } cases[] = {
        {"own 0644", false, geteuid(), fs::perms(0644), true, true},
        {"own 0664", false, geteuid(), fs::perms(0664), false, true},
        {"own 0666", false, geteuid(), fs::perms(0666), false, false},
        {"nobody's 0644", true, 65534, fs::perms(0644), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root)
            continue;  // said below
        ASSERT_TRUE(own.store(sampleEntry(kKey)));
        const std::string entry = own.entryPath(kKey);
        fs::permissions(entry, c.mode);
        ASSERT_EQ(chown(entry.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
        ShaderEntry loaded;
        EXPECT_EQ(own.load(kKey, loaded), c.servedPrivately);
        EXPECT_EQ(shared.load(kKey, loaded), c.servedShared);
    }
    if (!root)
        GTEST_SKIP() << "an entry of another user needs root to make; the other cases ran";
}

// Writers replace the entry of one key over and over while readers load it: every load that
// succeeds returns exactly one of the stored entries, never a mix or a torn file.
TEST(ShaderCacheThreads, ConcurrentStoresAndLoadsOnOneKeySeeOnlyCompleteEntries) {
    ScratchFolder scratch;
    ShaderCache cache;
    ASSERT_TRUE(cache.open(scratch.path().string(), CompileTarget::Dxil, kToolchain));
    constexpr unsigned kWriters = 4, kReaders = 4, kStoresPerWriter = 40;
    std::vector<ShaderEntry> variants;
    for (unsigned v = 0; v < kWriters; ++v)
        variants.push_back(sampleEntry(kKey, v, 48 * 1024 + v * 4099));
    ASSERT_TRUE(cache.store(variants[0]));

    std::atomic<bool> writing{true};
    std::atomic<unsigned> storeFailures{0}, loads{0}, wrongLoads{0};
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (unsigned i = 0; i < kStoresPerWriter; ++i)
                if (!cache.store(variants[w]))
                    storeFailures.fetch_add(1);
        });
    }
    for (unsigned r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            do {
                ShaderEntry out;
                // The file is always present: renames replace it, nothing deletes it.
                if (!cache.load(kKey, out)) {
                    wrongLoads.fetch_add(1);
                    continue;
                }
                loads.fetch_add(1);
                bool known = false;
                for (const ShaderEntry& v : variants)
                    known = known || out == v;
                if (!known)
                    wrongLoads.fetch_add(1);
            } while (writing.load());
        });
    }
    for (unsigned w = 0; w < kWriters; ++w)
        threads[w].join();
    writing = false;
    for (size_t t = kWriters; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(storeFailures.load(), 0u);
    EXPECT_EQ(wrongLoads.load(), 0u);
    EXPECT_GT(loads.load(), 0u);
    // Every writer's temporary file was renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
}
