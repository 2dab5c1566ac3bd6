// Every real console shader of the shared corpus must parse, translate, compile to DXIL and
// SPIR-V with the real compiler, and pass spirv-val.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "real_dxc.h"
#include "shader_pipeline.h"

namespace {

using zutest::realShaderDir;

class RealShader : public ::testing::TestWithParam<std::string> {};

TEST_P(RealShader, TranslatesAndCompiles) {
    const std::string& file = GetParam();
    if (const std::string missing = zutest::realShaderMissing(file); !missing.empty())
        GTEST_SKIP() << missing;
    std::string path = realShaderDir() + "/" + file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());

    bool compile = zutest::realDxcAvailable();
    zutest::PipelineCheck check = zutest::checkShaderPipeline(bytes, file, compile);
    EXPECT_TRUE(zutest::pipelineSucceeded(check, file));
    if (check.ok && !compile)
        GTEST_SKIP() << "translated; " << zutest::noRealDxcMessage();
}

// Registered from the list in the repository, so that a missing folder shows as skipped tests.
INSTANTIATE_TEST_SUITE_P(Corpus, RealShader, ::testing::ValuesIn(zutest::realShaderManifest()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return zutest::testNameFromFile(
                                        info.param.substr(0, info.param.size() - 4)) +
                                    "_" + std::to_string(info.index);
                         });

// The list the tests are registered from follows the folder.
TEST(RealShaderManifest, NamesEveryShaderOfTheFolder) {
    const std::vector<std::string> listed = zutest::listFilesWithExtension(realShaderDir(), ".fxo");
    if (listed.empty())
        GTEST_SKIP() << zutest::realShaderMissing("");
    std::string names;
    for (const std::string& name : listed)
        names += name + "\n";
    EXPECT_EQ(zutest::realShaderManifest(), listed)
        << "tests/fixtures/real/shaders.txt differs from " << realShaderDir()
        << "; write these lines into it:\n"
        << names;
}

}  // namespace
