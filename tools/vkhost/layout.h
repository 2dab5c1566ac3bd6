// The descriptor sets of the binding model as zushaders/abi.h names them (set = space,
// binding = register), as the Vulkan host lays them out. A plain description, so that it can be
// checked against the shaders' declarations without a device.
#pragma once

#include <vulkan/vulkan.h>

#include <zushaders/abi.h>

#include <cstdint>
#include <vector>

namespace zushaders::vkhost {

inline constexpr uint32_t kSetCount = kSpaceCount;
// Set kConstantBufferSpace: the built-in vertex shader's input, a host-only binding beside the
// constant buffers.
inline constexpr uint32_t kReplayBinding = 8;
// The texture arrays among kResourceArraySpaces.
inline constexpr uint32_t kTextureArrayCount = 4;

static_assert([] {
    for (uint32_t reg : kConstantBufferRegisters) {
        if (reg == kReplayBinding)
            return false;
    }
    return true;
}());

struct LayoutBinding {
    uint32_t set = 0;
    uint32_t binding = 0;
    VkDescriptorType type = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    uint32_t count = 1;
    VkShaderStageFlags stages = 0;
    // An unbounded array, partially bound: only the descriptors a shader reads need to be valid.
    bool unboundedArray = false;
    ResourceArrayKind array = ResourceArrayKind::Texture2D;  // what an array holds
};

// Every binding of every set, the constant buffers (in register order) and the replay input
// first, then the arrays in space order.
std::vector<LayoutBinding> bindingLayout();

// How many descriptors of a type all sets hold together.
uint32_t descriptorCount(VkDescriptorType type);

// Whether an array of this kind holds textures, and which of the host's texture arrays (0 to
// kTextureArrayCount - 1, in space order) it is.
inline constexpr bool isTextureArray(ResourceArrayKind kind) {
    return kind != ResourceArrayKind::Sampler && kind != ResourceArrayKind::ByteBuffer;
}
inline constexpr uint32_t textureArrayIndex(ResourceArrayKind kind) {
    uint32_t index = 0;
    for (const ResourceArraySpace& array : kResourceArraySpaces) {
        if (array.kind == kind)
            return index;
        index += isTextureArray(array.kind) ? 1 : 0;
    }
    return index;
}

static_assert(textureArrayIndex(ResourceArrayKind::Sampler) <= kTextureArrayCount);

}  // namespace zushaders::vkhost
