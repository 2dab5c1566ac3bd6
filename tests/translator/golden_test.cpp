// Golden translator fixtures: every tests/fixtures/translator/NAME.fxasm is assembled, parsed
// and translated (translateShader(container, false)), and the result must equal
// NAME.expected.hlsl, in which the prelude is replaced by one marker line. A fixture whose
// translation must fail stores "error: <message>" instead. A mismatch prints a line diff.
//
// To add a fixture, drop NAME.fxasm into the folder and run
//
//     WBSHADERS_UPDATE_GOLDEN=1 <build>/tests/translator_tests --gtest_filter='Golden*'
//
// which writes (or rewrites) every expected file that differs; then review them with git diff.
//
// Every successful expected HLSL is also compiled by the real DXC to DXIL and SPIR-V and the
// SPIR-V checked by spirv-val; without a DXC those tests skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "golden.h"
#include "real_dxc.h"
#include "shader_pipeline.h"

namespace zutest {
namespace {

class GoldenFixtureTest : public testing::TestWithParam<GoldenFixture> {};

TEST_P(GoldenFixtureTest, MatchesExpected) {
    const GoldenRun run = runGoldenFixture(GetParam());
    EXPECT_TRUE(matchesGoldenFile(GetParam(), run));
}

TEST_P(GoldenFixtureTest, ExpectedHlslCompilesForBothTargets) {
    ZU_REQUIRE_REAL_DXC();
    const GoldenFixture& fixture = GetParam();
    std::string stored;
    if (!readTextFile(fixture.expectedPath, stored))
        GTEST_SKIP() << "no " << fixture.expectedPath;
    const std::string hlsl = hlslFromStoredText(stored);
    // A fixture that expects a translation error has no program to compile.
    if (hlsl.empty())
        return;
    const GoldenRun run = runGoldenFixture(fixture);
    ASSERT_TRUE(run.ok) << run.error;
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(hlsl, run.stage, fixture.name);
}

INSTANTIATE_TEST_SUITE_P(Golden, GoldenFixtureTest,
                         testing::ValuesIn(listGoldenFixtures(translatorFixtureDir())),
                         [](const testing::TestParamInfo<GoldenFixture>& info) {
                             return testNameFromFile(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoldenFixtureTest);

TEST(GoldenFixtures, EveryExpectedFileHasItsSource) {
    for (const std::string& orphan : orphanExpectedFiles(translatorFixtureDir()))
        ADD_FAILURE() << orphan << " has no .fxasm beside it in " << translatorFixtureDir();
}

// The harness itself: the diff shows what changed, the prelude round-trips through the marker.
TEST(GoldenHarness, LineDiffShowsChangedLinesWithContext) {
    EXPECT_EQ(lineDiff("a\nb\n", "a\nb\n"), "");
    EXPECT_EQ(lineDiff("1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n"),
              "--- expected\n+++ actual\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n");
    // Two changes far apart make two hunks; an added tail line shows as such.
    const std::string diff =
        lineDiff("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", "A\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\n");
    EXPECT_EQ(diff,
              "--- expected\n+++ actual\n@@ -1,4 +1,4 @@\n-a\n+A\n b\n c\n d\n"
              "@@ -8,3 +8,4 @@\n h\n i\n j\n+k\n");
}

TEST(GoldenHarness, StoredTextReplacesThePreludeAndRestoresIt) {
    zushaders::TranslationResult ok;
    ok.ok = true;
    ok.hlsl = "// banner\n#define ZU_PIXEL_SHADER 1\n" + std::string(zushaders::preludeText()) +
              "\nvoid main()\n{\n}\n";
    const std::string stored = storedGoldenText(ok);
    EXPECT_EQ(stored, "// banner\n#define ZU_PIXEL_SHADER 1\n" + std::string(kPreludeMarker) +
                          "\nvoid main()\n{\n}\n");
    EXPECT_EQ(hlslFromStoredText(stored), ok.hlsl);

    zushaders::TranslationResult failed;
    failed.error = "interpolator slot collision FOG0";
    EXPECT_EQ(storedGoldenText(failed), "error: interpolator slot collision FOG0\n");
    EXPECT_EQ(hlslFromStoredText(storedGoldenText(failed)), "");
}

}  // namespace
}  // namespace zutest
