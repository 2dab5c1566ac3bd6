// A generated set through the pack command with the real compiler: nothing fails, and the pack
// reader finds every container by its content hash with a record equal to one built afresh.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../tool/tool_capture.h"
#include "fxgen.h"
#include "pack_batch.h"
#include "pack_check.h"
#include "real_dxc.h"
#include "zushaders/pack.h"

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
    for (const zushaders::CompileTarget target :
         {zushaders::CompileTarget::Spirv, zushaders::CompileTarget::Dxil}) {
        const std::string name(wbshaders::targetName(target));
        SCOPED_TRACE(name);
        const std::string out = (dir.path() / (name + ".pack")).string();
        const wbshaders::testing::ToolOutput result =
            runTool({"pack", in.string(), "--out", out, "--dxc", zutest::realDxcDir(), "--target",
                     name, "--jobs", "4"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // No failure lines: the banner and the Pack line only.
        EXPECT_NE(result.out.find(", 0 failed, "), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("\n  "), std::string::npos) << result.out;

        zushaders::PackReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(out, wbshaders::packToolchainKey(), &error)) << error;
        EXPECT_FALSE(reader.stale());
        for (const std::vector<uint8_t>& bytes : containers)
            EXPECT_TRUE(zutest::packServesContainer(reader, bytes, target));
    }
}

}  // namespace
