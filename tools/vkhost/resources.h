// Buffers, images and one-shot command submission on the host's device.
#pragma once

#include <vulkan/vulkan.h>

#include <functional>
#include <string>

#include "vkhost/vk_util.h"

namespace zushaders::vkhost {

// What every call says once a submission has not finished in time.
inline constexpr const char kStuckMessage[] =
    "the device never finished an earlier submission; this host cannot be used";

// A host-visible, coherent buffer that stays mapped for its whole life.
struct MappedBuffer {
    BufferHandle buffer;
    MemoryHandle memory;
    void* mapped = nullptr;
    VkDeviceSize size = 0;
};

struct Image {
    ImageHandle image;
    MemoryHandle memory;
    ImageViewHandle view;
};

class Resources {
public:
    Resources(VkPhysicalDevice physical, VkDevice device, VkQueue queue, uint32_t queueFamily);

    VkDevice device() const { return device_; }

    bool init(std::string* error);  // the command pool

    // Zero-filled at creation.
    bool makeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, MappedBuffer& out,
                    std::string* error);
    // Fills the buffer with bytes (at least 16 bytes; the rest is zeros).
    bool makeFilledBuffer(const void* bytes, size_t size, VkBufferUsageFlags usage,
                          MappedBuffer& out, std::string* error);
    bool makeImage(const VkImageCreateInfo& info, VkImageViewType viewType,
                   VkImageAspectFlags aspect, Image& out, std::string* error);

    // Records with the callback into a fresh command buffer, submits it and waits for it, at
    // most the timeout. A submission that does not finish in time (a shader that never ends)
    // leaves the device stuck: its objects are given up, and every later submit fails.
    bool submit(const std::function<void(VkCommandBuffer)>& record, std::string* error);
    void setTimeout(uint64_t nanoseconds) { timeoutNs_ = nanoseconds; }
    bool stuck() const { return stuck_; }

private:
    bool allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                  MemoryHandle& memory, std::string* error);

    VkPhysicalDevice physical_;
    VkDevice device_;
    VkQueue queue_;
    uint32_t queueFamily_;
    VkPhysicalDeviceMemoryProperties memory_ = {};
    CommandPoolHandle commandPool_;
    uint64_t timeoutNs_;
    bool stuck_ = false;
};

// A layout change of every mip level and layer of a colour image (or the depth image).
void imageBarrier(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspect,
                  VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                  VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage);

}  // namespace zushaders::vkhost
