// The transform feedback rewriter on the compiler's own SPIR-V and on words it must refuse; the
// device report's missing-feature rule.
#include <gtest/gtest.h>

#include <filesystem>

#include "vkhost/spirv_xfb.h"
#include "vkhost_test_support.h"
#include "zushaders/compiler.h"

namespace {

using zushaders::ShaderStage;
using zushaders::vkhost::addTransformFeedback;
using zushaders::vkhost::outputLocationMask;

TEST(SpirvXfb, CompilerOutputStaysValidWithEveryExportDecorated) {
    ZU_REQUIRE_REAL_DXC();
    if (!std::filesystem::exists(zutest::kSpirvValPath))
        GTEST_SKIP() << "no spirv-val at " << zutest::kSpirvValPath;
    const std::vector<uint32_t> module =
        vkhosttest::exampleSpirv("passthrough_vs", ShaderStage::Vertex);
    ASSERT_FALSE(module.empty());
    std::vector<uint32_t> patched;
    std::string error;
    ASSERT_TRUE(addTransformFeedback(module, patched, &error)) << error;
    std::string output;
    EXPECT_TRUE(
        zushaders::validateSpirv(zutest::kSpirvValPath, vkhosttest::bytesOf(patched), &output))
        << output;
    // Position, 20 slots and the clip distances: three decorations each, four words apiece;
    // plus the capability and the execution mode.
    EXPECT_EQ(patched.size(), module.size() + 22 * 3 * 4 + 2 + 3);
    // The interface is unchanged.
    EXPECT_EQ(outputLocationMask(patched), 0xFFFFFu);
}

TEST(SpirvXfb, RefusesWordsItCannotRead) {
    const uint32_t magic = 0x07230203u;
    struct Case {
        const char* name;
        std::vector<uint32_t> words;
        const char* error;
    };
    const Case cases[] = {
        {"empty", {}, "not a SPIR-V module"},
        {"wrong magic", {0x03022307u, 0x10000, 0, 8, 0}, "not a SPIR-V module"},
        {"instruction past the end",
         {magic, 0x10000, 0, 8, 0, (5u << 16) | 17u, 1},
         "SPIR-V instruction at word 5 runs past the module"},
        {"zero word count",
         {magic, 0x10000, 0, 8, 0, 17u},
         "SPIR-V instruction at word 5 runs "
         "past the module"},
        // OpCapability Shader, OpMemoryModel, OpEntryPoint Fragment %1 "main".
        {"no vertex entry point",
         {magic, 0x10000, 0, 8, 0, (2u << 16) | 17u, 1, (3u << 16) | 14u, 0, 1, (5u << 16) | 15u, 4,
          1, 0x6E69616D, 0},
         "SPIR-V module has no vertex entry point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> patched;
        std::string error;
        EXPECT_FALSE(addTransformFeedback(c.words, patched, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(outputLocationMask(c.words), 0u);
    }
}

TEST(DeviceReport, NamesTheFirstMissingRequiredFeature) {
    zushaders::vkhost::DeviceReport report;
    report.found = true;
    report.features = {{"runtimeDescriptorArray", true, true},
                       {"transformFeedback", false, false},
                       {"descriptorBindingPartiallyBound", true, false},
                       {"shaderClipDistance", true, false}};
    EXPECT_EQ(report.firstMissing(), "descriptorBindingPartiallyBound");
    report.features[2].present = report.features[3].present = true;
    EXPECT_EQ(report.firstMissing(), "");

    // This machine's report agrees with whether a host can be made on it.
    std::string why;
    const bool hostExists = vkhosttest::sharedHost(&why) != nullptr;
    const zushaders::vkhost::DeviceReport probed = zushaders::vkhost::probeDevice();
    EXPECT_EQ(probed.suitable(), hostExists) << probed.message << " / " << why;
    if (!hostExists) {
        EXPECT_EQ(probed.message, why);
    }
}

}  // namespace
