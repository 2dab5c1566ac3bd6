// One shader run two ways with the same random inputs: translated, compiled to SPIR-V and drawn
// on a Vulkan device, and interpreted from its microcode on the CPU. Every output value the
// console defines is compared through the tolerance policy (tolerance.h).
#pragma once

#include <zushaders/compiler.h>
#include <zushaders/container.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    std::string message;  // Refused and Failed: which stage and why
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

// Runs shaders against one device from one thread (it owns that thread's compiler objects).
class DifferentialRunner {
public:
    explicit DifferentialRunner(vkhost::Host& host);
    ~DifferentialRunner();
    DifferentialRunner(const DifferentialRunner&) = delete;
    DifferentialRunner& operator=(const DifferentialRunner&) = delete;

    // `plant`, when given, changes the translated HLSL before it is compiled: the harness's own
    // tests plant a fault there and expect a disagreement.
    DiffResult run(const ShaderContainer& container, const InputProfile& profile,
                   const std::function<void(std::string&)>& plant = {});

private:
    DiffResult runOnce(const ShaderContainer& container, const InputProfile& profile,
                       const std::function<void(std::string&)>& plant);

    vkhost::Host& host_;
    std::unique_ptr<ShaderCompiler> compiler_;
};

// A printable account of a result: the status, the counts and every kept mismatch with its
// place and both values.
std::string describeResult(const std::string& shaderName, const InputProfile& profile,
                           const DiffResult& result);

}  // namespace zushaders::exec
