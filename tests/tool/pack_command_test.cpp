// The pack command: one container's pipeline, failure lines, and whole packs that the pack reader
// opens and in which every container's content hash finds a record equal to one built afresh.
//
// The compiler library is process-wide state that is never unloaded, so every test that loads
// one (the real DXC or the stand-in) runs its body in a forked child of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/byte_io.h"
#include "file_io.h"
#include "fxasm.h"
#include "hostile_inputs.h"
#include "pack_batch.h"
#include "pack_check.h"
#include "real_dxc.h"
#include "shader_pipeline.h"
#include "tool_capture.h"
#include "zushaders/compiler.h"
#include "zushaders/container.h"
#include "zushaders/pack.h"
#include "zushaders/translator.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolOutput;
using testing::writeBytes;

fs::path examplesFolder() {
    return fs::path(ZU_BINARY_DIR) / "examples";
}

std::vector<fs::path> sampleContainers() {
    std::vector<fs::path> paths;
    for (const std::string& name :
         zutest::listFilesWithExtension(examplesFolder().string(), ".fxo"))
        paths.push_back(examplesFolder() / name);
    return paths;
}

std::string asText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

struct PackSummary {
    size_t entries = 0, failed = 0, duplicates = 0;
    std::vector<std::string> failureLines;  // without their two leading spaces
};

// Checks the "Pack" line for the output path and reads its counts and the failure lines.
PackSummary summaryOf(const ToolOutput& result, const std::string& outText) {
    PackSummary summary;
    const std::vector<std::string> out = lines(result.out);
    EXPECT_GE(out.size(), 3u) << result.out;
    if (out.size() < 3)
        return summary;
    // Under the banner: the DXC library in use and the compile cache.
    EXPECT_EQ(out[1].rfind("DXC library ", 0), 0u) << out[1];
    std::smatch match;
    const std::regex packLine(
        R"(Pack (.*): (\d+) entries, (\d+) failed, (\d+) duplicates, \d+\.\d\d s)");
    EXPECT_TRUE(std::regex_match(out[2], match, packLine)) << out[2];
    if (match.empty())
        return summary;
    EXPECT_EQ(match[1].str(), outText);
    summary.entries = std::stoul(match[2].str());
    summary.failed = std::stoul(match[3].str());
    summary.duplicates = std::stoul(match[4].str());
    EXPECT_EQ(out.size() > 3 ? out[3].compare(0, 9, "compiled ") : 1, 0) << result.out;
    for (size_t i = 4; i < out.size(); ++i) {
        EXPECT_EQ(out[i].compare(0, 2, "  "), 0) << out[i];
        summary.failureLines.push_back(out[i].substr(2));
    }
    return summary;
}

std::string expectedBanner(size_t containers, const char* target, unsigned threads) {
    return "wbshaders pack: " + std::to_string(containers) + " containers, target " + target +
           ", " + std::to_string(threads) + " threads, DXC " + zushaders::compilerDescription();
}

// A sample container with filler after its declared size: the key must not change.
std::vector<uint8_t> withFiller(std::vector<uint8_t> bytes, uint8_t filler, size_t count) {
    bytes.insert(bytes.end(), count, filler);
    return bytes;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    writeBytes(path, asText(bytes));
}

// One pixel shader; the extra constants change only the constant table, not the microcode.
std::vector<uint8_t> greyShader(bool withTint, int extraConstants = 0) {
    std::string text =
        "shader pixel\n"
        "constant Sampler sampler s0\n";
    if (withTint)
        text += "constant Tint float4 c0\n";
    for (int i = 0; i < extraConstants; ++i)
        text += "constant Extra" + std::to_string(i) + " float4 c1\n";
    text +=
        "target \"ps_3_0\"\n"
        "literal c255 0.299 0.587 0.114 1.0\n"
        "interpolator TEXCOORD 0 r0\n"
        "code\n"
        "    exec @fetch seq=f\n"
        "    alloc colors\n"
        "    exece @grey seq=a\n"
        "@fetch:\n"
        "    tfetch sample dst=r0 src=r0.xy const=0 dim=2d computed_lod\n"
        "@grey:\n"
        "    alu vop=dp3 sop=maxs export=oC0 vmask=xyz smask=w a=r0 b=c255 c=r0.w\n";
    fxasm::AssembleResult assembled = fxasm::assemble(text);
    EXPECT_TRUE(assembled.ok) << assembled.error;
    return assembled.bytes;
}

TEST(PackContainer, StopsAtTheFirstFailingStepAndKeysOnTheDeclaredContainer) {
    const std::vector<fs::path> samples = sampleContainers();
    ASSERT_FALSE(samples.empty()) << "no sample containers in " << examplesFolder();
    const std::vector<uint8_t> bytes = readWholeFile(samples.front());

    // Nothing read: the reader's own message.
    PackItemResult unread = packContainer({}, nullptr, PackSteps{});
    EXPECT_FALSE(unread.ok);
    EXPECT_EQ(unread.stage, "parse");
    EXPECT_EQ(unread.error, "null container");

    // No compilation wanted: a complete record, keyed on the declared bytes only.
    PackItemResult plain = packContainer(bytes, nullptr, PackSteps{});
    ASSERT_TRUE(plain.ok) << plain.stage << ": " << plain.error;
    EXPECT_EQ(plain.stage, "ok");
    EXPECT_EQ(plain.record.contentHash,
              zushaders::containerContentHash(bytes.data(), bytes.size()));
    EXPECT_NE(plain.record.contentHash, 0u);
    EXPECT_TRUE(plain.keptHlsl.empty());
    EXPECT_TRUE(plain.dxilObject.empty() && plain.spirvObject.empty());
    PackItemResult padded = packContainer(withFiller(bytes, 0xCD, 13), nullptr, PackSteps{});
    ASSERT_TRUE(padded.ok);
    EXPECT_EQ(padded.record, plain.record);

    // A wanted compilation without a compiler fails as "dxil" whatever the target, and keeps
    // nothing of the HLSL because no compiler ever saw it.
    for (PackSteps wanted : {PackSteps{true, false, false}, PackSteps{false, true, false}}) {
        PackItemResult noCompiler = packContainer(bytes, nullptr, wanted);
        EXPECT_FALSE(noCompiler.ok);
        EXPECT_EQ(noCompiler.stage, "dxil");
        EXPECT_EQ(noCompiler.error, "no DXC loaded");
        EXPECT_EQ(noCompiler.record.contentHash, plain.record.contentHash);
    }
    zushaders::ShaderCompiler unloaded;  // nothing loaded in this process
    PackItemResult withoutLibrary = packContainer(bytes, &unloaded, PackSteps{false, true, false});
    EXPECT_EQ(withoutLibrary.stage, "dxil");
    EXPECT_EQ(withoutLibrary.error, "no DXC loaded");

    PackItemResult kept = packContainer(bytes, nullptr, PackSteps{false, false, true});
    EXPECT_TRUE(kept.ok);
    EXPECT_FALSE(kept.keptHlsl.empty());
}

TEST(PackContainer, KeyCoversTheWholeDeclaredContainerNotOnlyTheMicrocode) {
    const PackItemResult plain = packContainer(greyShader(false), nullptr, PackSteps{});
    const PackItemResult tinted = packContainer(greyShader(true), nullptr, PackSteps{});
    ASSERT_TRUE(plain.ok && tinted.ok) << plain.error << tinted.error;
    EXPECT_EQ(plain.record.ucodeHash, tinted.record.ucodeHash);
    EXPECT_NE(plain.record.contentHash, tinted.record.contentHash);
}

TEST(PackContainer, FailureLineNamesTheContainerStepAndFirstErrorLine) {
    struct Case {
        const char* path;
        const char* stage;
        const char* error;
        const char* line;
    };
    const Case cases[] = {
        {"/in/sky_07.fxo", "dxil",
         "sky_07.hlsl:1:1: note: included from here\r\nsky_07.hlsl:9:5: error: bad\ttype\r\n",
         "sky_07 (dxil): sky_07.hlsl:9:5: error: bad type"},
        {"/in/fog.v2.fxo", "spirv", "only a note\n\nsecond", "fog.v2 (spirv): only a note"},
        {"rel/a-b.fxo", "parse", "null container", "a-b (parse): null container"},
        {"x.fxo", "translate", "", "x (translate): "},
        {"/in/two\nlines\t\\.fxo", "parse", "bad", "two\\nlines\\t\\\\ (parse): bad"},
    };
    for (const Case& c : cases) {
        PackItemResult result;
        result.stage = c.stage;
        result.error = c.error;
        EXPECT_EQ(packFailureLine(c.path, result), c.line);
    }
}

// The key's bytes, laid out independently: the prelude fingerprint as eight little-endian bytes
// (low half first), the description's length as four, then the description itself.
uint64_t toolchainKeyOf(uint64_t prelude, const std::string& description) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(prelude >> (8 * i)));
    const uint32_t length = static_cast<uint32_t>(description.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
    bytes.insert(bytes.end(), description.begin(), description.end());
    return XXH3_64bits(bytes.data(), bytes.size());
}

#ifdef ZU_STANDIN_LIBRARY
// Packs from another compiler build carry another key: the key covers the loaded compiler's
// description as well as the prelude.
TEST(PackToolchainKey, CoversThePreludeAndTheLoadedCompilersIdentity) {
    zutest::inFreshProcess([] {
        const uint64_t prelude = zushaders::preludeFingerprint();
        const uint64_t before = packToolchainKey();
        EXPECT_EQ(before, toolchainKeyOf(prelude, ""));
        std::string error;
        ASSERT_TRUE(zushaders::loadCompilerLibrary(ZU_STANDIN_LIBRARY, &error)) << error;
        const std::string identity = zushaders::compilerIdentity();
        ASSERT_EQ(identity.rfind(zushaders::compilerDescription() + "; library ", 0), 0u);
        EXPECT_EQ(packToolchainKey(), toolchainKeyOf(prelude, identity));
        EXPECT_NE(packToolchainKey(), before);
    });
}
#endif

TEST(PackCommand, BannerTargetNames) {
    EXPECT_EQ(targetName(CompileTarget::Spirv), "spv");
    EXPECT_EQ(targetName(CompileTarget::Dxil), "dxil");
}

// The sample corpus, with byte-identical and filler-padded copies and two broken files, packs
// for each target; the reader finds every container by its content hash.
TEST(PackCommandRealDxc, SampleCorpusPacksAndEveryContainerFindsItsEntry) {
    ZU_REQUIRE_REAL_DXC();
    const std::vector<fs::path> samples = sampleContainers();
    ASSERT_FALSE(samples.empty()) << "no sample containers in " << examplesFolder();
    for (const char* target : {"spv", "dxil"}) {
        SCOPED_TRACE(target);
        zutest::inFreshProcess([&] {
            ScratchDir dir;
            const fs::path in = dir.path() / "in";
            fs::create_directory(in);
            for (const fs::path& sample : samples)
                fs::copy_file(sample, in / sample.filename());
            const std::vector<uint8_t> first = readWholeFile(samples.front());
            writeFile(in / "zz_copy.fxo", first);
            writeFile(in / "zz_filler1.fxo", withFiller(first, 0x00, 4));
            writeFile(in / "zz_filler2.fxo", withFiller(first, 0xFF, 40));
            const std::string junk = "not a shader container at all, just some text";
            writeBytes(in / "broken.fxo", junk);
            writeBytes(in / "empty.fxo", "");
            const size_t containers = samples.size() + 5;

            const fs::path out = dir.path() / "made" / "here" / "shaders.pack";
            ToolOutput result = runTool({"pack", in.string(), "--out", out.string(), "--dxc",
                                         zutest::realDxcDir(), "--target", target, "--jobs", "4"});
            ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(lines(result.out).front(), expectedBanner(containers, target, 4));
            const PackSummary summary = summaryOf(result, out.string());
            EXPECT_EQ(summary.entries, samples.size());
            EXPECT_EQ(summary.duplicates, 3u);
            EXPECT_EQ(summary.failed, 2u);
            EXPECT_EQ(summary.entries + summary.failed + summary.duplicates, containers);
            const std::set<std::string> failures(summary.failureLines.begin(),
                                                 summary.failureLines.end());
            const zushaders::ContainerParseResult brokenParse =
                zushaders::parseShaderContainer(junk.data(), junk.size());
            EXPECT_EQ(failures, (std::set<std::string>{"empty (parse): null container",
                                                       "broken (parse): " + brokenParse.error}));

            zushaders::PackReader reader;
            std::string error;
            ASSERT_TRUE(reader.open(out.string(), packToolchainKey(), &error)) << error;
            EXPECT_FALSE(reader.stale());
            const CompileTarget packed =
                std::string(target) == "dxil" ? CompileTarget::Dxil : CompileTarget::Spirv;
            EXPECT_EQ(reader.target(), packed);
            EXPECT_EQ(reader.entryCount(), samples.size());
            for (const fs::path& sample : samples)
                EXPECT_TRUE(zutest::packServesContainer(reader, readWholeFile(sample), packed))
                    << sample.filename().string();
        });
    }
}

TEST(PackCommandRealDxc, EmptyFolderWritesAnEmptyPack) {
    ZU_REQUIRE_REAL_DXC();
    zutest::inFreshProcess([] {
        ScratchDir dir;
        fs::create_directory(dir.path() / "in");
        fs::create_directory(dir.path() / "in" / "sub.fxo");  // a folder is not a container
        writeBytes(dir.path() / "in" / "notes.FXO", "x");
        const std::string out = (dir.path() / "empty.pack").string();
        ToolOutput result = runTool({"pack", (dir.path() / "in").string(), "--out", out, "--dxc",
                                     zutest::realDxcDir(), "--jobs", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.out).size(), 4u) << result.out;
        EXPECT_EQ(lines(result.out).front(), expectedBanner(0, "spv", 2));
        const PackSummary summary = summaryOf(result, out);
        EXPECT_EQ(summary.entries + summary.failed + summary.duplicates, 0u);
        EXPECT_EQ(fs::file_size(out), zushaders::kPackHeaderSize);
        zushaders::PackReader reader;
        std::string error;
        EXPECT_TRUE(reader.open(out, 0, &error)) << error;
        EXPECT_EQ(reader.entryCount(), 0u);
    });
}

TEST(PackCommandRealDxc, FolderAndOutputErrorsStopWithAMessage) {
    ZU_REQUIRE_REAL_DXC();
    zutest::inFreshProcess([] {
        ScratchDir dir;
        ToolOutput missing =
            runTool({"pack", (dir.path() / "absent").string(), "--out",
                     (dir.path() / "p.pack").string(), "--dxc", zutest::realDxcDir()});
        EXPECT_EQ(missing.exitCode, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_NE(missing.err.find((dir.path() / "absent").string()), std::string::npos)
            << missing.err;

        // The output lies inside a file: the writer's message, no summary, no failure lines.
        fs::create_directory(dir.path() / "in");
        writeBytes(dir.path() / "in" / "bad.fxo", "junk");
        writeBytes(dir.path() / "blocker", "file");
        const std::string out = (dir.path() / "blocker" / "p.pack").string();
        ToolOutput unwritable = runTool(
            {"pack", (dir.path() / "in").string(), "--out", out, "--dxc", zutest::realDxcDir()});
        EXPECT_EQ(unwritable.exitCode, 1);
        EXPECT_EQ(lines(unwritable.out).size(), 2u) << unwritable.out;
        EXPECT_EQ(unwritable.err, "cannot write " + out + ": " + (dir.path() / "blocker").string() +
                                      " is not a folder\n");
    });
}

#ifdef ZU_STANDIN_LIBRARY
// The stand-in compiler accepts everything: containers that differ only in their constant table
// are two entries, a byte-identical copy is a duplicate.
TEST(PackCommandStandin, ContainersWithOneMicrocodeAndTwoConstantTablesAreTwoEntries) {
    zutest::inFreshProcess([] {
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        fs::create_directory(in);
        writeFile(in / "grey.fxo", greyShader(false));
        writeFile(in / "grey_copy.fxo", greyShader(false));
        writeFile(in / "grey_tint.fxo", greyShader(true));
        const std::string out = (dir.path() / "p.pack").string();
        ToolOutput result = runTool({"pack", in.string(), "--out", out, "--dxc", ZU_STANDIN_LIBRARY,
                                     "--target", "dxil", "--jobs", "3"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(lines(result.out).front(), expectedBanner(3, "dxil", 3));
        const PackSummary summary = summaryOf(result, out);
        EXPECT_EQ(summary.entries, 2u);
        EXPECT_EQ(summary.duplicates, 1u);
        EXPECT_EQ(summary.failed, 0u);
        zushaders::PackReader reader;
        ASSERT_TRUE(reader.open(out));
        for (bool tint : {false, true}) {
            const std::vector<uint8_t> bytes = greyShader(tint);
            EXPECT_TRUE(
                reader.contains(zushaders::containerContentHash(bytes.data(), bytes.size())));
        }
    });
}

// Every compilation fails in the stand-in compiler: each container's line names the target's
// step and the compiler's first error line, in path order (a-b before a) however many workers
// finish in whatever order; copies of one sample share one compilation and one message.
TEST(PackCommandStandin, CompileFailuresAreListedInPathOrderWithManyWorkers) {
    const std::vector<fs::path> samples = sampleContainers();
    ASSERT_FALSE(samples.empty()) << "no sample containers in " << examplesFolder();
    struct Case {
        const char* target;
        const char* step;
    };
    for (const Case& c : {Case{"spv", "spirv"}, Case{"dxil", "dxil"}}) {
        SCOPED_TRACE(c.target);
        zutest::inFreshProcess([&] {
            setenv("ZU_STANDIN_MODE", "status-fails", 1);
            setenv("ZU_STANDIN_MESSAGES",
                   "shader.hlsl:1:1: note: in this file\nshader.hlsl:4:7: error: no\tgood\n", 1);
            ScratchDir dir;
            const fs::path in = dir.path() / "in";
            fs::create_directory(in);
            const std::string error = std::string(c.step) + "): shader.hlsl:4:7: error: no good";
            std::vector<std::string> expected = {"a-b (" + error, "a (" + error,
                                                 "a_c (parse): null container"};
            fs::copy_file(samples.front(), in / "a.fxo");
            fs::copy_file(samples.back(), in / "a-b.fxo");
            writeBytes(in / "a_c.fxo", "");
            for (size_t copy = 0; copy < 3; ++copy) {
                for (size_t i = 0; i < samples.size(); ++i) {
                    const std::string name = "s" + std::to_string(copy) + "_" + std::to_string(i);
                    fs::copy_file(samples[i], in / (name + ".fxo"));
                    expected.push_back(name + " (" + error);
                }
            }
            std::sort(expected.begin() + 3, expected.end());
            const std::string out = (dir.path() / "p.pack").string();
            ToolOutput result = runTool({"pack", in.string(), "--out", out, "--dxc",
                                         ZU_STANDIN_LIBRARY, "--target", c.target, "--jobs", "16"});
            unsetenv("ZU_STANDIN_MODE");
            unsetenv("ZU_STANDIN_MESSAGES");
            ASSERT_EQ(result.exitCode, 0) << result.err;
            const PackSummary summary = summaryOf(result, out);
            EXPECT_EQ(summary.entries, 0u);
            EXPECT_EQ(summary.failed, expected.size());
            EXPECT_EQ(summary.failureLines, expected);
            zushaders::PackReader reader;
            EXPECT_TRUE(reader.open(out));
            EXPECT_EQ(reader.entryCount(), 0u);
        });
    }
}

// Entries that cannot be read are failed containers with their reason; the others are packed.
// Folders and named pipes are not listed, and none of them blocks the batch.
TEST(PackCommandStandin, EntriesThatCannotBeReadFailAloneAndTheOthersArePacked) {
    const std::vector<fs::path> samples = sampleContainers();
    ASSERT_FALSE(samples.empty()) << "no sample containers in " << examplesFolder();
    zutest::inFreshProcess([&] {
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        fs::create_directory(in);
        fs::copy_file(samples.front(), in / "good.fxo");
        std::vector<std::string> expected;  // in path order: huge, loop
        for (const testing::HostileInput& input : testing::makeHostileInputs(in, ".fxo")) {
            if (fs::is_symlink(input.path) || fs::is_regular_file(input.path))
                expected.push_back(input.path.stem().string() + " (parse): " + input.error);
        }
        std::sort(expected.begin(), expected.end());
        const std::string out = (dir.path() / "p.pack").string();
        ToolOutput result = runTool(
            {"pack", in.string(), "--out", out, "--dxc", ZU_STANDIN_LIBRARY, "--jobs", "2"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const PackSummary summary = summaryOf(result, out);
        EXPECT_EQ(summary.entries, 1u);
        EXPECT_EQ(summary.failed, 2u);
        std::vector<std::string> failures = summary.failureLines;
        std::sort(failures.begin(), failures.end());
        EXPECT_EQ(failures, expected);
    });
}

// A run that packs nothing never replaces an existing file, unless --allow-empty says so; where
// no file is, the empty pack is written.
TEST(PackCommandStandin, AnEmptyResultReplacesNoPackWithoutAllowEmpty) {
    struct Case {
        const char* name;
        bool junkContainer;
        const char* existing;  // the bytes already at --out, or null
        bool allowEmpty;
        int exitCode;
    };
    const Case cases[] = {
        {"empty folder over a pack", false, "the good pack", false, 1},
        {"only failures over a pack", true, "the good pack", false, 1},
        {"allowed", true, "the good pack", true, 0},
        {"no pack yet", false, nullptr, false, 0},
        // A pack that holds nothing itself loses nothing when an empty one replaces it.
        {"over an empty pack", true, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::inFreshProcess([&] {
            unsetenv("ZU_STANDIN_MODE");
            ScratchDir dir;
            const fs::path in = dir.path() / "in";
            fs::create_directory(in);
            if (c.junkContainer)
                writeBytes(in / "junk.fxo", "junk");
            const std::string out = (dir.path() / "game.pack").string();
            if (c.existing != nullptr && *c.existing != '\0')
                writeBytes(out, c.existing);
            else if (c.existing != nullptr)
                ASSERT_TRUE(zushaders::ShaderPack(CompileTarget::Dxil, 1).write(out));
            std::vector<std::string> args = {"pack", in.string(), "--out",
                                             out,    "--dxc",     ZU_STANDIN_LIBRARY};
            if (c.allowEmpty)
                args.push_back("--allow-empty");
            const ToolOutput result = runTool(args);
            EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
            if (c.exitCode == 1) {
                EXPECT_EQ(result.err.rfind("not replacing " + out + " with a pack of no entries (" +
                                               (c.junkContainer ? "1 containers, 1 failed"
                                                                : "0 containers, 0 failed") +
                                               "); --allow-empty permits it\n",
                                           0),
                          0u)
                    << result.err;
                if (c.junkContainer) {
                    EXPECT_NE(result.err.find("  junk (parse): "), std::string::npos) << result.err;
                }
                EXPECT_EQ(asText(readWholeFile(out)), "the good pack");
            } else {
                EXPECT_EQ(fs::file_size(out), zushaders::kPackHeaderSize);
            }
        });
    }
}

// --pack-version 1 reaches the file: its header says version 1 and the reader takes it.
TEST(PackCommandStandin, PackVersionOneWritesTheFirstFormat) {
    zutest::inFreshProcess([] {
        unsetenv("ZU_STANDIN_MODE");
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        fs::create_directory(in);
        writeFile(in / "plain.fxo", greyShader(false));
        const std::string out = (dir.path() / "v1.pack").string();
        const ToolOutput result = runTool({"pack", in.string(), "--out", out, "--dxc",
                                           ZU_STANDIN_LIBRARY, "--pack-version", "1"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::vector<uint8_t> bytes = readWholeFile(out);
        ASSERT_GE(bytes.size(), zushaders::kPackHeaderSize);
        EXPECT_EQ(bytes[4], 1);
        zushaders::PackReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(out, 0, &error)) << error;
        EXPECT_EQ(reader.formatVersion(), 1u);
        EXPECT_EQ(reader.entryCount(), 1u);
        // Index entries of 48 bytes, without the entry hash.
        EXPECT_EQ(bytes.size() - zushaders::detail::loadLe64(bytes.data() + 32), 48u);
    });
}

// A record beyond the reader's limits (more constants than it takes) is that container's
// failure, named in its line; the pack holds the others and opens.
TEST(PackCommandStandin, AnEntryTheReaderWouldRefuseIsAFailedContainer) {
    zutest::inFreshProcess([] {
        unsetenv("ZU_STANDIN_MODE");
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        fs::create_directory(in);
        writeFile(in / "crowded.fxo", greyShader(false, zushaders::kRecordMaxConstants));
        writeFile(in / "plain.fxo", greyShader(false));
        const std::string out = (dir.path() / "p.pack").string();
        ToolOutput result =
            runTool({"pack", in.string(), "--out", out, "--dxc", ZU_STANDIN_LIBRARY});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const PackSummary summary = summaryOf(result, out);
        EXPECT_EQ(summary.entries, 1u);
        EXPECT_EQ(summary.failureLines,
                  std::vector<std::string>{"crowded (record): 4097 constants, more than 4096"});
        zushaders::PackReader reader;
        ASSERT_TRUE(reader.open(out));
        const std::vector<uint8_t> plain = greyShader(false);
        zushaders::ShaderEntry entry;
        EXPECT_TRUE(
            reader.load(zushaders::containerContentHash(plain.data(), plain.size()), entry));
    });
}

// Only the SPIR-V compiles of vertex shaders fail: the vertex container's line shows the spirv
// step and the compiler's first error line, the pixel shader is packed, and the command succeeds.
TEST(PackCommandStandin, ASpirvFailureIsListedAndTheOtherShadersArePacked) {
    zutest::inFreshProcess([] {
        setenv("ZU_STANDIN_MODE", "spirv-fails,vertex-only", 1);
        setenv("ZU_STANDIN_MESSAGES",
               "shader.hlsl:1:1: note: in this file\nshader.hlsl:2:9: error: no spirv\n", 1);
        ScratchDir dir;
        const fs::path in = dir.path() / "in";
        fs::create_directory(in);
        fs::copy_file(examplesFolder() / "passthrough_vs.fxo", in / "vertex.fxo");
        fs::copy_file(examplesFolder() / "textured_ps.fxo", in / "pixel.fxo");
        const std::string out = (dir.path() / "p.pack").string();
        ToolOutput result = runTool({"pack", in.string(), "--out", out, "--dxc", ZU_STANDIN_LIBRARY,
                                     "--target", "spv", "--jobs", "2"});
        unsetenv("ZU_STANDIN_MODE");
        unsetenv("ZU_STANDIN_MESSAGES");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const PackSummary summary = summaryOf(result, out);
        EXPECT_EQ(summary.entries, 1u);
        EXPECT_EQ(summary.failed, 1u);
        EXPECT_EQ(summary.failureLines,
                  std::vector<std::string>{"vertex (spirv): shader.hlsl:2:9: error: no spirv"});
        zushaders::PackReader reader;
        ASSERT_TRUE(reader.open(out));
        const std::vector<uint8_t> pixel = readWholeFile(in / "pixel.fxo");
        const std::vector<uint8_t> vertex = readWholeFile(in / "vertex.fxo");
        EXPECT_TRUE(reader.contains(zushaders::containerContentHash(pixel.data(), pixel.size())));
        EXPECT_FALSE(
            reader.contains(zushaders::containerContentHash(vertex.data(), vertex.size())));
    });
}
#endif

}  // namespace
}  // namespace wbshaders
