// The Direct3D 12 host of the binding model: one device that binds a DrawInputs exactly as
// zushaders/abi.h lays it out (a root signature of root constant buffers and one unbounded
// descriptor table per space), draws translated shaders as DXIL and reads back every target,
// every vertex export and the pixel shader's inputs. It has the role of the Vulkan host
// (vkhost/host.h) for the other half of every pack.
//
// Every call reports failure through its return value and a message naming the Direct3D call
// that failed; nothing throws or prints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draw/draw_inputs.h"

namespace zushaders::d3d12host {

using execution::DrawInputs;
using execution::DrawOutputs;
using execution::PixelInputs;
using execution::VertexExports;

struct DeviceReport {
    bool found = false;                 // a device was created at all
    uint32_t highestShaderModel = 0;    // 0x60 for 6.0
    uint32_t featureLevel = 0;          // 0xb100 for 11_1
    uint32_t rootSignatureVersion = 0;  // 0x1 for 1.0
    std::string message;                // why the device is not usable; empty when it is

    bool suitable() const { return found && message.empty(); }
};

// Creates a device and asks what it supports, without keeping it.
DeviceReport probeDevice();

// The descriptor count of each space's table in the heaps; descriptor indices at or above it
// cannot be bound.
inline constexpr uint32_t kDescriptorArraySize = 256;

// The shaders of one draw: DXIL containers as the compiler wrote them. An empty vertex shader
// means the built-in one, which replays `replayVertices` (position as a translated vertex
// shader writes it, then the 20 slots). The pixel shader is required.
struct DrawShaders {
    std::vector<uint8_t> vertex;
    std::vector<uint8_t> pixel;
    std::vector<VertexExports> replayVertices;
};

// One device and its cached pipelines. A host is used from one thread at a time; a process
// may hold several.
class Host {
public:
    // Opens the default adapter's device; null with the reason in error otherwise.
    static std::unique_ptr<Host> create(std::string* error);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const DeviceReport& report() const;

    // How long a draw or capture may run (default 120 s). One that runs longer, a shader that
    // never ends, fails with a timeout and retires the host: every later call fails, and the
    // device is left running to the end of the process.
    void setTimeoutMilliseconds(uint32_t milliseconds);
    bool retired() const;

    // Draws into four RGBA32F targets and the D32 depth buffer (cleared from the inputs first)
    // and reads them all back. The vertex count and topology come from the inputs.
    bool draw(const DrawShaders& shaders, const DrawInputs& inputs, DrawOutputs& outputs,
              std::string* error);

    // Runs the vertex shader once per vertex index 0 to vertexCount - 1 and returns everything
    // it exported, position as the shader wrote it. Direct3D has no point size: it reads 0.
    bool captureVertices(const std::vector<uint8_t>& vertexShader, const DrawInputs& inputs,
                         std::vector<VertexExports>& exports, std::string* error);

    // The same draw as `draw`, but with a built-in pixel shader that records the inputs each
    // pixel received; shaders.pixel is not used.
    bool capturePixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                            PixelInputs& pixels, std::string* error);

    // Both of the above in one submission, with the inputs uploaded once.
    bool drawWithPixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                             DrawOutputs& outputs, PixelInputs& pixels, std::string* error);

    struct Impl;

private:
    explicit Host(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Bit n set for every SV_Target n in the output signature of a DXIL container; 0 for bytes
// that are not one.
uint32_t dxilTargetMask(const std::vector<uint8_t>& container);

}  // namespace zushaders::d3d12host
