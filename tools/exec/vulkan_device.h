// The Vulkan host as the differential runner's device: SPIR-V.
#pragma once

#include <memory>
#include <string>

#include "exec/differential.h"
#include "exec/renewed_host.h"
#include "vkhost/host.h"

namespace zushaders::exec {

class VulkanDevice : public DrawDevice {
public:
    explicit VulkanDevice(vkhost::Host& host) : host_(host) {}
    // A device with a host of its own, replaced after a timeout; null with the reason.
    static std::unique_ptr<VulkanDevice> create(std::string* error);

    CompileTarget target() const override { return CompileTarget::Spirv; }
    void setTimeoutMilliseconds(uint32_t milliseconds) override {
        host_.setTimeoutMilliseconds(milliseconds);
    }
    bool captureVertices(const std::vector<uint8_t>& vertexShader,
                         const execution::DrawInputs& inputs,
                         std::vector<execution::VertexExports>& exports,
                         std::string* error) override;
    bool drawWithPixelInputs(const std::vector<uint8_t>& pixelShader,
                             const std::vector<execution::VertexExports>& replay,
                             const execution::DrawInputs& inputs, execution::DrawOutputs& outputs,
                             execution::PixelInputs& pixels, std::string* error) override;

private:
    explicit VulkanDevice(std::unique_ptr<vkhost::Host> host) : host_(std::move(host)) {}
    RenewedHost<vkhost::Host> host_;
};

}  // namespace zushaders::exec
