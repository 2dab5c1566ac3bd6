// Every sample shader in examples/ must assemble, parse, translate, compile to DXIL and SPIR-V
// with the real compiler, and pass spirv-val.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fxasm.h"
#include "real_dxc.h"
#include "shader_pipeline.h"

namespace {

std::string examplesDir() {
    return std::string(ZU_SOURCE_DIR) + "/examples";
}

// The .fxasm files, or one empty name that makes the test skip when there are none.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files = zutest::listFilesWithExtension(examplesDir(), ".fxasm");
    if (files.empty())
        files.push_back("");
    return files;
}

class ExampleShader : public ::testing::TestWithParam<std::string> {};

TEST_P(ExampleShader, AssemblesTranslatesAndCompiles) {
    const std::string& file = GetParam();
    if (file.empty())
        GTEST_SKIP() << "no examples at " << examplesDir();
    std::string path = examplesDir() + "/" + file;
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << path;
    std::stringstream text;
    text << in.rdbuf();

    fxasm::AssembleResult assembled = fxasm::assemble(text.str());
    ASSERT_TRUE(assembled.ok) << file << ": assemble failed: " << assembled.error;

    bool compile = zutest::realDxcAvailable();
    zutest::PipelineCheck check = zutest::checkShaderPipeline(assembled.bytes, file, compile);
    EXPECT_TRUE(zutest::pipelineSucceeded(check, file));
    if (check.ok && !compile)
        GTEST_SKIP() << "translated; " << zutest::noRealDxcMessage();
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleShader, ::testing::ValuesIn(exampleFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             if (info.param.empty())
                                 return std::string("none");
                             return zutest::testNameFromFile(
                                 info.param.substr(0, info.param.size() - 6));
                         });

}  // namespace
