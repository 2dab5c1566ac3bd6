#include "vkhost/device.h"

#include <cstring>
#include <vector>

#include "vkhost/host_impl.h"
#include "vkhost/layout.h"
#include "vkhost/spirv_xfb.h"

namespace zushaders::vkhost {

std::string resultName(VkResult result) {
    switch (result) {
        case VK_SUCCESS:
            return "VK_SUCCESS";
        case VK_NOT_READY:
            return "VK_NOT_READY";
        case VK_TIMEOUT:
            return "VK_TIMEOUT";
        case VK_EVENT_SET:
            return "VK_EVENT_SET";
        case VK_EVENT_RESET:
            return "VK_EVENT_RESET";
        case VK_INCOMPLETE:
            return "VK_INCOMPLETE";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST:
            return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_MEMORY_MAP_FAILED:
            return "VK_ERROR_MEMORY_MAP_FAILED";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_TOO_MANY_OBJECTS:
            return "VK_ERROR_TOO_MANY_OBJECTS";
        case VK_ERROR_FORMAT_NOT_SUPPORTED:
            return "VK_ERROR_FORMAT_NOT_SUPPORTED";
        case VK_ERROR_FRAGMENTED_POOL:
            return "VK_ERROR_FRAGMENTED_POOL";
        case VK_ERROR_UNKNOWN:
            return "VK_ERROR_UNKNOWN";
        case VK_ERROR_OUT_OF_POOL_MEMORY:
            return "VK_ERROR_OUT_OF_POOL_MEMORY";
        case VK_ERROR_INVALID_EXTERNAL_HANDLE:
            return "VK_ERROR_INVALID_EXTERNAL_HANDLE";
        case VK_ERROR_FRAGMENTATION:
            return "VK_ERROR_FRAGMENTATION";
        case VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS:
            return "VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS";
        case VK_ERROR_SURFACE_LOST_KHR:
            return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
            return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR";
        case VK_SUBOPTIMAL_KHR:
            return "VK_SUBOPTIMAL_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR:
            return "VK_ERROR_OUT_OF_DATE_KHR";
        case VK_ERROR_INCOMPATIBLE_DISPLAY_KHR:
            return "VK_ERROR_INCOMPATIBLE_DISPLAY_KHR";
        case VK_ERROR_VALIDATION_FAILED_EXT:
            return "VK_ERROR_VALIDATION_FAILED_EXT";
        default:
            return "VkResult " + std::to_string(static_cast<int32_t>(result));
    }
}

namespace {

// What the shaders need at the sizes the host's layouts use.
constexpr uint32_t kDescriptorSets = kSetCount;

struct Queried {
    VkPhysicalDeviceProperties properties = {};
    VkPhysicalDeviceVulkan12Properties properties12 = {};
    VkPhysicalDeviceFeatures features = {};
    VkPhysicalDeviceVulkan12Features features12 = {};
    VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {};
    VkPhysicalDeviceTransformFeedbackPropertiesEXT xfbProperties = {};
    bool hasXfbExtension = false;
    bool graphicsQueue = false;
    uint32_t queueFamily = 0;
};

bool hasExtension(VkPhysicalDevice physical, const char* name) {
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &count, extensions.data()) !=
        VK_SUCCESS)
        return false;
    for (const VkExtensionProperties& e : extensions) {
        if (std::strcmp(e.extensionName, name) == 0)
            return true;
    }
    return false;
}

Queried query(VkPhysicalDevice physical) {
    Queried q;
    vkGetPhysicalDeviceProperties(physical, &q.properties);
    q.hasXfbExtension = hasExtension(physical, VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME);
    if (q.properties.apiVersion >= VK_API_VERSION_1_2) {
        VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        q.properties12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
        properties2.pNext = &q.properties12;
        if (q.hasXfbExtension) {
            q.xfbProperties.sType =
                VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT;
            q.properties12.pNext = &q.xfbProperties;
        }
        vkGetPhysicalDeviceProperties2(physical, &properties2);
        q.properties12.pNext = nullptr;
        q.xfbProperties.pNext = nullptr;

        VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        q.features12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
        features2.pNext = &q.features12;
        if (q.hasXfbExtension) {
            q.xfb.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT;
            q.features12.pNext = &q.xfb;
        }
        vkGetPhysicalDeviceFeatures2(physical, &features2);
        q.features = features2.features;
        q.features12.pNext = nullptr;
        q.xfb.pNext = nullptr;
    }
    uint32_t families = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, nullptr);
    std::vector<VkQueueFamilyProperties> properties(families);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &families, properties.data());
    for (uint32_t i = 0; i < families; ++i) {
        if ((properties[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0) {
            q.graphicsQueue = true;
            q.queueFamily = i;
            break;
        }
    }
    return q;
}

bool formatHas(VkPhysicalDevice physical, VkFormat format, VkFormatFeatureFlags wanted) {
    VkFormatProperties properties = {};
    vkGetPhysicalDeviceFormatProperties(physical, format, &properties);
    return (properties.optimalTilingFeatures & wanted) == wanted;
}

DeviceChoice describe(VkPhysicalDevice physical) {
    const Queried q = query(physical);
    DeviceChoice choice;
    choice.physical = physical;
    choice.queueFamily = q.queueFamily;
    choice.limits = q.properties.limits;
    DeviceReport& r = choice.report;
    r.found = true;
    r.deviceName = q.properties.deviceName;
    r.driverName = q.properties12.driverName;
    r.driverInfo = q.properties12.driverInfo;
    r.apiVersion = q.properties.apiVersion;

    const VkPhysicalDeviceLimits& l = q.properties.limits;
    const auto add = [&](std::string name, bool present, bool required = true) {
        r.features.push_back({std::move(name), required, present});
    };
    add("Vulkan 1.2", q.properties.apiVersion >= VK_API_VERSION_1_2);
    add("graphics queue", q.graphicsQueue);
    add("runtimeDescriptorArray", q.features12.runtimeDescriptorArray);
    add("descriptorBindingPartiallyBound", q.features12.descriptorBindingPartiallyBound);
    add("shaderSampledImageArrayDynamicIndexing",
        q.features.shaderSampledImageArrayDynamicIndexing);
    add("shaderStorageBufferArrayDynamicIndexing",
        q.features.shaderStorageBufferArrayDynamicIndexing);
    add("shaderClipDistance", q.features.shaderClipDistance && l.maxClipDistances >= 6);
    add("samplerMirrorClampToEdge", q.features12.samplerMirrorClampToEdge);
    add("shaderSignedZeroInfNanPreserveFloat32",
        q.properties12.shaderSignedZeroInfNanPreserveFloat32);
    add(std::to_string(kDescriptorSets) + " descriptor sets",
        l.maxBoundDescriptorSets >= kDescriptorSets);
    const uint32_t images = descriptorCount(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE);
    const uint32_t samplers = descriptorCount(VK_DESCRIPTOR_TYPE_SAMPLER);
    const uint32_t buffers = descriptorCount(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER);
    add(std::to_string(kDescriptorArraySize) + " descriptors per array",
        l.maxPerStageDescriptorSampledImages >= images &&
            l.maxPerStageDescriptorSamplers >= samplers &&
            l.maxPerStageDescriptorStorageBuffers >= buffers &&
            l.maxDescriptorSetSampledImages >= images && l.maxDescriptorSetSamplers >= samplers &&
            l.maxDescriptorSetStorageBuffers >= buffers);
    add(std::to_string(kColorTargets) + " colour attachments",
        l.maxColorAttachments >= kColorTargets);
    add("R32G32B32A32_SFLOAT sampled with linear filtering",
        formatHas(physical, VK_FORMAT_R32G32B32A32_SFLOAT,
                  VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                      VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
                      VK_FORMAT_FEATURE_TRANSFER_DST_BIT));
    add("R32G32B32A32_SFLOAT colour attachment",
        formatHas(physical, VK_FORMAT_R32G32B32A32_SFLOAT,
                  VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT));
    add("D32_SFLOAT depth attachment", formatHas(physical, VK_FORMAT_D32_SFLOAT,
                                                 VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT |
                                                     VK_FORMAT_FEATURE_TRANSFER_SRC_BIT));
    // One captured vertex is one buffer record of kXfbStride bytes.
    const VkPhysicalDeviceTransformFeedbackPropertiesEXT& xp = q.xfbProperties;
    choice.transformFeedback = q.hasXfbExtension && q.xfb.transformFeedback &&
                               xp.maxTransformFeedbackBuffers >= 1 &&
                               xp.maxTransformFeedbackBufferDataStride >= kXfbStride &&
                               xp.maxTransformFeedbackBufferDataSize >= kXfbStride &&
                               xp.maxTransformFeedbackStreamDataSize >= kXfbStride;
    r.denormPreserveFloat32 = q.properties12.shaderDenormPreserveFloat32;
    r.denormFlushToZeroFloat32 = q.properties12.shaderDenormFlushToZeroFloat32;
    add("transformFeedback (VK_EXT_transform_feedback, for vertex capture)",
        choice.transformFeedback, false);
    choice.robustBufferAccess = q.features.robustBufferAccess;
    add("robustBufferAccess", choice.robustBufferAccess, false);

    if (std::string missing = r.firstMissing(); !missing.empty())
        r.message = "the Vulkan device " + r.deviceName + " lacks " + missing;
    return choice;
}

}  // namespace

std::string DeviceReport::firstMissing() const {
    for (const FeatureCheck& f : features) {
        if (f.required && !f.present)
            return f.name;
    }
    return {};
}

bool createInstance(InstanceHandle& instance, std::string* error) {
    VkApplicationInfo app = {VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "zushaders vkhost";
    app.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info = {VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    return ZU_VK(vkCreateInstance(&info, nullptr, instance.put()), error);
}

DeviceChoice chooseDevice(VkInstance instance) {
    DeviceChoice none;
    uint32_t count = 0;
    VkResult result = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (result == VK_SUCCESS && count > 0)
        result = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        vkCheck(result, "vkEnumeratePhysicalDevices", &none.report.message);
        return none;
    }
    if (count == 0) {
        none.report.message = "no Vulkan device";
        return none;
    }
    DeviceChoice first;
    for (uint32_t i = 0; i < count; ++i) {
        DeviceChoice choice = describe(devices[i]);
        if (choice.report.suitable())
            return choice;
        if (i == 0)
            first = std::move(choice);
    }
    return first;
}

bool createDevice(const DeviceChoice& choice, DeviceHandle& device, VkQueue& queue,
                  std::string* error) {
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = choice.queueFamily;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    VkPhysicalDeviceTransformFeedbackFeaturesEXT xfb = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
    xfb.transformFeedback = VK_TRUE;
    VkPhysicalDeviceVulkan12Features features12 = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    features12.runtimeDescriptorArray = VK_TRUE;
    features12.descriptorBindingPartiallyBound = VK_TRUE;
    features12.samplerMirrorClampToEdge = VK_TRUE;
    if (choice.transformFeedback)
        features12.pNext = &xfb;
    VkPhysicalDeviceFeatures2 features2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features2.pNext = &features12;
    features2.features.shaderSampledImageArrayDynamicIndexing = VK_TRUE;
    features2.features.shaderStorageBufferArrayDynamicIndexing = VK_TRUE;
    features2.features.shaderClipDistance = VK_TRUE;
    // Guest vertex data read past a buffer's end gives zeros instead of a fault, when the device
    // can promise that.
    features2.features.robustBufferAccess = choice.robustBufferAccess ? VK_TRUE : VK_FALSE;

    const char* extensions[] = {VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME};
    VkDeviceCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features2;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = choice.transformFeedback ? 1 : 0;
    info.ppEnabledExtensionNames = extensions;
    if (!ZU_VK(vkCreateDevice(choice.physical, &info, nullptr, device.put()), error))
        return false;
    vkGetDeviceQueue(device.get(), choice.queueFamily, 0, &queue);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The host's device and the objects that live as long as it.

bool Host::Impl::init(std::string* error) {
    if (!createInstance(instance, error)) {
        if (error != nullptr)
            *error = "no Vulkan device (" + *error + ")";
        return false;
    }
    choice = chooseDevice(instance.get());
    if (!choice.report.suitable())
        return fail(error, choice.report.message);
    if (!createDevice(choice, device, queue, error))
        return false;
    resources = std::make_unique<Resources>(choice.physical, dev(), queue, choice.queueFamily);
    if (!resources->init(error) || !createLayouts(error) || !createRenderPass(error) ||
        !createDummies(error))
        return false;
    if (choice.transformFeedback) {
        bindXfbBuffers = reinterpret_cast<PFN_vkCmdBindTransformFeedbackBuffersEXT>(
            vkGetDeviceProcAddr(dev(), "vkCmdBindTransformFeedbackBuffersEXT"));
        beginXfb = reinterpret_cast<PFN_vkCmdBeginTransformFeedbackEXT>(
            vkGetDeviceProcAddr(dev(), "vkCmdBeginTransformFeedbackEXT"));
        endXfb = reinterpret_cast<PFN_vkCmdEndTransformFeedbackEXT>(
            vkGetDeviceProcAddr(dev(), "vkCmdEndTransformFeedbackEXT"));
        if (bindXfbBuffers == nullptr || beginXfb == nullptr || endXfb == nullptr)
            choice.transformFeedback = false;
    }
    return true;
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() {
    // A device still running a submission that never finished cannot be waited for or torn
    // down; it is kept, reachable, to the end of the process.
    if (impl_ != nullptr && impl_->resources != nullptr && impl_->resources->stuck()) {
        static auto* const retired = new std::vector<std::unique_ptr<Impl>>();
        retired->push_back(std::move(impl_));
    }
}

void Host::setPipelineCacheLimit(size_t pipelines) {
    impl_->pipelineLimit = pipelines;
    if (impl_->pipelines.size() > pipelines)
        impl_->pipelines.clear();
}

void Host::setTimeoutMilliseconds(uint32_t milliseconds) {
    impl_->resources->setTimeout(uint64_t{milliseconds} * 1000 * 1000);
}

std::unique_ptr<Host> Host::create(std::string* error) {
    auto impl = std::make_unique<Impl>();
    std::string message;
    if (!impl->init(&message)) {
        if (error != nullptr)
            *error = message;
        return nullptr;
    }
    return std::unique_ptr<Host>(new Host(std::move(impl)));
}

const DeviceReport& Host::report() const {
    return impl_->choice.report;
}

bool Host::retired() const {
    return impl_->resources->stuck();
}

bool Host::canCaptureVertices() const {
    return impl_->choice.transformFeedback;
}

DeviceReport probeDevice() {
    InstanceHandle instance;
    std::string error;
    if (!createInstance(instance, &error)) {
        DeviceReport report;
        report.message = "no Vulkan device (" + error + ")";
        return report;
    }
    return chooseDevice(instance.get()).report;
}

}  // namespace zushaders::vkhost
