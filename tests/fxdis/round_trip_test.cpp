// The round trip fxasm::assemble(fxdis::disassemble(bytes)) == bytes over every real console
// shader, every translator fixture and every sample shader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxdis_test_util.h"
#include "golden.h"
#include "shader_pipeline.h"

namespace {

using fxdistest::roundTrips;

std::string paramName(const testing::TestParamInfo<std::string>& info) {
    std::string stem = info.param.substr(0, info.param.rfind('.'));
    return zutest::testNameFromFile(stem) + "_" + std::to_string(info.index);
}

class RealShaderRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(RealShaderRoundTrip, ReassemblesToTheSameBytes) {
    if (const std::string missing = zutest::realShaderMissing(GetParam()); !missing.empty())
        GTEST_SKIP() << missing;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(fxdistest::readBytes(fxdistest::realShaderDir() + "/" + GetParam(), bytes));
    std::string text;
    EXPECT_TRUE(roundTrips(bytes, &text));
    // The console compiler's containers need no byte patches beyond the register block's
    // uninterpreted header, and every instruction reached by an exec clause is named.
    EXPECT_EQ(text.find("\nheader "), std::string::npos) << text;
    EXPECT_EQ(text.find("cfraw"), std::string::npos) << text;
    for (size_t at = text.find("raw 0x"); at != std::string::npos; at = text.find("raw 0x", at + 1))
        EXPECT_NE(text.find("reached by no exec clause", at), std::string::npos)
            << text.substr(at, text.find('\n', at) - at);
}

// Registered from the list in the repository, so that a missing folder shows as skipped tests.
INSTANTIATE_TEST_SUITE_P(Corpus, RealShaderRoundTrip,
                         testing::ValuesIn(zutest::realShaderManifest()), paramName);

// Assembler texts of the repository: translator fixtures and sample shaders.
class SourceRoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(SourceRoundTrip, ReassemblesToTheSameBytes) {
    std::string source;
    ASSERT_TRUE(zutest::readTextFile(GetParam(), source)) << GetParam();
    fxasm::AssembleResult assembled = fxasm::assemble(source);
    ASSERT_TRUE(assembled.ok) << GetParam() << ": " << assembled.error;
    EXPECT_TRUE(roundTrips(assembled.bytes)) << GetParam();
}

std::vector<std::string> sourceFiles() {
    std::vector<std::string> paths;
    for (const std::string& folder :
         {zutest::translatorFixtureDir(), std::string(ZU_SOURCE_DIR) + "/examples"})
        for (const std::string& file : zutest::listFilesWithExtension(folder, ".fxasm"))
            paths.push_back(folder + "/" + file);
    return paths;
}

INSTANTIATE_TEST_SUITE_P(Repository, SourceRoundTrip, testing::ValuesIn(sourceFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string file = info.param.substr(info.param.rfind('/') + 1);
                             std::string folder = info.param.find("/examples/") != std::string::npos
                                                      ? "example_"
                                                      : "fixture_";
                             return folder +
                                    zutest::testNameFromFile(file.substr(0, file.size() - 6));
                         });

}  // namespace
