// A host as the differential runner's device: the Vulkan host for SPIR-V (vulkan_device.h), the
// Direct3D 12 host for DXIL (d3d12_device.h). What differs between them is said by HostTraits:
// the target, the hosts' shader description and how a compiled object becomes shader code.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exec/differential.h"
#include "exec/renewed_host.h"

namespace zushaders::exec {

template <typename Host>
struct HostTraits;

template <typename Host>
class HostDevice : public DrawDevice {
    using Traits = HostTraits<Host>;

public:
    explicit HostDevice(Host& host) : host_(host) {}
    // A device with a host of its own, replaced after a timeout; null with the reason.
    static std::unique_ptr<HostDevice> create(std::string* error) {
        std::unique_ptr<Host> host = Host::create(error);
        if (host == nullptr)
            return nullptr;
        return std::unique_ptr<HostDevice>(new HostDevice(std::move(host)));
    }

    CompileTarget target() const override { return Traits::kTarget; }
    void setTimeoutMilliseconds(uint32_t milliseconds) override {
        host_.setTimeoutMilliseconds(milliseconds);
    }
    bool captureVertices(const std::vector<uint8_t>& vertexShader,
                         const execution::DrawInputs& inputs,
                         std::vector<execution::VertexExports>& exports,
                         std::string* error) override {
        Host* host = host_.ready(error);
        return host != nullptr &&
               host->captureVertices(Traits::code(vertexShader), inputs, exports, error);
    }
    bool drawWithPixelInputs(const std::vector<uint8_t>& pixelShader,
                             const std::vector<execution::VertexExports>& replay,
                             const execution::DrawInputs& inputs, execution::DrawOutputs& outputs,
                             execution::PixelInputs& pixels, std::string* error) override {
        Host* host = host_.ready(error);
        if (host == nullptr)
            return false;
        typename Traits::Shaders shaders;
        shaders.pixel = Traits::code(pixelShader);
        shaders.replayVertices = replay;
        return host->drawWithPixelInputs(shaders, inputs, outputs, pixels, error);
    }

private:
    explicit HostDevice(std::unique_ptr<Host> host) : host_(std::move(host)) {}
    RenewedHost<Host> host_;
};

}  // namespace zushaders::exec
