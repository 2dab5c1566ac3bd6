/*
 * Decides whether the Vulkan target can run here and opens runners on it. With the Vulkan host
 * built, each opened runner owns a host and drives a DifferentialRunner over it; otherwise both
 * entry points give the same fixed reason, so callers need no conditional code.
 */
#include "exec/targets.h"

#ifdef ZU_HAVE_VKHOST
#include "vkhost/host.h"
#endif

namespace zushaders::exec {

const char* targetName(Target target) {
    switch (target) {
        case Target::Vulkan:
            break;
    }
    return "Vulkan";
}

std::vector<Target> allTargets() {
    return {Target::Vulkan};
}

#ifdef ZU_HAVE_VKHOST

namespace {

class VulkanRunner final : public TargetRunner {
public:
    explicit VulkanRunner(std::unique_ptr<vkhost::Host> host)
        : host_(std::move(host)), runner_(*host_) {}

    DiffResult run(const ShaderContainer& container, const InputProfile& profile,
                   const TargetEdits& edits) override {
        return runner_.run(container, profile, edits);
    }

private:
    // Declared ahead of runner_ because members are built in declaration order and destroyed in
    // reverse: the runner is constructed from *host_, so the host has to exist first and go last.
    std::unique_ptr<vkhost::Host> host_;
    DifferentialRunner runner_;
};

}  // namespace

std::string targetUnavailable(Target) {
    // The probe runs once per process, on the first call, and its answer is kept; later calls see
    // no change in devices.
    static const std::string reason = [] {
        const vkhost::DeviceReport report = vkhost::probeDevice();
        return report.suitable() ? std::string() : "no suitable Vulkan device: " + report.message;
    }();
    return reason;
}

std::unique_ptr<TargetRunner> openTarget(Target, std::string* error) {
    std::unique_ptr<vkhost::Host> host = vkhost::Host::create(error);
    if (host == nullptr)
        return nullptr;
    return std::make_unique<VulkanRunner>(std::move(host));
}

#else

std::string targetUnavailable(Target) {
    return "the Vulkan host is not built (it needs the Vulkan headers and loader and "
           "glslangValidator)";
}

std::unique_ptr<TargetRunner> openTarget(Target target, std::string* error) {
    if (error != nullptr)
        *error = targetUnavailable(target);
    return nullptr;
}

#endif

}  // namespace zushaders::exec
