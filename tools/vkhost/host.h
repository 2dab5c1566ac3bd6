// The Vulkan host of the binding model: one device that binds a DrawInputs exactly as
// zushaders/abi.h lays it out (set = space, binding = register), draws translated shaders and
// reads back every target, every vertex export and the pixel shader's inputs.
//
// Every call reports failure through its return value and a message naming the Vulkan call
// that failed; nothing throws, prints or needs validation layers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "draw/draw_inputs.h"

namespace zushaders::vkhost {

using execution::DrawInputs;
using execution::DrawOutputs;
using execution::PixelInputs;
using execution::VertexExports;

// One capability the host asks a device for, and whether the device has it.
struct FeatureCheck {
    std::string name;
    bool required = true;  // optional ones only limit what the host can do (vertex capture)
    bool present = false;
};

struct DeviceReport {
    bool found = false;  // a Vulkan instance and at least one physical device exist
    std::string deviceName;
    std::string driverName;
    std::string driverInfo;
    uint32_t apiVersion = 0;
    std::vector<FeatureCheck> features;
    // Whether the device can keep, or can flush, 32-bit denormals when a shader asks; the
    // compiler's SPIR-V asks for neither, so the device's own default applies, which a
    // comparison's tolerance has to allow for.
    bool denormPreserveFloat32 = false;
    bool denormFlushToZeroFloat32 = false;
    std::string message;  // why no device is usable; empty when it is

    bool suitable() const { return found && message.empty(); }
    // The first required feature that is missing, or empty.
    std::string firstMissing() const;
};

// Looks at the first physical device without keeping anything open.
DeviceReport probeDevice();

// The descriptor count of every unbounded array in the layouts; descriptor indices at or above
// it cannot be bound.
inline constexpr uint32_t kDescriptorArraySize = 256;

// The shaders of one draw: SPIR-V words as the compiler wrote them. An empty vertex shader
// means the built-in one, which replays `replayVertices` (position in the convention of a
// translated vertex shader's oPos: y up, then the 20 slots). The pixel shader is required.
struct DrawShaders {
    std::vector<uint32_t> vertex;
    std::vector<uint32_t> pixel;
    std::vector<VertexExports> replayVertices;
};

// Three vertices of one triangle that covers the whole render area, front facing, with the
// interpolator values given at the top-left corner and moving by dx per pixel to the right and
// dy per pixel downwards (the vertices sit 2 width and 2 height pixels away). w is 1, so the
// interpolation is affine.
std::vector<VertexExports> fullScreenTriangle(uint32_t width, uint32_t height,
                                              const execution::Float4 (&topLeft)[20],
                                              const execution::Float4 (&dx)[20],
                                              const execution::Float4 (&dy)[20]);

// One device and its cached pipelines. A host is used from one thread at a time; a process
// may hold several.
class Host {
public:
    // Opens the first suitable device; null with the reason in error otherwise.
    static std::unique_ptr<Host> create(std::string* error);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const DeviceReport& report() const;

    // How long a draw or capture may run (default 120 s). One that runs longer, a shader that
    // never ends, fails with VK_TIMEOUT and leaves the host unusable: every later call fails,
    // and the device is left running to the end of the process.
    void setTimeoutMilliseconds(uint32_t milliseconds);
    // How many pipelines the host keeps for later draws (default 64); when full, the cache
    // starts again empty. 0 keeps none.
    void setPipelineCacheLimit(size_t pipelines);
    // Whether a timeout has retired the host.
    bool retired() const;
    bool canCaptureVertices() const;

    // Draws into four RGBA32F targets and the D32 depth buffer (cleared from the inputs first)
    // and reads them all back. The vertex count and topology come from the inputs.
    bool draw(const DrawShaders& shaders, const DrawInputs& inputs, DrawOutputs& outputs,
              std::string* error);

    // Runs the vertex shader once per vertex index 0 to vertexCount - 1 and returns everything
    // it exported, position as the shader wrote it (before the compiler's y flip).
    bool captureVertices(const std::vector<uint32_t>& vertexShader, const DrawInputs& inputs,
                         std::vector<VertexExports>& exports, std::string* error);

    // The same draw as `draw`, but with a built-in pixel shader that records the inputs each
    // pixel received; shaders.pixel is not used.
    bool capturePixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                            PixelInputs& pixels, std::string* error);

    // Both of the above in one submission, with the inputs uploaded once: what a comparison of
    // a pixel shader needs.
    bool drawWithPixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                             DrawOutputs& outputs, PixelInputs& pixels, std::string* error);

    struct Impl;

private:
    explicit Host(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zushaders::vkhost
