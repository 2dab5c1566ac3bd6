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

// The .fxo files, or one empty name that makes the test skip when there are none.
std::vector<std::string> realShaderFiles() {
    std::vector<std::string> files = zutest::listFilesWithExtension(realShaderDir(), ".fxo");
    if (files.empty())
        files.push_back("");
    return files;
}

class RealShader : public ::testing::TestWithParam<std::string> {};

TEST_P(RealShader, TranslatesAndCompiles) {
    const std::string& file = GetParam();
    if (file.empty())
        GTEST_SKIP() << "no real shaders at " << realShaderDir();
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

INSTANTIATE_TEST_SUITE_P(Corpus, RealShader, ::testing::ValuesIn(realShaderFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             if (info.param.empty())
                                 return std::string("none");
                             return zutest::testNameFromFile(
                                        info.param.substr(0, info.param.size() - 4)) +
                                    "_" + std::to_string(info.index);
                         });

}  // namespace
