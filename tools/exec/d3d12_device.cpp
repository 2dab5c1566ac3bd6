/*
 * Runs vertex captures and pixel draws on a Direct3D 12 host that the device object holds. Each
 * operation first asks host_ for a usable host, passing the caller's error string along, and gives
 * up with false if there is none; otherwise the host's own result is returned.
 */
#include "exec/d3d12_device.h"

namespace zushaders::exec {

// On failure the result is null and error is left as Host::create set it; on success the new
// device takes over ownership of the host.
std::unique_ptr<Direct3D12Device> Direct3D12Device::create(std::string* error) {
    std::unique_ptr<d3d12host::Host> host = d3d12host::Host::create(error);
    if (host == nullptr)
        return nullptr;
    return std::unique_ptr<Direct3D12Device>(new Direct3D12Device(std::move(host)));
}

bool Direct3D12Device::captureVertices(const std::vector<uint8_t>& vertexShader,
                                       const execution::DrawInputs& inputs,
                                       std::vector<execution::VertexExports>& exports,
                                       std::string* error) {
    d3d12host::Host* host = host_.ready(error);
    return host != nullptr && host->captureVertices(vertexShader, inputs, exports, error);
}

bool Direct3D12Device::drawWithPixelInputs(const std::vector<uint8_t>& pixelShader,
                                           const std::vector<execution::VertexExports>& replay,
                                           const execution::DrawInputs& inputs,
                                           execution::DrawOutputs& outputs,
                                           execution::PixelInputs& pixels, std::string* error) {
    d3d12host::Host* host = host_.ready(error);
    if (host == nullptr)
        return false;
    // The replay vertices stand in for a vertex shader, so the pixel shader's inputs come from
    // values the caller chose.
    d3d12host::DrawShaders shaders;
    shaders.pixel = pixelShader;
    shaders.replayVertices = replay;
    return host->drawWithPixelInputs(shaders, inputs, outputs, pixels, error);
}

}  // namespace zushaders::exec
