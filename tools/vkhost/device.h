// Choosing and opening the device: the features the binding model needs, checked by name.
#pragma once

#include <vulkan/vulkan.h>

#include <string>

#include "vkhost/host.h"
#include "vkhost/vk_util.h"

namespace zushaders::vkhost {

struct DeviceChoice {
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    bool transformFeedback = false;
    bool robustBufferAccess = false;
    VkPhysicalDeviceLimits limits = {};
    DeviceReport report;
};

// A Vulkan 1.2 instance without layers or extensions.
bool createInstance(InstanceHandle& instance, std::string* error);

// Looks at every physical device and picks the first one that has every required feature;
// without one, the report of the first device says what it lacks.
DeviceChoice chooseDevice(VkInstance instance);

// The logical device with exactly the features the binding model needs (and transform feedback
// when the device has it), and its graphics queue.
bool createDevice(const DeviceChoice& choice, DeviceHandle& device, VkQueue& queue,
                  std::string* error);

}  // namespace zushaders::vkhost
