// A generated set through the pack command with the real compiler: nothing fails, and the pack
// reader finds every container by its content hash with a record equal to one built afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tool/tool_capture.h"
#include "fxgen.h"
#include "pack_batch.h"
#include "real_dxc.h"
#include "zushaders/container.h"
#include "zushaders/pack.h"
#include "zushaders/record.h"
#include "zushaders/translator.h"

namespace {

namespace fs = std::filesystem;
using wbshaders::testing::runTool;
using wbshaders::testing::ScratchDir;

constexpr uint64_t kSeed = 20240611;
constexpr uint64_t kCount = 40;

TEST(FxgenPack, GeneratedSetPacksAndEveryContainerFindsItsRecord) {
    ZU_REQUIRE_REAL_DXC();
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directory(in);
    std::vector<std::vector<uint8_t>> containers;
    for (uint64_t i = 0; i < kCount; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(kSeed, i);
        ASSERT_TRUE(shader.ok) << shader.error;
        wbshaders::testing::writeBytes(in / (shader.name + ".fxo"),
                                       std::string(shader.bytes.begin(), shader.bytes.end()));
        containers.push_back(std::move(shader.bytes));
    }
    for (const char* target : {"spv", "dxil"}) {
        SCOPED_TRACE(target);
        const std::string out = (dir.path() / (std::string(target) + ".pack")).string();
        const wbshaders::testing::ToolOutput result =
            runTool({"pack", in.string(), "--out", out, "--dxc", zutest::realDxcDir(), "--target",
                     target, "--jobs", "4"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // No failure lines: the banner and the Pack line only.
        EXPECT_NE(result.out.find(", 0 failed, "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("\n  "), std::string::npos) << result.out;

        zushaders::PackReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(out, wbshaders::packToolchainKey(), &error)) << error;
        EXPECT_FALSE(reader.stale());
        for (const std::vector<uint8_t>& bytes : containers) {
            const uint64_t key = zushaders::containerContentHash(bytes.data(), bytes.size());
            zushaders::ShaderEntry entry;
            ASSERT_TRUE(reader.load(key, entry));
            const zushaders::ContainerParseResult parsed =
                zushaders::parseShaderContainer(bytes.data(), bytes.size());
            ASSERT_TRUE(parsed.ok) << parsed.error;
            const zushaders::TranslationResult translated =
                zushaders::translateShader(parsed.container, false);
            ASSERT_TRUE(translated.ok) << translated.error;
            EXPECT_EQ(entry.record,
                      zushaders::buildShaderRecord(parsed.container, translated, key));
            EXPECT_EQ(entry.stage, parsed.container.stage);
            EXPECT_FALSE(entry.object.empty());
        }
    }
}

}  // namespace
