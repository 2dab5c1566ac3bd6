// The generated set through the whole run batch, in-process: every container gets an ok row;
// with the real compiler every SPIR-V file passes spirv-val and every DXIL object is signed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../tool/tool_capture.h"
#include "fxgen.h"
#include "platform/platform.h"
#include "real_dxc.h"
#include "shader_pipeline.h"

namespace {

namespace fs = std::filesystem;
using wbshaders::testing::runTool;
using wbshaders::testing::ScratchDir;

constexpr uint64_t kSeed = 20240611;
constexpr uint64_t kCount = 40;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// results.tsv as rows of fields (the header dropped); each line must end in CR LF.
std::vector<std::vector<std::string>> readResults(const fs::path& path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(readText(path));
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, '\t'))
            fields.push_back(field);
        rows.push_back(std::move(fields));
    }
    return rows;
}

void writeGeneratedSet(const fs::path& folder) {
    for (uint64_t i = 0; i < kCount; ++i) {
        fxgen::GeneratedShader shader = fxgen::generateShader(kSeed, i);
        ASSERT_TRUE(shader.ok) << shader.error;
        wbshaders::testing::writeBytes(folder / (shader.name + ".fxo"),
                                       std::string(shader.bytes.begin(), shader.bytes.end()));
    }
}

// Columns: name kind stage hlsl dxil spirv signed translate_ms dxil_ms spirv_ms error warnings.
void expectEveryRowOk(const std::vector<std::vector<std::string>>& rows, bool compiled,
                      bool expectSigned) {
    ASSERT_EQ(rows.size(), kCount);
    for (const std::vector<std::string>& row : rows) {
        ASSERT_GE(row.size(), 10u);
        EXPECT_EQ(row[2], "ok") << row[0] << ": " << (row.size() > 10 ? row[10] : "");
        EXPECT_NE(row[3], "0") << row[0];
        if (compiled) {
            EXPECT_NE(row[4], "0") << row[0];
            EXPECT_NE(row[5], "0") << row[0];
        }
        if (expectSigned) {
            EXPECT_EQ(row[6], "1") << row[0] << " has an unsigned DXIL object";
        }
    }
}

TEST(GeneratedCorpusRun, TranslatesEveryContainerWithoutACompiler) {
    ScratchDir input, output;
    writeGeneratedSet(input.path());
    wbshaders::testing::ToolOutput run =
        runTool({"run", input.path().string(), "--out", output.path().string(), "--no-dxil",
                 "--no-spirv", "--jobs", "4"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectEveryRowOk(readResults(output.path() / "results.tsv"), false, false);
    // One interface record per translated container.
    std::string records = readText(output.path() / "interface.jsonl");
    EXPECT_EQ(size_t(std::count(records.begin(), records.end(), '\n')), kCount);
}

TEST(GeneratedCorpusRun, CompilesValidatesAndSignsEveryContainer) {
    ZU_REQUIRE_REAL_DXC();
    ScratchDir input, output;
    writeGeneratedSet(input.path());
    wbshaders::testing::ToolOutput run =
        runTool({"run", input.path().string(), "--dxc", zutest::realDxcDir(), "--out",
                 output.path().string(), "--jobs", "8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    bool validator = fs::exists(fs::path(zutest::realDxcDir()) / "lib" / "libdxil.so");
    expectEveryRowOk(readResults(output.path() / "results.tsv"), true, validator);

    std::vector<std::string> spirv =
        zutest::listFilesWithExtension((output.path() / "spirv").string(), ".spv");
    EXPECT_EQ(spirv.size(), kCount);
    for (const std::string& file : spirv) {
        zushaders::platform::ProgramResult val =
            zushaders::platform::runProgram({zutest::kSpirvValPath, "--target-env", "vulkan1.2",
                                             (output.path() / "spirv" / file).string()});
        EXPECT_TRUE(val.started && val.exitCode == 0) << file << ": " << val.output;
    }
    EXPECT_EQ(zutest::listFilesWithExtension((output.path() / "dxil").string(), ".dxil").size(),
              kCount);
    EXPECT_TRUE(fs::is_empty(output.path() / "failed"));
}

}  // namespace
