// The descriptor set layouts and the pipeline layout, built from the spaces and registers
// that zushaders/abi.h names.
#include "vkhost/layout.h"

#include <vector>

#include "vkhost/host_impl.h"

namespace zushaders::vkhost {

namespace {

// Constant buffers and resource arrays are declared for both stages; the replay binding in
// bindingLayout narrows this to the vertex stage.
constexpr VkShaderStageFlags kShaderStages =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Kinds that are neither samplers nor byte buffers count as textures, the same split
// isTextureArray makes in the header. A new kind that holds no texture needs a case in both
// places, or it is laid out as a sampled image.
VkDescriptorType arrayDescriptorType(ResourceArrayKind kind) {
    switch (kind) {
        case ResourceArrayKind::Sampler:
            return VK_DESCRIPTOR_TYPE_SAMPLER;
        case ResourceArrayKind::ByteBuffer:
            return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        default:
            return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    }
}

}  // namespace

std::vector<LayoutBinding> bindingLayout() {
    std::vector<LayoutBinding> bindings;
    for (uint32_t reg : kConstantBufferRegisters)
        bindings.push_back({kConstantBufferSpace, reg, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                            kShaderStages, false});
    // Shares a set with the constant buffers. The static_assert in the header keeps kReplayBinding
    // off their registers, since a binding number may occur just once in a set.
    bindings.push_back({kConstantBufferSpace, kReplayBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                        VK_SHADER_STAGE_VERTEX_BIT, false});
    for (const ResourceArraySpace& array : kResourceArraySpaces)
        bindings.push_back({array.space, kResourceArrayRegister, arrayDescriptorType(array.kind),
                            kDescriptorArraySize, kShaderStages, true, array.kind});
    return bindings;
}

// Sums descriptors, not bindings: an array adds kDescriptorArraySize, a constant buffer 1, and a
// type without a binding gives 0.
uint32_t descriptorCount(VkDescriptorType type) {
    uint32_t count = 0;
    for (const LayoutBinding& b : bindingLayout())
        count += b.type == type ? b.count : 0;
    return count;
}

// Must succeed before createPipeline, which uses pipelineLayout. A set without bindings still gets
// an empty layout, so that the index in setLayouts stays the set number.
bool Host::Impl::createLayouts(std::string* error) {
    const std::vector<LayoutBinding> layout = bindingLayout();
    for (uint32_t set = 0; set < kSetCount; ++set) {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        std::vector<VkDescriptorBindingFlags> flags;
        bool anyPartial = false;
        for (const LayoutBinding& b : layout) {
            if (b.set != set)
                continue;
            // Vulkan pairs pBindingFlags[i] with pBindings[i], so both vectors grow together, with
            // a 0 flag for a plain binding.
            bindings.push_back({b.binding, b.type, b.count, b.stages, nullptr});
            flags.push_back(b.unboundedArray ? VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT : 0);
            anyPartial = anyPartial || b.unboundedArray;
        }
        VkDescriptorSetLayoutBindingFlagsCreateInfo flagInfo = {
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
        flagInfo.bindingCount = static_cast<uint32_t>(flags.size());
        flagInfo.pBindingFlags = flags.data();
        VkDescriptorSetLayoutCreateInfo info = {
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        // Chained only when the set has a partially bound array. flagInfo and both vectors have to
        // live until the create call returns.
        info.pNext = anyPartial ? &flagInfo : nullptr;
        info.bindingCount = static_cast<uint32_t>(bindings.size());
        info.pBindings = bindings.data();
        if (!ZU_VK(vkCreateDescriptorSetLayout(dev(), &info, nullptr, setLayouts[set].put(dev())),
                   error))
            return false;
    }

    // The create info wants a plain array of raw handles; the position in it is the set number
    // shaders refer to.
    VkDescriptorSetLayout layouts[kSetCount];
    for (uint32_t set = 0; set < kSetCount; ++set)
        layouts[set] = setLayouts[set].get();
    // The built-in pixel shader that records inputs takes its pass number as a push constant.
    VkPushConstantRange push = {VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4};
    VkPipelineLayoutCreateInfo layoutInfo = {VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = kSetCount;
    layoutInfo.pSetLayouts = layouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &push;
    return ZU_VK(vkCreatePipelineLayout(dev(), &layoutInfo, nullptr, pipelineLayout.put(dev())),
                 error);
}

}  // namespace zushaders::vkhost
