#include "exec/vulkan_device.h"

namespace zushaders::exec {

DifferentialRunner::DifferentialRunner(vkhost::Host& host)
    : owned_(std::make_unique<VulkanDevice>(host)),
      device_(*owned_),
      compiler_(std::make_unique<ShaderCompiler>()) {}

}  // namespace zushaders::exec
