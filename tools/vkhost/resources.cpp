/*
 * Creates Vulkan buffers and images, each bound to an allocation of its own, and runs one-time
 * command buffers to completion. init must succeed before submit, which draws on the command pool
 * made there; the make functions need only what the constructor stores. Buffers come back mapped,
 * host-coherent and zeroed, so callers use them through plain pointers, while images prefer
 * device-local memory and come with a view. submit blocks until its fence signals, so results can
 * be read once it returns true. A failed wait sets stuck_, and from then on submit refuses all
 * work.
 */
#include "vkhost/resources.h"

#include <algorithm>
#include <cstring>

namespace zushaders::vkhost {

namespace {

// Long enough for any shader that ends, on a software device.
constexpr uint64_t kDefaultTimeoutNs = 120ull * 1000 * 1000 * 1000;

}  // namespace

// Reads the memory types once for allocate to search. What can fail is left to init, which can
// report an error.
Resources::Resources(VkPhysicalDevice physical, VkDevice device, VkQueue queue,
                     uint32_t queueFamily)
    : physical_(physical),
      device_(device),
      queue_(queue),
      queueFamily_(queueFamily),
      timeoutNs_(kDefaultTimeoutNs) {
    vkGetPhysicalDeviceMemoryProperties(physical_, &memory_);
}

bool Resources::init(std::string* error) {
    VkCommandPoolCreateInfo info = {VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Each command buffer is recorded once and then freed, so the pool is marked for short-lived
    // buffers and needs no permission to reset them singly.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    info.queueFamilyIndex = queueFamily_;
    return ZU_VK(vkCreateCommandPool(device_, &info, nullptr, commandPool_.put(device_)), error);
}

// Takes the first memory type that the resource allows and that has all the wanted properties. Bit
// i of memoryTypeBits stands for type i: with 0b1010 only types 1 and 3 are considered. UINT32_MAX
// means none was found.
bool Resources::allocate(const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted,
                         MemoryHandle& memory, std::string* error) {
    uint32_t chosen = UINT32_MAX;
    for (uint32_t i = 0; i < memory_.memoryTypeCount; ++i) {
        if ((requirements.memoryTypeBits & (1u << i)) == 0)
            continue;
        // Compared with wanted, not with zero: a type that is host-visible but not coherent must
        // not pass when both are asked for.
        if ((memory_.memoryTypes[i].propertyFlags & wanted) == wanted) {
            chosen = i;
            break;
        }
    }
    if (chosen == UINT32_MAX) {
        // Device-local is only a preference; host visibility is not.
        if ((wanted & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
            // Falls back to the first type the resource allows, whatever its properties. Buffers
            // that will be mapped never get here, because vkMapMemory requires host-visible
            // memory.
            for (uint32_t i = 0; i < memory_.memoryTypeCount && chosen == UINT32_MAX; ++i) {
                if ((requirements.memoryTypeBits & (1u << i)) != 0)
                    chosen = i;
            }
        }
        if (chosen == UINT32_MAX) {
            if (error != nullptr)
                *error = "no Vulkan memory type fits the resource";
            return false;
        }
    }
    VkMemoryAllocateInfo info = {VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = chosen;
    return ZU_VK(vkAllocateMemory(device_, &info, nullptr, memory.put(device_)), error);
}

// On success out stays mapped, and its size is the one actually created, which can exceed the size
// asked for.
bool Resources::makeBuffer(VkDeviceSize size, VkBufferUsageFlags usage, MappedBuffer& out,
                           std::string* error) {
    VkBufferCreateInfo info = {VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan forbids a buffer of size 0, so an empty request still gives a valid one: 0 and 10
    // both become 16, while 100 stays 100.
    info.size = std::max<VkDeviceSize>(size, 16);
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!ZU_VK(vkCreateBuffer(device_, &info, nullptr, out.buffer.put(device_)), error))
        return false;
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, out.buffer.get(), &requirements);
    if (!allocate(requirements,
                  VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                  out.memory, error))
        return false;
    if (!ZU_VK(vkBindBufferMemory(device_, out.buffer.get(), out.memory.get(), 0), error))
        return false;
    if (!ZU_VK(vkMapMemory(device_, out.memory.get(), 0, VK_WHOLE_SIZE, 0, &out.mapped), error))
        return false;
    out.size = info.size;
    // New device memory has undefined contents. Clearing makes bytes that nobody writes read as
    // zero.
    std::memset(out.mapped, 0, static_cast<size_t>(out.size));
    return true;
}

bool Resources::makeFilledBuffer(const void* bytes, size_t size, VkBufferUsageFlags usage,
                                 MappedBuffer& out, std::string* error) {
    if (!makeBuffer(size, usage, out, error))
        return false;
    // bytes may be null when size is 0, and memcpy must not be given a null pointer even then.
    // With 10 bytes of data the remaining 6 of the 16 stay zero.
    if (size > 0)
        std::memcpy(out.mapped, bytes, size);
    return true;
}

// The view has the image's own format and spans all its mip levels and layers. No layout
// transition is recorded: the image is still in info.initialLayout on return.
bool Resources::makeImage(const VkImageCreateInfo& info, VkImageViewType viewType,
                          VkImageAspectFlags aspect, Image& out, std::string* error) {
    if (!ZU_VK(vkCreateImage(device_, &info, nullptr, out.image.put(device_)), error))
        return false;
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, out.image.get(), &requirements);
    if (!allocate(requirements, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, out.memory, error))
        return false;
    if (!ZU_VK(vkBindImageMemory(device_, out.image.get(), out.memory.get(), 0), error))
        return false;
    VkImageViewCreateInfo view = {VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = out.image.get();
    view.viewType = viewType;
    view.format = info.format;
    view.subresourceRange = {aspect, 0, info.mipLevels, 0, info.arrayLayers};
    return ZU_VK(vkCreateImageView(device_, &view, nullptr, out.view.put(device_)), error);
}

// Calls record once, before returning, so the callback may capture the caller's locals by
// reference. It should only record commands; beginning, ending and submitting happen here.
bool Resources::submit(const std::function<void(VkCommandBuffer)>& record, std::string* error) {
    if (stuck_) {
        if (error != nullptr)
            *error = kStuckMessage;
        return false;
    }
    VkCommandBufferAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool_.get();
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    if (!ZU_VK(vkAllocateCommandBuffers(device_, &allocateInfo, &commands), error))
        return false;
    // The command buffer goes back to the pool on every way out.
    struct Release {
        VkDevice device;
        VkCommandPool pool;
        VkCommandBuffer commands;
        // A reference, so the destructor sees stuck_ as it is on the way out. A copy would still
        // say false after a timeout, and a command buffer that may be executing would be freed.
        const bool& keep;
        ~Release() {
            if (!keep)
                vkFreeCommandBuffers(device, pool, 1, &commands);
        }
    } release{device_, commandPool_.get(), commands, stuck_};

    VkCommandBufferBeginInfo begin = {VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!ZU_VK(vkBeginCommandBuffer(commands, &begin), error))
        return false;
    record(commands);
    if (!ZU_VK(vkEndCommandBuffer(commands), error))
        return false;

    FenceHandle fence;
    VkFenceCreateInfo fenceInfo = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (!ZU_VK(vkCreateFence(device_, &fenceInfo, nullptr, fence.put(device_)), error))
        return false;
    VkSubmitInfo submitInfo = {VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submitInfo.commandBufferCount = 1;
    submitInfo.pCommandBuffers = &commands;
    if (!ZU_VK(vkQueueSubmit(queue_, 1, &submitInfo, fence.get()), error))
        return false;
    const VkFence fences[] = {fence.get()};
    // Any failed wait counts as stuck, not just a timeout. What the commands use belongs to the
    // caller, who must not destroy it after this either.
    if (!ZU_VK(vkWaitForFences(device_, 1, fences, VK_TRUE, timeoutNs_), error)) {
        // The work may still be running and nothing can stop it: waiting for it could take
        // forever, and destroying what it uses is not allowed. Give it all up.
        stuck_ = true;
        // Drops ownership without destroying the fence, since the queue may still be about to
        // signal it.
        fence.release();
        return false;
    }
    return true;
}

// Moves the whole image, all mip levels and layers, from one layout to the other. They must all be
// in the from layout, unless it is undefined, in which case the contents may be lost.
void imageBarrier(VkCommandBuffer commands, VkImage image, VkImageAspectFlags aspect,
                  VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                  VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage) {
    VkImageMemoryBarrier barrier = {VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    barrier.oldLayout = from;
    barrier.newLayout = to;
    // Ignored on both sides means no change of queue family ownership.
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {aspect, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

}  // namespace zushaders::vkhost
