// The Direct3D 12 host as the differential runner's device: DXIL.
#pragma once

#include <memory>
#include <string>

#include "d3d12host/host.h"
#include "exec/differential.h"
#include "exec/renewed_host.h"

namespace zushaders::exec {

class Direct3D12Device : public DrawDevice {
public:
    explicit Direct3D12Device(d3d12host::Host& host) : host_(host) {}
    // A device with a host of its own, replaced after a timeout; null with the reason.
    static std::unique_ptr<Direct3D12Device> create(std::string* error);

    CompileTarget target() const override { return CompileTarget::Dxil; }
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
    explicit Direct3D12Device(std::unique_ptr<d3d12host::Host> host) : host_(std::move(host)) {}
    RenewedHost<d3d12host::Host> host_;
};

}  // namespace zushaders::exec
