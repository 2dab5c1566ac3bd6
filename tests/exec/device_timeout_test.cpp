// A shader that never ends fails its own draw with a timeout, and the batch goes on: the
// runner's devices replace a host that a timeout retired, on both targets.
#include <gtest/gtest.h>

#include <zushaders/compiler.h>
#include <zushaders/translator.h>

#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_test_support.h"
#include "draw/full_screen.h"
#include "exec/differential.h"
#include "real_dxc.h"

#ifdef ZU_HAVE_VKHOST
#include "exec/vulkan_device.h"
#endif
#ifdef ZU_HAVE_D3D12HOST
#include "exec/d3d12_device.h"
#endif

namespace {

using namespace zushaders;

constexpr const char* kPlain = R"(
void main(float4 iPos : SV_Position, out float4 oC0 : SV_Target0)
{
	oC0 = zu_PC[1];
}
)";

struct DeviceCase {
    const char* name;
    const char* timeoutMessage;
    std::function<std::unique_ptr<exec::DrawDevice>(uint32_t timeout, std::string* error)> make;
};

std::vector<DeviceCase> deviceCases() {
    std::vector<DeviceCase> cases;
#ifdef ZU_HAVE_VKHOST
    cases.push_back(
        {"spirv", "vkWaitForFences failed: VK_TIMEOUT", [](uint32_t timeout, std::string* error) {
             std::unique_ptr<exec::VulkanDevice> device = exec::VulkanDevice::create(error);
             if (device != nullptr)
                 device->setTimeoutMilliseconds(timeout);
             return std::unique_ptr<exec::DrawDevice>(std::move(device));
         }});
#endif
#ifdef ZU_HAVE_D3D12HOST
    cases.push_back(
        {"dxil", "the fence wait timed out after 300 ms", [](uint32_t timeout, std::string* error) {
             std::unique_ptr<exec::Direct3D12Device> device = exec::Direct3D12Device::create(error);
             if (device != nullptr)
                 device->setTimeoutMilliseconds(timeout);
             return std::unique_ptr<exec::DrawDevice>(std::move(device));
         }});
#endif
    return cases;
}

TEST(DeviceTimeout, EndlessShaderFailsItsDrawAndTheBatchGoesOn) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the retired device's own allocations read as leaks to LeakSanitizer";
#endif
    ZU_REQUIRE_REAL_DXC();
    std::string error;
    ASSERT_TRUE(loadCompilerLibrary(zutest::realDxcDir(), &error)) << error;
    const std::vector<DeviceCase> cases = deviceCases();
    if (cases.empty())
        GTEST_SKIP() << "neither the Vulkan nor the Direct3D 12 host is built here";
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<exec::DrawDevice> device = c.make(300, &error);
        if (device == nullptr) {
            std::printf("%s: no device (%s)\n", c.name, error.c_str());
            continue;
        }
        ShaderCompiler compiler;
        const auto compile = [&](const char* body) {
            const std::string hlsl =
                "#define ZU_PIXEL_SHADER 1\n" + std::string(preludeText()) + body;
            CompileResult compiled =
                compileHlsl(compiler, hlsl, ShaderStage::Pixel, device->target());
            EXPECT_TRUE(compiled.ok) << compiled.messages;
            return compiled.object;
        };
        const std::vector<uint8_t> endless = compile(zutest::kEndlessPixelShader);
        const std::vector<uint8_t> plain = compile(kPlain);
        execution::DrawInputs inputs;
        inputs.width = inputs.height = 2;
        inputs.pixelConstants[0][0] = std::bit_cast<float>(1u);
        inputs.pixelConstants[1] = {0.25f, 0.5f, 0.75f, 1.0f};
        execution::Float4 none[20] = {};
        const std::vector<execution::VertexExports> replay =
            execution::fullScreenTriangle(2, 2, none, none, none);
        execution::DrawOutputs outputs;
        execution::PixelInputs pixels;
        EXPECT_FALSE(device->drawWithPixelInputs(endless, replay, inputs, outputs, pixels, &error));
        EXPECT_EQ(error, c.timeoutMessage);
        // The next shader of the batch draws on a host of its own, with time to spare on a
        // machine that the retired device still keeps busy.
        device->setTimeoutMilliseconds(120000);
        ASSERT_TRUE(device->drawWithPixelInputs(plain, replay, inputs, outputs, pixels, &error))
            << error;
        EXPECT_EQ(outputs.colorTargets[0][2], 0.75f);
        EXPECT_EQ(pixels.covered[3], 1u);
    }
}

}  // namespace
