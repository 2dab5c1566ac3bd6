// Golden translations of four real console shaders, one of each kind: a plain textured pixel
// shader, a multi-tap filter, a vertex shader with vertex fetches and a pixel shader with flow
// control. The containers are read from the real-shader folder (WBSHADERS_REAL_SHADERS, else
// ../shared/real-shaders beside the repository) and never copied into the repository; the
// expected text lives in tests/fixtures/real/NAME.expected.hlsl, with the prelude replaced by
// its marker line. WBSHADERS_UPDATE_GOLDEN=1 rewrites the expected files; review them against
// the shader's .listing.txt before committing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "golden.h"
#include "real_dxc.h"
#include "shader_pipeline.h"

namespace zutest {
namespace {

struct RealGolden {
    const char* name;  // the expected file's name and the test's
    const char* file;  // the container in the real-shader folder
};

constexpr RealGolden kRealGoldens[] = {
    {"textured_ps", "pcsxr-xenon__shaders_ps.h__g_xps_PS.fxo"},
    {"scale2x_filter_ps", "pcsxr-xenon__shaders_scale2x.ps.h__g_xps_PS.fxo"},
    {"vertex_fetch_vs", "pcsxr-xenon__shaders_vs.h__g_xvs_VS.fxo"},
    {"bool_branch_ps", "pcsxr-xenon__shaders_psx.ps.h__g_xps_main_at_6b6d418.fxo"},
};

void PrintTo(const RealGolden& golden, std::ostream* out) {
    *out << golden.name;
}

GoldenFixture fixtureOf(const RealGolden& golden) {
    GoldenFixture fixture;
    fixture.name = golden.name;
    fixture.sourcePath = realShaderDir() + "/" + golden.file;
    fixture.expectedPath =
        std::string(ZU_SOURCE_DIR) + "/tests/fixtures/real/" + golden.name + ".expected.hlsl";
    return fixture;
}

// Reads and parses the container; `present` is false when the file is not there.
GoldenRun runRealGolden(const GoldenFixture& fixture, bool& present) {
    GoldenRun run;
    std::ifstream in(fixture.sourcePath, std::ios::binary);
    present = static_cast<bool>(in);
    if (!present)
        return run;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(bytes.data(), bytes.size());
    if (!parsed.ok) {
        run.error = fixture.sourcePath + ": " + parsed.error;
        return run;
    }
    run.ok = true;
    run.stage = parsed.container.stage;
    run.translation = zushaders::translateShader(parsed.container, false);
    run.stored = storedGoldenText(run.translation);
    return run;
}

class RealGoldenTest : public testing::TestWithParam<RealGolden> {};

TEST_P(RealGoldenTest, MatchesExpected) {
    const GoldenFixture fixture = fixtureOf(GetParam());
    bool present = false;
    const GoldenRun run = runRealGolden(fixture, present);
    if (!present)
        GTEST_SKIP() << "no " << fixture.sourcePath;
    EXPECT_TRUE(run.translation.ok) << run.translation.error;
    EXPECT_TRUE(matchesGoldenFile(fixture, run));
}

TEST_P(RealGoldenTest, ExpectedHlslCompilesForBothTargets) {
    ZU_REQUIRE_REAL_DXC();
    const GoldenFixture fixture = fixtureOf(GetParam());
    std::string stored;
    if (!readTextFile(fixture.expectedPath, stored))
        GTEST_SKIP() << "no " << fixture.expectedPath;
    bool present = false;
    const GoldenRun run = runRealGolden(fixture, present);
    if (!present)
        GTEST_SKIP() << "no " << fixture.sourcePath;
    ASSERT_TRUE(run.ok) << run.error;
    ZU_EXPECT_COMPILES_FOR_BOTH_TARGETS(hlslFromStoredText(stored), run.stage, fixture.name);
}

INSTANTIATE_TEST_SUITE_P(Real, RealGoldenTest, testing::ValuesIn(kRealGoldens),
                         [](const testing::TestParamInfo<RealGolden>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zutest
