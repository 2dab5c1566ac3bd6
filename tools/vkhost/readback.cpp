// The render targets of a draw and the copies of everything a draw produced into host memory:
// colour and depth targets, the pixel inputs the built-in pixel shader recorded, and the
// vertices that transform feedback captured.
#include <cstring>
#include <string>
#include <vector>

#include "vkhost/host_impl.h"
#include "vkhost/spirv_xfb.h"

namespace zushaders::vkhost {

// Creates the images, the framebuffer and one readback buffer with room for the given number of
// passes. Needs renderPass to exist. A failure returns at once and leaves targets partly filled,
// so they are usable only after true.
bool Host::Impl::makeTargets(uint32_t width, uint32_t height, uint32_t passes, Targets& targets,
                             std::string* error) {
    targets.width = width;
    targets.height = height;
    VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // In the render pass's attachment order: colours first, depth last. The framebuffer matches
    // views to attachments by position alone.
    VkImageView views[kColorTargets + 1];
    for (uint32_t i = 0; i <= kColorTargets; ++i) {
        const bool isDepth = i == kColorTargets;
        info.format = isDepth ? kDepthFormat : kColorFormat;
        // The transfer source bit is what allows recordReadback to copy out of the image.
        info.usage = (isDepth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT
                              : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) |
                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        Image& image = isDepth ? targets.depth : targets.color[i];
        if (!resources->makeImage(info, VK_IMAGE_VIEW_TYPE_2D,
                                  isDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT,
                                  image, error))
            return false;
        views[i] = image.view.get();
    }
    VkFramebufferCreateInfo fbInfo = {VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fbInfo.renderPass = renderPass.get();
    fbInfo.attachmentCount = kColorTargets + 1;
    fbInfo.pAttachments = views;
    fbInfo.width = width;
    fbInfo.height = height;
    fbInfo.layers = 1;
    if (!ZU_VK(vkCreateFramebuffer(dev(), &fbInfo, nullptr, targets.framebuffer.put(dev())), error))
        return false;
    // Every pass's four colour targets, then the depth of the last pass.
    const VkDeviceSize bytes =
        passes * kColorTargets * targets.colorBytes() + targets.pixelCount() * 4;
    // Example with four targets and 16 bytes a pixel: a 4 by 2 image has 8 pixels, so colorBytes
    // is 128. Six passes take 6 * 4 * 128 = 3072 bytes and the single depth plane 8 * 4 = 32,
    // together 3104.
    return resources->makeBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, targets.readback, error);
}

// Record this after the render pass has ended, when the images are in the transfer source layout.
// offset is the byte where this pass's colours start. Ask for depth only with the last pass: it
// lands right behind that pass's colours, which for an earlier pass is where the next one's first
// target goes.
void Host::Impl::recordReadback(VkCommandBuffer commands, const Targets& targets,
                                VkDeviceSize offset, bool withDepth) const {
    // Row length and image height stay 0, which means tightly packed rows. The readers below rely
    // on that when they index by pixel number alone.
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {targets.width, targets.height, 1};
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        region.bufferOffset = offset + i * targets.colorBytes();
        vkCmdCopyImageToBuffer(commands, targets.color[i].image.get(),
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readback.buffer.get(),
                               1, &region);
    }
    if (withDepth) {
        region.bufferOffset = offset + kColorTargets * targets.colorBytes();
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        vkCmdCopyImageToBuffer(commands, targets.depth.image.get(),
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readback.buffer.get(),
                               1, &region);
    }
    // Waiting for the fence does not by itself make device writes visible to the host; this
    // barrier does, so it has to follow the copies.
    VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &toHost, 0, nullptr, 0, nullptr);
}

// Call once the submission has completed. The depth is read from just behind the chosen pass's
// colours, so pass must be the last one, recorded with depth. With 8 pixels and four targets, pass
// 1 starts at float 1 * 4 * 8 * 4 = 128.
void Host::Impl::readOutputs(const Targets& targets, uint32_t pass, DrawOutputs& outputs) const {
    outputs.width = targets.width;
    outputs.height = targets.height;
    const size_t pixels = targets.pixelCount();
    const float* floats =
        static_cast<const float*>(targets.readback.mapped) + pass * kColorTargets * pixels * 4;
    for (uint32_t i = 0; i < kColorTargets; ++i)
        outputs.colorTargets[i].assign(floats + i * pixels * 4, floats + (i + 1) * pixels * 4);
    // Depth has one float per pixel, against four for a colour target.
    const float* depth = floats + kColorTargets * pixels * 4;
    outputs.depth.assign(depth, depth + pixels);
}

// Undoes the packing of the recording passes: four interpolator slots per pass, one per target,
// and then pass 5 with the position in target 0 and the flags in target 1. The buffer must hold
// six passes, and the slots must fit in passes 0 to 4.
void Host::Impl::readPixelInputs(const Targets& targets, PixelInputs& pixels) const {
    const size_t count = targets.pixelCount();
    const auto* floats = static_cast<const float*>(targets.readback.mapped);
    // The index runs over passes, then targets, then pixels. With 8 pixels and four targets, pass
    // 1, target 2, pixel 3 is texel (1 * 4 + 2) * 8 + 3 = 51, at float 204.
    const auto texel = [&](uint32_t pass, uint32_t target, size_t pixel) {
        const float* f = floats + ((pass * kColorTargets + target) * count + pixel) * 4;
        return Float4{f[0], f[1], f[2], f[3]};
    };
    pixels.width = targets.width;
    pixels.height = targets.height;
    pixels.interpolators.assign(count * kSlots, Float4{});
    pixels.position.assign(count, Float4{});
    pixels.frontFacing.assign(count, 0);
    pixels.covered.assign(count, 0);
    // Slot 6, for example, comes from pass 1, target 2. The result is grouped by pixel, with all
    // slots of one pixel side by side.
    for (size_t p = 0; p < count; ++p) {
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            pixels.interpolators[p * kSlots + slot] = texel(slot / 4, slot % 4, p);
        pixels.position[p] = texel(5, 0, p);
        // The first component is the facing and the second the coverage. A pixel that no fragment
        // reached still holds the clear colour, so coverage is right only if that colour's second
        // component is 0.
        const Float4 flags = texel(5, 1, p);
        pixels.frontFacing[p] = flags[0] != 0.0f ? 1 : 0;
        pixels.covered[p] = flags[1] != 0.0f ? 1 : 0;
    }
}

// captured must hold at least vertexCount * kXfbStride bytes; the size is not checked here. Record
// v belongs to vertex index v because the capture pipeline draws points.
void readVertexExports(const MappedBuffer& captured, uint32_t vertexCount,
                       std::vector<VertexExports>& exports) {
    exports.assign(vertexCount, VertexExports{});
    const auto* base = static_cast<const uint8_t*>(captured.mapped);
    for (uint32_t v = 0; v < vertexCount; ++v) {
        // Widened to size_t first, so that the product cannot wrap at 32 bits.
        const uint8_t* vertex = base + size_t{v} * kXfbStride;
        VertexExports& e = exports[v];
        std::memcpy(e.position.data(), vertex + kXfbPositionOffset, 16);
        // The compiler negates y on the way out of every translated vertex shader; flipping the
        // sign bit back is exact for every value.
        uint32_t y;
        std::memcpy(&y, &e.position[1], 4);
        // For example 1.0, 0x3F800000, becomes 0xBF800000, which is -1.0. Working on the bits also
        // keeps a NaN's payload.
        y ^= 0x80000000u;
        std::memcpy(&e.position[1], &y, 4);
        // Slots lie 16 bytes apart, four floats each: slot 3 starts 48 bytes after kXfbSlotOffset.
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            std::memcpy(e.interpolators[slot].data(), vertex + kXfbSlotOffset + 16 * slot, 16);
        std::memcpy(e.clipDistances, vertex + kXfbClipOffset, sizeof(e.clipDistances));
        std::memcpy(&e.pointSize, vertex + kXfbPointSizeOffset, 4);
    }
}

}  // namespace zushaders::vkhost
