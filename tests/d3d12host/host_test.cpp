// The Direct3D 12 host's own behaviour beyond what the execution tests draw: errors come back
// as values, a shader that never ends fails its draw with a timeout and retires the host, and
// the colour targets a pixel shader writes are read from its DXIL. Where the host is not built
// (it needs vkd3d 2), every test here skips and says so.
#include <gtest/gtest.h>

#include <zushaders/translator.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "real_dxc.h"

#ifdef ZU_HAVE_D3D12HOST
#include "d3d12host/host.h"
#include "draw/full_screen.h"
#endif

namespace {

using zushaders::ShaderStage;

const std::string& skipReason() {
#ifndef ZU_HAVE_D3D12HOST
    static const std::string reason = zutest::kNoD3D12HostMessage;
#else
    static const std::string reason = [] {
        if (!zutest::realDxcAvailable())
            return zutest::noRealDxcMessage();
        const zushaders::d3d12host::DeviceReport report = zushaders::d3d12host::probeDevice();
        if (!report.suitable())
            return "no suitable Direct3D 12 device: " + report.message;
        return std::string();
    }();
#endif
    return reason;
}

#define ZU_REQUIRE_D3D12()                \
    do {                                  \
        if (!skipReason().empty())        \
            GTEST_SKIP() << skipReason(); \
    } while (false)

#ifdef ZU_HAVE_D3D12HOST

std::vector<uint8_t> dxilOf(const std::string& body, ShaderStage stage, const char* name) {
    const std::string hlsl =
        std::string(stage == ShaderStage::Pixel ? "#define ZU_PIXEL_SHADER 1\n"
                                                : "#define ZU_VERTEX_SHADER 1\n") +
        std::string(zushaders::preludeText()) + body;
    const zutest::TargetResult result =
        zutest::compileWithRealDxc(hlsl, stage, zutest::DxcTarget::Dxil, name);
    EXPECT_TRUE(result.ok) << name << ": " << result.messages;
    return result.object;
}

zushaders::d3d12host::DrawShaders fullScreen(std::vector<uint8_t> pixel, uint32_t size) {
    zushaders::d3d12host::DrawShaders shaders;
    shaders.pixel = std::move(pixel);
    zushaders::execution::Float4 none[20] = {};
    shaders.replayVertices = zushaders::execution::fullScreenTriangle(size, size, none, none, none);
    return shaders;
}

#endif

TEST(D3D12Host, EndlessShaderFailsWithATimeoutAndRetiresTheHost) {
    ZU_REQUIRE_D3D12();
#ifdef ZU_HAVE_D3D12HOST
    std::string why;
    // A host of its own: this one is given up.
    std::unique_ptr<zushaders::d3d12host::Host> host = zushaders::d3d12host::Host::create(&why);
    ASSERT_NE(host, nullptr) << why;
    host->setTimeoutMilliseconds(200);
    const auto shaders =
        fullScreen(dxilOf(zutest::kEndlessPixelShader, ShaderStage::Pixel, "endless"), 1);
    zushaders::execution::DrawInputs inputs;
    inputs.width = inputs.height = 1;
    inputs.pixelConstants[0][0] = std::bit_cast<float>(1u);
    zushaders::execution::DrawOutputs out;
    std::string error;
    EXPECT_FALSE(host->draw(shaders, inputs, out, &error));
    EXPECT_EQ(error, "the fence wait timed out after 200 ms");
    EXPECT_TRUE(host->retired());
    inputs.pixelConstants[0] = {0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_FALSE(host->draw(shaders, inputs, out, &error));
    EXPECT_EQ(error, "the device never finished an earlier submission; this host cannot be used");
#endif
}

TEST(D3D12Host, DamagedDxilFailsPipelineCreation) {
    ZU_REQUIRE_D3D12();
#ifdef ZU_HAVE_D3D12HOST
    std::string why;
    std::unique_ptr<zushaders::d3d12host::Host> host = zushaders::d3d12host::Host::create(&why);
    ASSERT_NE(host, nullptr) << why;
    std::vector<uint8_t> pixel = dxilOf(
        "void main(float4 iPos : SV_Position, out float4 oC0 : SV_Target0) { oC0 = zu_PC[1]; }\n",
        ShaderStage::Pixel, "plain");
    ASSERT_GT(pixel.size(), 200u);
    zushaders::execution::DrawInputs inputs;
    inputs.width = inputs.height = 2;
    inputs.pixelConstants[1] = {0.25f, 0.5f, 0.75f, 1.0f};
    zushaders::execution::DrawOutputs out;
    std::string error;
    ASSERT_TRUE(host->draw(fullScreen(pixel, 2), inputs, out, &error)) << error;
    EXPECT_EQ(out.colorTargets[0][4 * 3 + 2], 0.75f);

    // The bytes near the end are the program itself; the digest no longer matches.
    pixel[pixel.size() - 16] ^= 0x5Au;
    EXPECT_FALSE(host->draw(fullScreen(pixel, 2), inputs, out, &error));
    EXPECT_EQ(error, "CreateGraphicsPipelineState failed: 0x80070057 (E_INVALIDARG)");
    // An error is a value: the host goes on.
    EXPECT_FALSE(host->retired());
    pixel[pixel.size() - 16] ^= 0x5Au;
    EXPECT_TRUE(host->draw(fullScreen(pixel, 2), inputs, out, &error)) << error;

    EXPECT_FALSE(host->draw(fullScreen({1, 2, 3}, 2), inputs, out, &error));
    EXPECT_EQ(error, "the pixel shader is not DXIL");
#endif
}

TEST(D3D12Host, TargetMaskComesFromTheOutputSignature) {
    ZU_REQUIRE_D3D12();
#ifdef ZU_HAVE_D3D12HOST
    const std::vector<uint8_t> pixel = dxilOf(R"(
void main(float4 iPos : SV_Position, out float4 oC0 : SV_Target0, out float4 oC2 : SV_Target2,
          out float oDepth : SV_Depth)
{
	oC0 = 1.0;
	oC2 = 2.0;
	oDepth = 0.5;
}
)",
                                              ShaderStage::Pixel, "targets");
    EXPECT_EQ(zushaders::d3d12host::dxilTargetMask(pixel), 0b101u);
    // Cut short inside the parts, or not a container at all.
    EXPECT_EQ(zushaders::d3d12host::dxilTargetMask({pixel.begin(), pixel.begin() + 40}), 0u);
    EXPECT_EQ(zushaders::d3d12host::dxilTargetMask({'D', 'X', 'B', 'C'}), 0u);
#endif
}

}  // namespace
