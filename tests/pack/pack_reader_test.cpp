// Pack reader: lookups and loads of a written pack, every refusal of open with its message, damaged
// entries, the stale flag, declaredContainerSize, and loads from many threads at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <ostream>
#include <thread>

#include "fxasm.h"
#include "pack_test_support.h"
#include "zushaders/abi.h"
#include "zushaders/cache.h"
#include "zushaders/container.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

using namespace zushaders;
using namespace zupacktest;

namespace {

const std::vector<uint64_t> kKeys = {0xF000000000000000ull, 3, 17, 0x8000000000000000ull, 4};

std::string writeSamplePack(const ScratchFolder& dir, const std::string& name = "p.wbsp") {
    ShaderPack pack(CompileTarget::Spirv, 0xABCD);
    for (uint64_t key : kKeys)
        pack.add(key, recordFor(key).stage, objectFor(key, 100 + key % 13), recordFor(key));
    const std::string path = dir.file(name);
    EXPECT_TRUE(pack.write(path));
    return path;
}

// Rewrites the index with `edit`, then sets the header's index hash to match it.
void editIndex(const std::string& path,
               const std::function<void(std::vector<uint8_t>&, size_t)>& edit) {
    std::vector<uint8_t> b = readFile(path);
    const size_t indexOffset = getU64(b, 32);
    edit(b, indexOffset);
    putU64(b, 40, XXH3_64bits(b.data() + indexOffset, b.size() - indexOffset));
    writeFile(path, b);
}

}  // namespace

TEST(PackReader, ServesEveryEntryOfAWrittenPack) {
    ScratchFolder dir;
    const std::string path = writeSamplePack(dir);
    PackReader reader;
    EXPECT_FALSE(reader.isOpen());
    std::string error;
    ASSERT_TRUE(reader.open(path, 0xABCD, &error)) << error;
    EXPECT_TRUE(reader.isOpen());
    EXPECT_EQ(reader.target(), CompileTarget::Spirv);
    EXPECT_EQ(reader.entryCount(), kKeys.size());
    EXPECT_EQ(reader.toolchainKey(), 0xABCDu);
    EXPECT_FALSE(reader.stale());

    std::vector<uint64_t> sorted = kKeys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(reader.keys(), sorted);
    for (uint64_t key : kKeys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(reader.contains(key));
        const std::optional<PackIndexEntry> found = reader.find(key);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->key, key);
        EXPECT_EQ(found->objectSize, 100 + key % 13);
        ShaderEntry entry;
        ASSERT_TRUE(reader.load(key, entry));
        EXPECT_EQ(entry.key, key);
        EXPECT_EQ(entry.stage, recordFor(key).stage);
        EXPECT_EQ(entry.object, objectFor(key, 100 + key % 13));
        EXPECT_EQ(entry.record, recordFor(key));
    }
    for (uint64_t absent : {0ull, 5ull, 0xFFFFFFFFFFFFFFFFull}) {
        ShaderEntry entry;
        EXPECT_FALSE(reader.contains(absent));
        EXPECT_FALSE(reader.find(absent).has_value());
        EXPECT_FALSE(reader.load(absent, entry));
    }

    reader.close();
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(reader.keys().empty());
    ShaderEntry entry;
    EXPECT_FALSE(reader.load(3, entry));
    // Header values stay those of the last successful open.
    EXPECT_EQ(reader.toolchainKey(), 0xABCDu);
}

TEST(PackReader, EmptyPackOpensAndServesNothing) {
    ScratchFolder dir;
    ASSERT_TRUE(ShaderPack(CompileTarget::Dxil, 0).write(dir.file("e.wbsp")));
    PackReader reader;
    ASSERT_TRUE(reader.open(dir.file("e.wbsp")));
    EXPECT_EQ(reader.entryCount(), 0u);
    ShaderEntry entry;
    EXPECT_FALSE(reader.load(0, entry));
    EXPECT_TRUE(reader.keys().empty());
}

TEST(PackReader, StaleOnlyWhenAnExpectedKeyDiffers) {
    ScratchFolder dir;
    const std::string path = writeSamplePack(dir);
    PackReader reader;
    ASSERT_TRUE(reader.open(path, 0x1234));
    EXPECT_TRUE(reader.stale());
    ShaderEntry entry;
    EXPECT_TRUE(reader.load(3, entry));
    ASSERT_TRUE(reader.open(path, 0));
    EXPECT_FALSE(reader.stale());
}

// A host's one-call check: each of the three expectations is told apart, and the header's
// prelude field (which open does not check) is what is compared, not this library's own value.
TEST(PackReader, CompareNamesEachDifferingExpectation) {
    ScratchFolder dir;
    const std::string path = writeSamplePack(dir);
    PackReader reader;
    EXPECT_FALSE(reader.compare(kAbiVersion, preludeFingerprint(), 0xABCD).open);
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.abiVersion(), kAbiVersion);
    EXPECT_EQ(reader.preludeFingerprint(), preludeFingerprint());
    struct Case {
        uint32_t abi;
        uint64_t prelude;
        uint64_t key;
        bool abiDiffers, preludeDiffers, keyDiffers;
    };
    const uint64_t prelude = preludeFingerprint();
    const Case cases[] = {
        {kAbiVersion, prelude, 0xABCD, false, false, false},
        {kAbiVersion + 1, prelude, 0xABCD, true, false, false},
        {kAbiVersion, prelude ^ 1, 0xABCD, false, true, false},
        {kAbiVersion, prelude, 0xABCE, false, false, true},
        {0, 0, 0, true, true, true},
    };
    for (const Case& c : cases) {
        const PackMatch match = reader.compare(c.abi, c.prelude, c.key);
        EXPECT_TRUE(match.open);
        EXPECT_EQ(match.abiVersionDiffers, c.abiDiffers);
        EXPECT_EQ(match.preludeDiffers, c.preludeDiffers);
        EXPECT_EQ(match.toolchainKeyDiffers, c.keyDiffers);
        EXPECT_EQ(match.matches(), !c.abiDiffers && !c.preludeDiffers && !c.keyDiffers);
    }

    std::vector<uint8_t> b = readFile(path);
    putU64(b, 24, 0x5555);
    writeFile(path, b);
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.preludeFingerprint(), 0x5555u);
    EXPECT_TRUE(reader.compare(kAbiVersion, prelude, 0xABCD).preludeDiffers);
    EXPECT_TRUE(reader.compare(kAbiVersion, 0x5555, 0xABCD).matches());
    reader.close();
    EXPECT_FALSE(reader.compare(kAbiVersion, 0x5555, 0xABCD).matches());
}

struct OpenFailure {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;  // on the sample pack's bytes
    bool rehashIndex;
    std::string message;
};

void PrintTo(const OpenFailure& c, std::ostream* out) {
    *out << c.name;
}

class PackReaderOpen : public testing::TestWithParam<OpenFailure> {};

TEST_P(PackReaderOpen, RefusesWithItsMessage) {
    ScratchFolder dir;
    const std::string path = writeSamplePack(dir);
    std::vector<uint8_t> b = readFile(path);
    GetParam().damage(b);
    writeFile(path, b);
    if (GetParam().rehashIndex)
        editIndex(path, [](std::vector<uint8_t>&, size_t) {});

    // A reader that had a pack open is closed by the failed open.
    const std::string good = writeSamplePack(dir, "good.wbsp");
    PackReader reader;
    ASSERT_TRUE(reader.open(good));
    std::string error;
    EXPECT_FALSE(reader.open(path, 0, &error));
    EXPECT_EQ(error, path + ": " + GetParam().message);
    EXPECT_FALSE(reader.isOpen());
    EXPECT_FALSE(reader.contains(3));
    // The header values stay those of the last successful open.
    EXPECT_EQ(reader.toolchainKey(), 0xABCDu);
    EXPECT_EQ(reader.target(), CompileTarget::Spirv);
    EXPECT_EQ(reader.entryCount(), kKeys.size());
    EXPECT_FALSE(reader.open(path));  // no error text wanted
}

void swapIndexEntries(std::vector<uint8_t>& b, size_t first, size_t second) {
    const size_t index = getU64(b, 32);
    const size_t n = kPackIndexEntrySize;
    std::swap_ranges(b.begin() + index + first * n, b.begin() + index + first * n + n,
                     b.begin() + index + second * n);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, PackReaderOpen,
    testing::Values(
        OpenFailure{"SixtyThreeBytes", [](auto& b) { b.resize(63); }, false, "header too short"},
        OpenFailure{"EmptyFile", [](auto& b) { b.clear(); }, false, "header too short"},
        OpenFailure{"Magic", [](auto& b) { b[3] = 'Q'; }, false, "not a pack of this version"},
        OpenFailure{"Version0", [](auto& b) { putU32(b, 4, 0); }, false,
                    "not a pack of this version"},
        OpenFailure{"Version3", [](auto& b) { putU32(b, 4, 3); }, false,
                    "not a pack of this version"},
        OpenFailure{"Abi3", [](auto& b) { putU32(b, 48, 3); }, false, "different ABI version 3"},
        OpenFailure{"AbiLarge", [](auto& b) { putU32(b, 48, 4000000000u); }, false,
                    "different ABI version 4000000000"},
        OpenFailure{"IndexByteFlipped", [](auto& b) { b[getU64(b, 32) + 50] ^= 0x10; }, false,
                    "index corrupt"},
        OpenFailure{"HashFlipped", [](auto& b) { b[40] ^= 1; }, false, "index corrupt"},
        OpenFailure{"FewerEntriesCounted", [](auto& b) { putU32(b, 12, 4); }, false,
                    "index corrupt"},
        OpenFailure{"Descending",
                    [](auto& b) {
                        swapIndexEntries(b, 0, 4);
                        swapIndexEntries(b, 1, 3);
                    },
                    true, "index not sorted"},
        OpenFailure{"EqualKeys",
                    [](auto& b) {
                        const size_t index = getU64(b, 32);
                        putU64(b, index + kPackIndexEntrySize, getU64(b, index));
                    },
                    true, "index not sorted"},
        OpenFailure{"IndexOffsetPastTheEnd", [](auto& b) { putU64(b, 32, b.size() + 1); }, false,
                    "index not readable"},
        OpenFailure{"IndexOffsetWraps", [](auto& b) { putU64(b, 32, ~0ull - 10); }, false,
                    "index not readable"},
        OpenFailure{"IndexInsideTheHeader", [](auto& b) { putU64(b, 32, 8); }, false,
                    "index not readable"},
        OpenFailure{"IndexTruncated", [](auto& b) { b.resize(b.size() - 1); }, false,
                    "index not readable"},
        OpenFailure{"ReservedWord52", [](auto& b) { putU32(b, 52, 1); }, false,
                    "reserved header bytes are not zero"},
        OpenFailure{"ReservedLastByte", [](auto& b) { b[63] = 0x80; }, false,
                    "reserved header bytes are not zero"},
        OpenFailure{"EntryReserved",
                    [](auto& b) { putU32(b, getU64(b, 32) + 2 * kPackIndexEntrySize + 44, 7); },
                    true, "index entry 2 has a nonzero reserved field"},
        // A hostile count must not make room for billions of entries before reading them.
        OpenFailure{"HugeCount", [](auto& b) { putU32(b, 12, 0xFFFFFFFFu); }, false,
                    "index not readable"}),
    [](const testing::TestParamInfo<OpenFailure>& info) { return std::string(info.param.name); });

TEST(PackReader, MissingFileOrFolderIsMissing) {
    ScratchFolder dir;
    PackReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(dir.file("none.wbsp"), 0, &error));
    EXPECT_EQ(error, "missing: " + dir.file("none.wbsp") + ": No such file or directory");
    EXPECT_FALSE(reader.open(dir.path().string(), 0, &error));
    EXPECT_EQ(error, "missing: " + dir.path().string() + ": not a regular file");
}

TEST(PackReader, NamedPipeIsMissingWithoutWaitingForAWriter) {
    ScratchFolder dir;
    const std::string pipe = dir.file("pipe.wbsp");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string error;
    auto opened = std::async(std::launch::async, [&] {
        PackReader reader;
        return reader.open(pipe, 0, &error);
    });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "open blocked on a pipe with no writer";
        // Release the blocked open so the test can end.
        const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        opened.wait();
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_FALSE(opened.get());
    EXPECT_EQ(error, "missing: " + pipe + ": not a regular file");
}

namespace {

// The sample pack in the layout of version 1: the same header and payload, index entries of 48
// bytes without the entry hash.
std::vector<uint8_t> asVersion1(const std::vector<uint8_t>& b) {
    const size_t index = getU64(b, 32);
    std::vector<uint8_t> v1(b.begin(), b.begin() + index);
    putU32(v1, 4, 1);
    for (size_t at = index; at < b.size(); at += kPackIndexEntrySize)
        v1.insert(v1.end(), b.begin() + at, b.begin() + at + 48);
    putU64(v1, 40, XXH3_64bits(v1.data() + index, v1.size() - index));
    return v1;
}

// Where the index entry of `key` starts in pack bytes of the given version.
size_t indexEntryOf(const std::vector<uint8_t>& b, uint64_t key, uint32_t version) {
    const size_t stride = version == 1 ? 48 : kPackIndexEntrySize;
    for (size_t at = getU64(b, 32); at + stride <= b.size(); at += stride)
        if (getU64(b, at) == key)
            return at;
    ADD_FAILURE() << "no index entry for " << key;
    return 0;
}

struct LoadDamage {
    const char* name;
    // Changes the bytes of a pack of `version`; the index hash is made to match afterwards.
    std::function<void(std::vector<uint8_t>& b, uint32_t version)> damage;
    bool loadsInVersion1;  // version 1 has no entry hash to notice changed bytes
};

}  // namespace

// Each damage hits the entry of key 17 alone: its load fails and leaves the output untouched,
// every other entry loads as written.
TEST(PackReader, EveryDamagedEntryIsRefusedInBothVersions) {
    constexpr uint64_t kDamaged = 17;
    auto entryField = [](std::vector<uint8_t>& b, uint32_t version, size_t field) {
        return indexEntryOf(b, kDamaged, version) + field;
    };
    const LoadDamage cases[] = {
        {"object byte flipped",
         [](std::vector<uint8_t>& b, uint32_t version) {
             b[getU64(b, indexEntryOf(b, kDamaged, version) + 24) + 5] ^= 1;
         },
         true},
        {"record magic",
         [](std::vector<uint8_t>& b, uint32_t version) {
             const size_t at = indexEntryOf(b, kDamaged, version);
             b[getU64(b, at + 24) + getU32(b, at + 32)] = 'X';
         },
         false},
        {"another key's bytes",
         [](std::vector<uint8_t>& b, uint32_t version) {
             const size_t at = indexEntryOf(b, kDamaged, version);
             const size_t other = indexEntryOf(b, 3, version);
             std::copy(b.begin() + other + 24, b.begin() + other + 40, b.begin() + at + 24);
             if (version >= 2)
                 std::copy(b.begin() + other + 48, b.begin() + other + 56, b.begin() + at + 48);
         },
         false},
        {"stage 7", [&](auto& b, uint32_t v) { putU32(b, entryField(b, v, 40), 7); }, false},
        {"stage of the other kind", [&](auto& b, uint32_t v) { b[entryField(b, v, 40)] ^= 1; },
         false},
        {"microcode hash of the index differs",
         [&](auto& b, uint32_t v) { b[entryField(b, v, 8)] ^= 1; }, false},
        {"object in the header", [&](auto& b, uint32_t v) { putU64(b, entryField(b, v, 24), 0); },
         false},
        {"record reaches into the index",
         [&](auto& b, uint32_t v) {
             const size_t at = entryField(b, v, 0);
             putU32(b, at + 36,
                    static_cast<uint32_t>(getU64(b, 32) + 8 - getU64(b, at + 24) -
                                          getU32(b, at + 32)));
         },
         false},
        {"sizes beyond the file",
         [&](auto& b, uint32_t v) { putU32(b, entryField(b, v, 32), 0xFFFFFFF0u); }, false},
    };
    ScratchFolder dir;
    const std::vector<uint8_t> written = readFile(writeSamplePack(dir));
    for (const LoadDamage& c : cases) {
        for (uint32_t version : {2u, 1u}) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            std::vector<uint8_t> b = version == 1 ? asVersion1(written) : written;
            c.damage(b, version);
            const size_t index = getU64(b, 32);
            putU64(b, 40, XXH3_64bits(b.data() + index, b.size() - index));
            const std::string path = dir.file("damaged.wbsp");
            writeFile(path, b);

            PackReader reader;
            std::string error;
            ASSERT_TRUE(reader.open(path, 0, &error)) << error;
            EXPECT_EQ(reader.formatVersion(), version);
            ShaderEntry out;
            out.object = {9, 9};
            const ShaderEntry before = out;
            const bool expected = version == 1 && c.loadsInVersion1;
            EXPECT_EQ(reader.load(kDamaged, out), expected);
            if (!expected) {
                EXPECT_EQ(out, before);
            }
            for (uint64_t key : kKeys) {
                ShaderEntry good;
                if (key != kDamaged) {
                    EXPECT_TRUE(reader.load(key, good) && good.record == recordFor(key)) << key;
                }
            }
        }
    }
}

// Entries must lie between the header and the index: a pack with its index first and the
// entries after it serves none of them, though each is whole.
TEST(PackReader, EntriesAfterTheIndexAreRefused) {
    ScratchFolder dir;
    const std::vector<uint8_t> v1 = asVersion1(readFile(writeSamplePack(dir)));
    const size_t index = getU64(v1, 32);
    const size_t indexBytes = v1.size() - index;
    std::vector<uint8_t> moved(v1.begin(), v1.begin() + 64);
    moved.insert(moved.end(), v1.begin() + index, v1.end());
    moved.insert(moved.end(), v1.begin() + 64, v1.begin() + index);
    putU64(moved, 32, 64);
    for (size_t at = 64; at < 64 + indexBytes; at += 48)
        putU64(moved, at + 24, getU64(moved, at + 24) + indexBytes);
    putU64(moved, 40, XXH3_64bits(moved.data() + 64, indexBytes));
    writeFile(dir.file("moved.wbsp"), moved);

    PackReader reader;
    ASSERT_TRUE(reader.open(dir.file("moved.wbsp")));
    for (uint64_t key : kKeys) {
        ShaderEntry out;
        EXPECT_FALSE(reader.load(key, out)) << key;
    }
}

TEST(PackReader, Version1PacksStillServeTheirEntries) {
    ScratchFolder dir;
    writeFile(dir.file("v1.wbsp"), asVersion1(readFile(writeSamplePack(dir))));
    PackReader reader;
    std::string error;
    ASSERT_TRUE(reader.open(dir.file("v1.wbsp"), 0xABCD, &error)) << error;
    EXPECT_EQ(reader.formatVersion(), 1u);
    EXPECT_EQ(reader.entryCount(), kKeys.size());
    for (uint64_t key : kKeys) {
        ShaderEntry entry;
        ASSERT_TRUE(reader.load(key, entry)) << key;
        EXPECT_EQ(entry.object, objectFor(key, 100 + key % 13));
        EXPECT_EQ(entry.record, recordFor(key));
        EXPECT_EQ(reader.find(key)->entryHash, 0u);
    }
}

// For hosts that read only the first format, the writer makes exactly that layout; other version
// numbers are refused and leave the format as it was.
TEST(PackWriter, Version1IsTheFirstFormatExactly) {
    ScratchFolder dir;
    const std::vector<uint8_t> v2 = readFile(writeSamplePack(dir));
    ShaderPack pack(CompileTarget::Spirv, 0xABCD);
    for (uint64_t key : kKeys)
        pack.add(key, recordFor(key).stage, objectFor(key, 100 + key % 13), recordFor(key));
    EXPECT_FALSE(pack.setFormatVersion(3));
    EXPECT_FALSE(pack.setFormatVersion(0));
    EXPECT_EQ(pack.formatVersion(), kPackVersion);
    ASSERT_TRUE(pack.setFormatVersion(1));
    ASSERT_TRUE(pack.write(dir.file("v1.wbsp")));
    EXPECT_EQ(readFile(dir.file("v1.wbsp")), asVersion1(v2));
    ASSERT_TRUE(pack.setFormatVersion(kPackVersion));
    ASSERT_TRUE(pack.write(dir.file("v2.wbsp")));
    EXPECT_EQ(readFile(dir.file("v2.wbsp")), v2);
}

namespace {

// A file of `size` bytes that takes almost no room on disk, with `bytes` written at `at`.
void writeSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const auto& [at, bytes] : pieces)
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

std::vector<uint8_t> packHeader(uint32_t count, uint64_t indexOffset, uint64_t indexHash) {
    std::vector<uint8_t> h(64, 0);
    std::memcpy(h.data(), "WBSP", 4);
    putU32(h, 4, kPackVersion);
    putU32(h, 8, 1);
    putU32(h, 12, count);
    putU64(h, 32, indexOffset);
    putU64(h, 40, indexHash);
    putU32(h, 48, kAbiVersion);
    return h;
}

}  // namespace

// Sizes that the file really has, because it is sparse, still must not drive allocations of
// gigabytes: the reader limits stop them, and nothing is thrown.
TEST(PackReader, HugeSparsePacksAreRefusedWithoutAllocating) {
    ScratchFolder dir;
    const std::string counted = dir.file("counted.wbsp");
    writeSparse(counted, 64 + uint64_t{0xFFFFFFFFu} * kPackIndexEntrySize,
                {{0, packHeader(0xFFFFFFFFu, 64, 0)}});
    PackReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(counted, 0, &error));
    EXPECT_EQ(error, counted + ": 4294967295 entries, more than 1048576");

    // One entry whose object and record claim 4 GiB each, in a file that long.
    const uint64_t indexOffset = 64 + 2 * uint64_t{0xFFFFFFF0u};
    std::vector<uint8_t> entry(kPackIndexEntrySize, 0);
    putU64(entry, 0, 5);
    putU64(entry, 24, 64);
    putU32(entry, 32, 0xFFFFFFF0u);
    putU32(entry, 36, 0xFFFFFFF0u);
    const std::string huge = dir.file("huge.wbsp");
    writeSparse(huge, indexOffset + entry.size(),
                {{0, packHeader(1, indexOffset, XXH3_64bits(entry.data(), entry.size()))},
                 {indexOffset, entry}});
    ASSERT_TRUE(reader.open(huge, 0, &error)) << error;
    ShaderEntry out;
    EXPECT_FALSE(reader.load(5, out));
}

namespace {

std::vector<uint8_t> containerHeader(uint8_t b3, uint32_t first, uint32_t second, size_t length) {
    std::vector<uint8_t> b(length, 0);
    if (length >= 12) {
        b[0] = 0x10;
        b[1] = 0x2A;
        b[2] = 0x0E;
        b[3] = b3;
        for (int i = 0; i < 4; ++i) {
            b[4 + i] = static_cast<uint8_t>(first >> (24 - 8 * i));
            b[8 + i] = static_cast<uint8_t>(second >> (24 - 8 * i));
        }
    }
    return b;
}

}  // namespace

TEST(DeclaredContainerSize, AcceptsOnlyASaneDeclaredSize) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t expected;
    };
    const uint32_t mib64 = 64u << 20;
    const std::vector<Case> cases = {
        {containerHeader(1, 16, 8, 24), 24},
        {containerHeader(0, 40, 60, 120), 100},
        {containerHeader(1, 16, 7, 24), 0},                     // below 24
        {containerHeader(1, 16, 9, 24), 0},                     // beyond the data
        {containerHeader(2, 16, 8, 24), 0},                     // fourth byte not 0 or 1
        {containerHeader(1, 16, 8, 23), 0},                     // fewer than 24 bytes
        {containerHeader(1, 0xFFFFFFFFu, 0xFFFFFFFFu, 64), 0},  // a sum past 32 bits
        {[] {
             auto b = containerHeader(1, 16, 8, 24);
             b[1] = 0x2B;
             return b;
         }(),
         0},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(declaredContainerSize(cases[i].bytes.data(), cases[i].bytes.size()),
                  cases[i].expected)
            << "case " << i;
    EXPECT_EQ(declaredContainerSize(nullptr, 100), 0u);

    // The size bound is checked against the declared size, not the buffer, without reading it.
    std::vector<uint8_t> big = containerHeader(0, mib64 - 100, 101, 24);
    EXPECT_EQ(declaredContainerSize(big.data(), uint64_t{mib64} + 1), 0u);
    big = containerHeader(0, mib64 - 100, 100, 24);
    EXPECT_EQ(declaredContainerSize(big.data(), uint64_t{mib64}), mib64);
}

TEST(DeclaredContainerSize, ContentHashIgnoresTrailingFillerOnly) {
    std::vector<uint8_t> a = containerHeader(1, 20, 20, 40);
    a[30] = 7;
    std::vector<uint8_t> b = a;
    b.insert(b.end(), {1, 2, 3});
    EXPECT_EQ(containerContentHash(a.data(), a.size()), XXH3_64bits(a.data(), 40));
    EXPECT_EQ(containerContentHash(b.data(), b.size()), containerContentHash(a.data(), a.size()));
    b[39] ^= 1;
    EXPECT_NE(containerContentHash(b.data(), b.size()), containerContentHash(a.data(), a.size()));
    // Without a sane declared size the whole buffer counts.
    std::vector<uint8_t> odd = containerHeader(1, 20, 30, 40);
    EXPECT_EQ(containerContentHash(odd.data(), odd.size()), XXH3_64bits(odd.data(), 40));
}

// The last resort at the library's boundary: an allocation that fails although every size was
// within the limits ends as a failed load, not as an exception that stops the host.
TEST(PackReader, AnAllocationThatFailsIsAFailedLoad) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#else
    ScratchFolder dir;
    constexpr uint64_t kKey = 3;
    const std::vector<uint8_t> object = objectFor(kKey, 48u << 20);
    ShaderPack pack(CompileTarget::Spirv, 0);
    pack.add(kKey, recordFor(kKey).stage, object, recordFor(kKey));
    ASSERT_TRUE(pack.write(dir.file("big.wbsp")));
    ShaderCache cache;
    ASSERT_TRUE(cache.open(dir.file("cache"), CompileTarget::Spirv, 0));
    ASSERT_TRUE(cache.store(ShaderEntry{kKey, recordFor(kKey).stage, object, recordFor(kKey)}));

    const struct {
        const char* name;
        std::function<bool(ShaderEntry&)> load;
    } cases[] = {
        {"pack",
         [&](ShaderEntry& out) {
             PackReader reader;
             return reader.open(dir.file("big.wbsp")) && reader.load(kKey, out);
         }},
        {"cache", [&](ShaderEntry& out) { return cache.load(kKey, out); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Room for small allocations only, well below the entry's 48 MiB.
            long pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (16u << 20);
            const rlimit space{limit, limit};
            setrlimit(RLIMIT_AS, &space);
            ShaderEntry out;
            _exit(c.load(out) ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "status " << status << " (2: the load succeeded, a signal: it threw)";
    }
#endif
}

TEST(PackReader, RealContainersRoundTripWithFreshRecords) {
    // The sample shaders through the pipeline up to the record, packed with stand-in objects.
    const std::vector<std::string> names = {"passthrough_vs", "textured_ps", "skinned_vs",
                                            "loops_predication", "cube_map_ps"};
    ScratchFolder dir;
    ShaderPack pack(CompileTarget::Spirv, 77);
    std::vector<std::pair<uint64_t, ShaderRecord>> expected;
    for (const std::string& name : names) {
        std::string text;
        std::ifstream in(std::string(ZU_SOURCE_DIR) + "/examples/" + name + ".fxasm");
        text.assign(std::istreambuf_iterator<char>(in), {});
        const fxasm::AssembleResult assembled = fxasm::assemble(text);
        ASSERT_TRUE(assembled.ok) << name << ": " << assembled.error;
        const ContainerParseResult parsed =
            parseShaderContainer(assembled.bytes.data(), assembled.bytes.size());
        ASSERT_TRUE(parsed.ok) << name << ": " << parsed.error;
        const TranslationResult translated = translateShader(parsed.container, false);
        if (!translated.ok)
            continue;  // the translator's own tests cover its failures
        const uint64_t key = containerContentHash(assembled.bytes.data(), assembled.bytes.size());
        const ShaderRecord record = buildShaderRecord(parsed.container, translated, key);
        ASSERT_TRUE(pack.add(key, record.stage,
                             std::vector<uint8_t>(translated.hlsl.begin(), translated.hlsl.end()),
                             record));
        expected.emplace_back(key, record);
    }
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(pack.write(dir.file("real.wbsp")));
    PackReader reader;
    ASSERT_TRUE(reader.open(dir.file("real.wbsp"), 77));
    for (const auto& [key, record] : expected) {
        ShaderEntry entry;
        ASSERT_TRUE(reader.load(key, entry));
        EXPECT_EQ(entry.record, record);
        EXPECT_EQ(entry.stage, record.stage);
    }
}

TEST(PackReaderThreads, SixteenThreadsLoadOnlyCompleteEntries) {
    ScratchFolder dir;
    constexpr uint64_t kEntries = 400;
    ShaderPack pack(CompileTarget::Dxil, 5);
    for (uint64_t key = 1; key <= kEntries; ++key)
        ASSERT_TRUE(pack.add(key * 0x1000193, recordFor(key * 0x1000193).stage,
                             objectFor(key, 200 + key * 3), recordFor(key * 0x1000193)));
    ASSERT_TRUE(pack.write(dir.file("t.wbsp")));
    PackReader reader;
    ASSERT_TRUE(reader.open(dir.file("t.wbsp")));

    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (uint64_t i = 0; i < kEntries; ++i) {
                    const uint64_t key = 1 + (i * 7 + t * 13) % kEntries;
                    ShaderEntry entry;
                    if (!reader.load(key * 0x1000193, entry) ||
                        entry.record != recordFor(key * 0x1000193) ||
                        entry.object != objectFor(key, 200 + key * 3))
                        ++bad;
                }
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
