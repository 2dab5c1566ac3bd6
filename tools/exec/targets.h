// The targets a translated shader runs on beside the interpreter. Each target is a device and
// the compiler output it takes; the execution tests and wbcampaign ask each one whether it can
// run here and open one runner per thread on it.
#pragma once

#include <zushaders/container.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exec/differential.h"

namespace zushaders::exec {

enum class Target : uint8_t {
    Vulkan,  // SPIR-V on a Vulkan device
};

const char* targetName(Target target);
std::vector<Target> allTargets();

// Why `target` cannot run here (the host is not built, no suitable device), or empty when it
// can. The compiler library is the caller's to check.
std::string targetUnavailable(Target target);

// Runs shaders on one target from one thread.
class TargetRunner {
public:
    virtual ~TargetRunner() = default;
    // `edits` change the shader on its way to the device: the harness's own tests plant a fault
    // in its HLSL there and expect a disagreement.
    virtual DiffResult run(const ShaderContainer& container, const InputProfile& profile,
                           const TargetEdits& edits = {}) = 0;
};

// A runner with a device of its own, or nullptr with `error` set.
std::unique_ptr<TargetRunner> openTarget(Target target, std::string* error);

}  // namespace zushaders::exec
