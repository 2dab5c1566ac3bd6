// The real console shaders through the batch commands: run gives an ok row for every one of them
// with valid objects, and a pack of the folder, for either target, serves every shader by its
// content hash with the record a fresh translation gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "file_io.h"
#include "pack_batch.h"
#include "pack_check.h"
#include "real_dxc.h"
#include "run_test_support.h"
#include "shader_pipeline.h"
#include "tool_capture.h"
#include "zushaders/compiler.h"
#include "zushaders/pack.h"

namespace wbshaders {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::runTool;
using testing::ScratchDir;
using testing::ToolOutput;

// The real shaders' file names, or a skip when the folder holds none.
#define ZU_REQUIRE_REAL_SHADERS(files)                                   \
    const std::vector<std::string> files =                               \
        zutest::listFilesWithExtension(zutest::realShaderDir(), ".fxo"); \
    if (files.empty())                                                   \
    GTEST_SKIP() << "no real shaders at " << zutest::realShaderDir()

TEST(RealShadersBatch, RunGivesAnOkRowAndValidObjectsForEveryShader) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_REAL_SHADERS(files);
    zutest::inFreshProcess([&] {
        ScratchDir dir;
        const fs::path out = dir.path() / "out";
        ToolOutput result = runTool({"run", zutest::realShaderDir(), "--dxc", zutest::realDxcDir(),
                                     "--out", out.string(), "--hlsl"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const bool signs = fs::exists(fs::path(zutest::realDxcDir()) / "lib" / "libdxil.so");

        const std::vector<std::vector<std::string>> rows = testing::rowsOf(out / "results.tsv");
        ASSERT_EQ(rows.size(), files.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::vector<std::string>& row = rows[i];
            const std::string& name = row[0];
            SCOPED_TRACE(name);
            EXPECT_EQ(files[i], name + ".fxo");
            EXPECT_EQ(row[2], "ok") << row[10];
            const std::vector<uint8_t> dxil = readWholeFile(out / "dxil" / (name + ".dxil"));
            const std::vector<uint8_t> spirv = readWholeFile(out / "spirv" / (name + ".spv"));
            EXPECT_EQ(row[4], std::to_string(dxil.size()));
            EXPECT_EQ(row[5], std::to_string(spirv.size()));
            EXPECT_EQ(zushaders::isSignedDxil(dxil), signs);
            EXPECT_EQ(row[6], signs ? "1" : "0");
            std::string validatorOutput;
            EXPECT_TRUE(zushaders::validateSpirv(zutest::kSpirvValPath, spirv, &validatorOutput))
                << validatorOutput;
        }
        EXPECT_TRUE(fs::is_empty(out / "failed"));
        EXPECT_EQ(testing::splitOn(readText(out / "interface.jsonl"), "\r\n").size(),
                  files.size() + 1);
    });
}

TEST(RealShadersBatch, PackServesEveryShaderByContentHash) {
    ZU_REQUIRE_REAL_DXC();
    ZU_REQUIRE_REAL_SHADERS(files);
    for (const CompileTarget target : {CompileTarget::Spirv, CompileTarget::Dxil}) {
        SCOPED_TRACE(targetName(target));
        zutest::inFreshProcess([&] {
            ScratchDir dir;
            const fs::path pack = dir.path() / "real.pack";
            ToolOutput result =
                runTool({"pack", zutest::realShaderDir(), "--out", pack.string(), "--dxc",
                         zutest::realDxcDir(), "--target", std::string(targetName(target))});
            ASSERT_EQ(result.exitCode, 0) << result.err;
            EXPECT_NE(result.out.find(": " + std::to_string(files.size()) +
                                      " entries, 0 failed, 0 duplicates,"),
                      std::string::npos)
                << result.out;

            zushaders::PackReader reader;
            std::string error;
            ASSERT_TRUE(reader.open(pack.string(), packToolchainKey(), &error)) << error;
            EXPECT_FALSE(reader.stale());
            EXPECT_EQ(reader.entryCount(), files.size());
            for (const std::string& file : files) {
                EXPECT_TRUE(zutest::packServesContainer(
                    reader, readWholeFile(fs::path(zutest::realShaderDir()) / file), target))
                    << file;
            }
        });
    }
}

}  // namespace
}  // namespace wbshaders
