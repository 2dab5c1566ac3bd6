#include "exec/vulkan_device.h"

#include <cstring>

namespace zushaders::exec {

namespace {

std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& object) {
    std::vector<uint32_t> words(object.size() / 4);
    if (!words.empty())
        std::memcpy(words.data(), object.data(), words.size() * 4);
    return words;
}

}  // namespace

std::unique_ptr<VulkanDevice> VulkanDevice::create(std::string* error) {
    std::unique_ptr<vkhost::Host> host = vkhost::Host::create(error);
    if (host == nullptr)
        return nullptr;
    return std::unique_ptr<VulkanDevice>(new VulkanDevice(std::move(host)));
}

bool VulkanDevice::captureVertices(const std::vector<uint8_t>& vertexShader,
                                   const execution::DrawInputs& inputs,
                                   std::vector<execution::VertexExports>& exports,
                                   std::string* error) {
    vkhost::Host* host = host_.ready(error);
    return host != nullptr && host->captureVertices(wordsOf(vertexShader), inputs, exports, error);
}

bool VulkanDevice::drawWithPixelInputs(const std::vector<uint8_t>& pixelShader,
                                       const std::vector<execution::VertexExports>& replay,
                                       const execution::DrawInputs& inputs,
                                       execution::DrawOutputs& outputs,
                                       execution::PixelInputs& pixels, std::string* error) {
    vkhost::Host* host = host_.ready(error);
    if (host == nullptr)
        return false;
    vkhost::DrawShaders shaders;
    shaders.pixel = wordsOf(pixelShader);
    shaders.replayVertices = replay;
    return host->drawWithPixelInputs(shaders, inputs, outputs, pixels, error);
}

DifferentialRunner::DifferentialRunner(vkhost::Host& host)
    : owned_(std::make_unique<VulkanDevice>(host)),
      device_(*owned_),
      compiler_(std::make_unique<ShaderCompiler>()) {}

}  // namespace zushaders::exec
