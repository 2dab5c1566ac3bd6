// A shader that never ends: the draw fails after the host's timeout, and the host refuses to
// be used again instead of hanging or touching what the device may still be reading.
#include <gtest/gtest.h>

#include "vkhost_test_support.h"

namespace {

using zushaders::kInterpolatorSlotCount;
using zushaders::ShaderStage;
using zushaders::execution::DrawInputs;
using zushaders::execution::DrawOutputs;
using zushaders::execution::Float4;

TEST(HostTimeout, EndlessShaderFailsAndRetiresTheHost) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the retired device's own allocations read as leaks to LeakSanitizer";
#endif
    std::string why;
    if (vkhosttest::sharedHost(&why) == nullptr)
        GTEST_SKIP() << why;
    ZU_REQUIRE_REAL_DXC();
    // Ends only when c0.x is not zero, and the draw leaves it zero.
    zushaders::vkhost::DrawShaders shaders;
    shaders.pixel = vkhosttest::spirvFromHlsl(
        "#define ZU_PIXEL_SHADER 1\n" + std::string(zushaders::preludeText()) + R"(
void main(float4 iPos : SV_Position, out float4 oC0 : SV_Target0)
{
	float v = 0.0;
	[loop] while (zu_PC[0].x == 0.0)
		v += 1.0;
	oC0 = v;
}
)",
        ShaderStage::Pixel, "endless");
    ASSERT_FALSE(shaders.pixel.empty());
    Float4 none[kInterpolatorSlotCount] = {};
    shaders.replayVertices = zushaders::vkhost::fullScreenTriangle(1, 1, none, none, none);
    DrawInputs inputs;
    inputs.width = inputs.height = 1;

    // A host of its own: this one is given up.
    std::unique_ptr<zushaders::vkhost::Host> host = zushaders::vkhost::Host::create(&why);
    ASSERT_NE(host, nullptr) << why;
    host->setTimeoutMilliseconds(200);
    DrawOutputs out;
    std::string error;
    EXPECT_FALSE(host->draw(shaders, inputs, out, &error));
    EXPECT_EQ(error, "vkWaitForFences failed: VK_TIMEOUT");
    inputs.pixelConstants[0] = {1.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(host->draw(shaders, inputs, out, &error));
    EXPECT_EQ(error, "the device never finished an earlier submission; this host cannot be used");
}

}  // namespace
