// Vulkan plumbing of the host: one owner per handle, and VkResult checks that name the call.
#pragma once

#include <vulkan/vulkan.h>

#include <string>
#include <utility>

namespace zushaders::vkhost {

// "VK_ERROR_DEVICE_LOST" and the like for the results of Vulkan 1.2 and its common extensions;
// "VkResult 1000268000" for the rest.
std::string resultName(VkResult result);

// True on VK_SUCCESS; otherwise writes "<function> failed: <result>" into error. call is the
// function's name or the whole call expression, whose arguments are left out.
inline bool vkCheck(VkResult result, const char* call, std::string* error) {
    if (result == VK_SUCCESS)
        return true;
    if (error != nullptr) {
        const std::string expression(call);
        *error = expression.substr(0, expression.find('(')) + " failed: " + resultName(result);
    }
    return false;
}

#define ZU_VK(call, error) ::zushaders::vkhost::vkCheck((call), #call, (error))

// A device-level handle and the device it belongs to; destroyed with it.
template <typename Handle, void (*Destroy)(VkDevice, Handle, const VkAllocationCallbacks*)>
class Owned {
public:
    Owned() = default;
    ~Owned() { reset(); }
    Owned(Owned&& other) noexcept
        : device_(other.device_), handle_(std::exchange(other.handle_, VK_NULL_HANDLE)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            device_ = other.device_;
            handle_ = std::exchange(other.handle_, VK_NULL_HANDLE);
        }
        return *this;
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Handle get() const { return handle_; }
    explicit operator bool() const { return handle_ != VK_NULL_HANDLE; }
    // For a create call: drops what is held and hands out the slot for the new handle.
    Handle* put(VkDevice device) {
        reset();
        device_ = device;
        return &handle_;
    }
    // Gives the handle up without destroying it: for objects the device may still be using.
    Handle release() { return std::exchange(handle_, VK_NULL_HANDLE); }
    void reset() {
        if (handle_ != VK_NULL_HANDLE)
            Destroy(device_, handle_, nullptr);
        handle_ = VK_NULL_HANDLE;
    }

private:
    VkDevice device_ = VK_NULL_HANDLE;
    Handle handle_ = VK_NULL_HANDLE;
};

using BufferHandle = Owned<VkBuffer, vkDestroyBuffer>;
using ImageHandle = Owned<VkImage, vkDestroyImage>;
using ImageViewHandle = Owned<VkImageView, vkDestroyImageView>;
using MemoryHandle = Owned<VkDeviceMemory, vkFreeMemory>;
using SamplerHandle = Owned<VkSampler, vkDestroySampler>;
using ShaderModuleHandle = Owned<VkShaderModule, vkDestroyShaderModule>;
using PipelineHandle = Owned<VkPipeline, vkDestroyPipeline>;
using PipelineLayoutHandle = Owned<VkPipelineLayout, vkDestroyPipelineLayout>;
using SetLayoutHandle = Owned<VkDescriptorSetLayout, vkDestroyDescriptorSetLayout>;
using DescriptorPoolHandle = Owned<VkDescriptorPool, vkDestroyDescriptorPool>;
using RenderPassHandle = Owned<VkRenderPass, vkDestroyRenderPass>;
using FramebufferHandle = Owned<VkFramebuffer, vkDestroyFramebuffer>;
using CommandPoolHandle = Owned<VkCommandPool, vkDestroyCommandPool>;
using FenceHandle = Owned<VkFence, vkDestroyFence>;

// The instance and the logical device own everything else, so they are destroyed last.
class InstanceHandle {
public:
    InstanceHandle() = default;
    ~InstanceHandle() {
        if (handle_ != VK_NULL_HANDLE)
            vkDestroyInstance(handle_, nullptr);
    }
    InstanceHandle(const InstanceHandle&) = delete;
    InstanceHandle& operator=(const InstanceHandle&) = delete;
    VkInstance get() const { return handle_; }
    VkInstance* put() { return &handle_; }

private:
    VkInstance handle_ = VK_NULL_HANDLE;
};

class DeviceHandle {
public:
    DeviceHandle() = default;
    ~DeviceHandle() {
        if (handle_ != VK_NULL_HANDLE) {
            vkDeviceWaitIdle(handle_);
            vkDestroyDevice(handle_, nullptr);
        }
    }
    DeviceHandle(const DeviceHandle&) = delete;
    DeviceHandle& operator=(const DeviceHandle&) = delete;
    VkDevice get() const { return handle_; }
    VkDevice* put() { return &handle_; }

private:
    VkDevice handle_ = VK_NULL_HANDLE;
};

}  // namespace zushaders::vkhost
