// One shader run two ways with the same random inputs: translated, compiled for a target (SPIR-V
// drawn on a Vulkan device, or DXIL drawn on a Direct3D 12 device) and interpreted from its
// microcode on the CPU. Every output value the console defines is compared through the
// tolerance policy (tolerance.h).
#pragma once

#include <zushaders/compiler.h>
#include <zushaders/container.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "draw/draw_inputs.h"
#include "exec/random_inputs.h"
#include "exec/tolerance.h"
#include "instruction_features.h"

namespace zushaders::vkhost {
class Host;
}

namespace zushaders::exec {

// One value the two sides disagree on.
struct Mismatch {
    std::string where;      // "pixel (3, 5) oC0.y", "vertex 7 oT2.x"
    float expected = 0.0f;  // the interpreter's value
    float actual = 0.0f;    // the device's value
    std::string reason;
};

enum class DiffStatus : uint8_t {
    Agree,     // every compared value within the policy
    Disagree,  // at least one mismatch
    Refused,   // the translator (and the interpreter) refuse the shader: nothing to run
    Failed,    // a stage that should work did not (compiler, device, interpreter)
};

struct DiffResult {
    DiffStatus status = DiffStatus::Failed;
    CompileTarget target = CompileTarget::Spirv;  // what ran on the device
    std::string message;                          // Refused and Failed: which stage and why
    bool pixel = false;
    std::string hlsl;
    uint64_t compared = 0;             // values compared (agreeing, tolerated or not)
    uint64_t tolerated = 0;            // different bits accepted by the policy
    uint64_t notCompared = 0;          // values the console leaves undefined
    uint64_t killedPixels = 0;         // pixels the console killed, where that is defined
    std::vector<Mismatch> mismatches;  // the first kMaxMismatches of them
    uint64_t mismatchCount = 0;

    // Pixel shaders: colour target 0 as the interpreter and the device computed it (RGBA32F,
    // rows top down) and the verdict of each pixel, for pictures.
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<float> interpreterImage;
    std::vector<float> deviceImage;
    std::vector<Outcome> pixelVerdicts;

    // Coverage: the instruction features the interpreter ran, and those that reached a value
    // that was compared (not left undefined).
    interp::Features executed;
    interp::Features live;

    // Where the time went, in milliseconds.
    double compileMs = 0.0;
    double deviceMs = 0.0;
    double interpreterMs = 0.0;
    double totalMs = 0.0;
};

inline constexpr size_t kMaxMismatches = 16;

// "spirv" or "dxil", as wbcampaign's --target names them.
const char* targetName(CompileTarget target);

// A device that draws the compiled shaders of one target: the Vulkan host for SPIR-V
// (vulkan_device.h), the Direct3D 12 host for DXIL (d3d12_device.h).
class DrawDevice {
public:
    virtual ~DrawDevice() = default;
    virtual CompileTarget target() const = 0;
    // How long one draw may run before it fails with a timeout; a device whose host a timeout
    // retired draws on with a new one.
    virtual void setTimeoutMilliseconds(uint32_t milliseconds) = 0;
    // Every export of the vertex shader for vertex indices 0 to vertexCount - 1, position as
    // the shader wrote it.
    virtual bool captureVertices(const std::vector<uint8_t>& vertexShader,
                                 const execution::DrawInputs& inputs,
                                 std::vector<execution::VertexExports>& exports,
                                 std::string* error) = 0;
    // The pixel shader over the replayed triangle, with what each pixel received.
    virtual bool drawWithPixelInputs(const std::vector<uint8_t>& pixelShader,
                                     const std::vector<execution::VertexExports>& replay,
                                     const execution::DrawInputs& inputs,
                                     execution::DrawOutputs& outputs,
                                     execution::PixelInputs& pixels, std::string* error) = 0;
};

// Changes made to one run's shader on its way to the device, for tests that must see a run
// fail and for reruns that tell the device's faults from the translator's: the HLSL before it
// is compiled, then the compiled object. A false from `object` fails the run with its message.
struct TargetEdits {
    std::function<void(std::string& hlsl)> hlsl;
    std::function<bool(std::vector<uint8_t>& object, std::string* error)> object;
};

// The edit that draws a SPIR-V shader without its float-preservation mode, as a layer that never
// declares it (vkd3d's translation of DXIL) hands it to the device: the rerun that tells the
// device's folds from the translator's faults (dxil_triage.h). Where the Vulkan host is built.
TargetEdits withoutFloatPreservation();

// Runs shaders against one device from one thread (it owns that thread's compiler objects).
class DifferentialRunner {
public:
    explicit DifferentialRunner(DrawDevice& device);
    // The Vulkan host as the device (vulkan_device.h).
    explicit DifferentialRunner(vkhost::Host& host);
    ~DifferentialRunner();
    DifferentialRunner(const DifferentialRunner&) = delete;
    DifferentialRunner& operator=(const DifferentialRunner&) = delete;

    CompileTarget target() const { return device_.target(); }
    DiffResult run(const ShaderContainer& container, const InputProfile& profile);
    DiffResult run(const ShaderContainer& container, const InputProfile& profile,
                   const TargetEdits& edits);

private:
    DiffResult runOnce(const ShaderContainer& container, const InputProfile& profile,
                       const TargetEdits& edits);

    std::unique_ptr<DrawDevice> owned_;
    DrawDevice& device_;
    std::unique_ptr<ShaderCompiler> compiler_;
};

// A printable account of a result: the status, the counts and every kept mismatch with its
// place and both values.
std::string describeResult(const std::string& shaderName, const InputProfile& profile,
                           const DiffResult& result);

}  // namespace zushaders::exec
