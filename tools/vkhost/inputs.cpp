// Binding one draw's inputs: the constant buffers, textures and their uploads, samplers,
// vertex buffers, and the descriptor sets that point at them, with the dummies that stand in
// for every descriptor a draw leaves unset.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vkhost/host_impl.h"

namespace zushaders::vkhost {

namespace {

using execution::AddressMode;
using execution::BorderColor;
using execution::Filter;

// The draw's texture lists behind the host's texture arrays, by textureArrayIndex.
struct TextureArray {
    // Each row ties the array kind that shader layouts use to the image kind a texture must carry,
    // the list's name for error messages and the list itself.
    ResourceArrayKind array;
    TextureKind kind;
    const char* name;
    // A pointer to member, so one row works for whichever DrawInputs is passed in: texturesOf
    // applies it to the inputs at hand.
    std::vector<TextureImage> DrawInputs::*images;
};

// A row's position is the index shared by dummyTextures, BoundInputs::textures and the image infos
// in writeSets, so the rows cannot be reordered freely.
constexpr TextureArray kTextureArrays[kTextureArrayCount] = {
    {ResourceArrayKind::Texture2D, TextureKind::Texture2D, "textures2D", &DrawInputs::textures2D},
    {ResourceArrayKind::Texture3D, TextureKind::Texture3D, "textures3D", &DrawInputs::textures3D},
    {ResourceArrayKind::TextureCube, TextureKind::TextureCube, "texturesCube",
     &DrawInputs::texturesCube},
    {ResourceArrayKind::Texture2DArray, TextureKind::Texture2DArray, "textures2DArray",
     &DrawInputs::textures2DArray},
};

// Stops the build when a row sits at a position other than its textureArrayIndex. With the first
// two rows swapped, 2D images would be stored at index 1 while writeSets looked for them at index
// 0.
static_assert([] {
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        if (textureArrayIndex(kTextureArrays[a].array) != a)
            return false;
    }
    return true;
}());

// The bytes of the constant buffer at a register of kConstantBufferSpace, laid out exactly as
// the structs are.
struct ConstantBytes {
    // Borrowed from the DrawInputs, so it is valid only as long as the inputs are.
    const void* bytes = nullptr;
    size_t size = 0;
};

ConstantBytes constantBytes(const DrawInputs& inputs, uint32_t reg) {
    switch (reg) {
        case kVertexConstantsRegister:
            return {inputs.vertexConstants, sizeof(inputs.vertexConstants)};
        case kPixelConstantsRegister:
            return {inputs.pixelConstants, sizeof(inputs.pixelConstants)};
        case kDrawConstantsRegister:
            return {&inputs.draw, sizeof(inputs.draw)};
        case kScaleConstantsRegister:
            return {&inputs.scale, sizeof(inputs.scale)};
        // A register without a case of its own lands here, so a new constant buffer needs a case
        // above or it would be filled with the ambient occlusion bytes.
        default:
            return {&inputs.ambientOcclusion, sizeof(inputs.ambientOcclusion)};
    }
}

// Returns a reference into the inputs, not a copy; the array index must be below
// kTextureArrayCount.
const std::vector<TextureImage>& texturesOf(const DrawInputs& inputs, uint32_t array) {
    return inputs.*kTextureArrays[array].images;
}

const char* textureArrayName(uint32_t array) {
    return kTextureArrays[array].name;
}

// Counts the halvings, rounded down, until the largest side reaches 1: 5x3 gives sizes 5, 2, 1 and
// so 3 levels, and 256x256 gives 9. A size of zero would still count as one level, which is why
// textureProblem rejects zeros first.
uint32_t fullMipCount(uint32_t width, uint32_t height, uint32_t depth) {
    uint32_t size = std::max({width, height, depth});
    uint32_t levels = 1;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Empty when the image can be made as the given kind; otherwise what is wrong with it.
std::string textureProblem(const TextureImage& t, TextureKind kind,
                           const VkPhysicalDeviceLimits& limits) {
    // The kind comes first because the limits and the mip rule below are chosen by the array's
    // kind, while makeTexture goes by the texture's own; past this point the two agree.
    if (t.kind != kind)
        return "has the wrong kind for its array";
    if (t.width == 0 || t.height == 0 || t.depth == 0 || t.mipLevels == 0)
        return "has a zero size or no mip level";
    // Beyond the device's limits an image cannot even be asked for.
    const uint32_t largest = kind == TextureKind::Texture3D     ? limits.maxImageDimension3D
                             : kind == TextureKind::TextureCube ? limits.maxImageDimensionCube
                                                                : limits.maxImageDimension2D;
    // For a 2D array, depth is the number of layers and has a limit of its own. A plain 2D texture
    // or a cube must have depth 1; a cube's six faces are not counted here.
    const uint32_t depthLimit = kind == TextureKind::Texture3D        ? limits.maxImageDimension3D
                                : kind == TextureKind::Texture2DArray ? limits.maxImageArrayLayers
                                                                      : 1;
    if (t.width > largest || t.height > largest || t.depth > depthLimit)
        return "is larger than the device allows";
    if (kind == TextureKind::TextureCube && t.width != t.height)
        return "is a cube with faces that are not square";
    // Layers do not shrink from level to level, so only a 3D texture's depth counts. A 4x4 array
    // of 64 layers can have 3 levels (4, 2, 1), not the 7 that 64 would allow.
    const uint32_t depth = kind == TextureKind::Texture3D ? t.depth : 1;
    if (t.mipLevels > fullMipCount(t.width, t.height, depth))
        return "has more mip levels than its size allows";
    // bindTextures sizes the staging buffer and steps through it by floatCount, while makeTexture
    // copies texels.size() floats. If the two differed, the copy could run into the next texture
    // or past the buffer, or leave part of a level unfilled.
    if (t.texels.size() != t.floatCount())
        return "holds " + std::to_string(t.texels.size()) + " floats where its size needs " +
               std::to_string(t.floatCount());
    return {};
}

VkFilter filterOf(Filter f) {
    return f == Filter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

// The switch has no default label, so a compiler can warn about a mode added later without a case;
// the return after it serves values outside the enumeration. In Vulkan, mirror clamp to edge also
// depends on the device having that feature enabled.
VkSamplerAddressMode addressOf(AddressMode mode) {
    switch (mode) {
        case AddressMode::Repeat:
            return VK_SAMPLER_ADDRESS_MODE_REPEAT;
        case AddressMode::MirroredRepeat:
            return VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT;
        case AddressMode::ClampToEdge:
            return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        case AddressMode::ClampToBorder:
            return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
        case AddressMode::MirrorClampToEdge:
            return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    }
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

// The float variants are used because the textures are all made in kColorFormat, a float format;
// the integer border colours belong to integer formats.
VkBorderColor borderOf(BorderColor border) {
    switch (border) {
        case BorderColor::TransparentBlack:
            return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
        case BorderColor::OpaqueBlack:
            return VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
        case BorderColor::OpaqueWhite:
            return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
    }
    return VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
}

}  // namespace

// Every descriptor that a draw leaves unset points at one of these: a texel of zeros, a
// default sampler, sixteen zero bytes. A shader that reads an index the draw did not fill
// reads zeros instead of undefined memory.
bool Host::Impl::createDummies(std::string* error) {
    std::vector<BoundInputs::Upload> uploads(kTextureArrayCount);
    // One staging buffer per dummy, starting with size 0 so that makeTexture creates it. They are
    // declared at function level because the copies recorded at the end read from them.
    std::vector<MappedBuffer> staging(kTextureArrayCount);
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        TextureImage t;
        t.kind = kTextureArrays[a].kind;
        // makeTexture does not check the texel count, so the list has to match floatCount here, as
        // textureProblem ensures for a draw's textures.
        t.texels.assign(t.floatCount(), 0.0f);
        if (!makeTexture(t, dummyTextures[a], &staging[a], 0, uploads[a], error))
            return false;
    }
    if (!makeSampler(SamplerDesc{}, dummySampler, error) ||
        !resources->makeBuffer(16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, dummyBuffer, error))
        return false;
    // recordUploads takes a BoundInputs but a dummy needs nothing else from it, so this one
    // carries only the uploads; the images themselves belong to the host.
    BoundInputs bound;
    bound.uploads = std::move(uploads);
    return resources->submit([&](VkCommandBuffer commands) { recordUploads(commands, bound); },
                             error);
}

// Creates the image and its view, writes the texels to staging memory and describes the copy in
// upload; no GPU command is recorded until recordUploads gets that description. The size and texel
// count are taken as given, so a draw's textures must have passed textureProblem.
bool Host::Impl::makeTexture(const TextureImage& t, Image& image, MappedBuffer* staging,
                             VkDeviceSize stagingOffset, BoundInputs::Upload& upload,
                             std::string* error) {
    VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Cubes and 2D arrays are 2D images with several layers; the view type chosen below is what
    // makes them a cube or an array to the shader.
    info.imageType = t.kind == TextureKind::Texture3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = kColorFormat;
    // Depth goes into the extent for a 3D image only. For the other kinds the slices are array
    // layers, and Vulkan requires an extent depth of 1.
    info.extent = {t.width, t.height, t.kind == TextureKind::Texture3D ? t.depth : 1};
    info.mipLevels = t.mipLevels;
    info.arrayLayers = t.kind == TextureKind::Texture3D ? 1 : t.layers();
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Vulkan does not allow a cube view of an image created without this flag.
    if (t.kind == TextureKind::TextureCube)
        info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    const VkImageViewType viewType = t.kind == TextureKind::Texture2D   ? VK_IMAGE_VIEW_TYPE_2D
                                     : t.kind == TextureKind::Texture3D ? VK_IMAGE_VIEW_TYPE_3D
                                     : t.kind == TextureKind::TextureCube
                                         ? VK_IMAGE_VIEW_TYPE_CUBE
                                         : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    if (!resources->makeImage(info, viewType, VK_IMAGE_ASPECT_COLOR_BIT, image, error))
        return false;

    // A dummy brings its own staging buffer; a draw's textures share one.
    if (staging->size == 0 &&
        !resources->makeBuffer(t.floatCount() * sizeof(float), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               *staging, error))
        return false;
    // stagingOffset is in bytes. A caller that shares the buffer must have sized it for all its
    // textures, since a buffer whose size is not 0 is used as it is and never enlarged.
    std::memcpy(static_cast<char*>(staging->mapped) + stagingOffset, t.texels.data(),
                t.texels.size() * sizeof(float));
    // Upload holds plain handles and owns nothing, so the staging buffer and the image must both
    // live until the recorded copy has finished on the GPU.
    upload.source = staging->buffer.get();
    upload.image = image.image.get();
    upload.regions.clear();
    for (uint32_t level = 0; level < t.mipLevels; ++level) {
        // The zeros left in bufferRowLength and bufferImageHeight tell Vulkan that rows and slices
        // are tightly packed, and a zero imageOffset starts each copy at the level's corner.
        VkBufferImageCopy region = {};
        // levelOffset counts floats, hence the conversion to bytes before it is added to the
        // texture's own start.
        region.bufferOffset = stagingOffset + t.levelOffset(level) * sizeof(float);
        // One region covers all layers of a level, so the texels must hold a level's layers or
        // faces one after another before the next level begins.
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, info.arrayLayers};
        region.imageExtent = {t.levelWidth(level), t.levelHeight(level),
                              t.kind == TextureKind::Texture3D ? t.levelDepth(level) : 1};
        upload.regions.push_back(region);
    }
    return true;
}

bool Host::Impl::makeSampler(const SamplerDesc& desc, SamplerHandle& sampler, std::string* error) {
    const float biasLimit = choice.limits.maxSamplerLodBias;
    // Written as a negated comparison so that a NaN bias, for which every ordered comparison is
    // false, is refused too. A bias exactly at the limit passes, with either sign.
    if (!(std::fabs(desc.mipLodBias) <= biasLimit)) {
        char text[96];
        std::snprintf(text, sizeof(text), "LOD bias %g is beyond the device's limit %g",
                      desc.mipLodBias, biasLimit);
        return fail(error, text);
    }
    // The same form refuses a NaN in either bound. Equal bounds pass and pin the sampler to one
    // level.
    if (!(desc.minLod <= desc.maxLod))
        return fail(error, "minimum LOD above the maximum");
    // Fields not set below stay zero, which leaves anisotropy and depth comparison off and texture
    // coordinates normalized.
    VkSamplerCreateInfo info = {VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = filterOf(desc.magFilter);
    info.minFilter = filterOf(desc.minFilter);
    info.mipmapMode = desc.mipFilter == Filter::Linear ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                                                       : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = addressOf(desc.addressU);
    info.addressModeV = addressOf(desc.addressV);
    info.addressModeW = addressOf(desc.addressW);
    info.mipLodBias = desc.mipLodBias;
    info.minLod = desc.minLod;
    info.maxLod = desc.maxLod;
    info.borderColor = borderOf(desc.border);
    return ZU_VK(vkCreateSampler(dev(), &info, nullptr, sampler.put(dev())), error);
}

// Covers what can be judged without creating a Vulkan object. bind does not repeat these checks,
// and the textures themselves are examined later, in bindTextures.
bool Host::Impl::checkInputs(const DrawInputs& inputs, std::string* error) const {
    // A device still busy with work that never finished may block any call made on it.
    if (resources->stuck())
        return fail(error, kStuckMessage);
    // Both ends are inclusive: 1x1 and 4096x4096 pass, 0 and 4097 do not. The message spells out
    // the value of kMaxRenderSize, so the two must change together.
    if (inputs.width == 0 || inputs.height == 0 || inputs.width > kMaxRenderSize ||
        inputs.height > kMaxRenderSize)
        return fail(error, "render size " + std::to_string(inputs.width) + "x" +
                               std::to_string(inputs.height) + " is outside 1-4096");
    // writeSets fills exactly kDescriptorArraySize descriptors per array, so a 257th texture would
    // be dropped without a word; it is refused here instead.
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        if (texturesOf(inputs, a).size() > kDescriptorArraySize)
            return fail(error, std::string(textureArrayName(a)) + " has more than 256 textures");
    }
    if (inputs.samplers.size() > kDescriptorArraySize ||
        inputs.buffers.size() > kDescriptorArraySize)
        return fail(error, "more than 256 samplers or buffers");
    return true;
}

// The constant buffers, each at its register, and the built-in vertex shader's input.
bool Host::Impl::bindConstants(const DrawInputs& inputs, const std::vector<VertexExports>* replay,
                               BoundInputs& bound, std::string* error) {
    // b is a position in kConstantBufferRegisters, not a register number. uniforms keeps that
    // order, and writeSets relies on it.
    for (uint32_t b = 0; b < kConstantBufferCount; ++b) {
        const ConstantBytes constants = constantBytes(inputs, kConstantBufferRegisters[b]);
        if (!resources->makeFilledBuffer(constants.bytes, constants.size,
                                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, bound.uniforms[b],
                                         error))
            return false;
    }

    std::vector<Float4> replayValues;
    // Without replay vertices the list stays empty, but the call below still runs, because
    // writeSets points the replay binding at bound.replay whichever vertex shader is used.
    if (replay != nullptr) {
        replayValues.reserve(replay->size() * kReplayVec4PerVertex);
        for (const VertexExports& v : *replay) {
            // Each vertex takes kReplayVec4PerVertex values, position first, so slot s of vertex v
            // is at 21 * v + 1 + s: slot 3 of vertex 2 is value 46. The built-in vertex shader has
            // to read this same layout.
            replayValues.push_back(v.position);
            replayValues.insert(replayValues.end(), std::begin(v.interpolators),
                                std::end(v.interpolators));
        }
    }
    if (!resources->makeFilledBuffer(replayValues.data(), replayValues.size() * sizeof(Float4),
                                     VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bound.replay, error))
        return false;
    return true;
}

bool Host::Impl::bindTextures(const DrawInputs& inputs, BoundInputs& bound, std::string* error) {
    // Textures: one staging buffer for all texels, one copy region per mip level.
    size_t stagingFloats = 0;
    // The first pass checks all textures and adds up their sizes before an image is made, so a bad
    // texture fails early and the staging buffer is allocated once at its full size.
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        for (size_t i = 0; i < list.size(); ++i) {
            if (std::string problem =
                    textureProblem(list[i], kTextureArrays[a].kind, choice.limits);
                !problem.empty())
                return fail(error, std::string(textureArrayName(a)) + "[" + std::to_string(i) +
                                       "] " + problem);
            stagingFloats += list[i].floatCount();
        }
    }
    // A draw without textures gets no staging buffer, and the loops below then have nothing to do.
    if (stagingFloats > 0 &&
        !resources->makeBuffer(stagingFloats * sizeof(float), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               bound.staging, error))
        return false;
    // The second pass visits the textures in the same order as the first, so the offsets end
    // exactly at the buffer's size. A 1x1 texture of four floats fills bytes 0 to 15 and the next
    // one starts at 16.
    VkDeviceSize offset = 0;
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        // An image keeps its position in the input list, which becomes its descriptor index in the
        // shader.
        bound.textures[a].resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            bound.uploads.emplace_back();
            // Collects the Vulkan message separately so that the texture's name and index can be
            // put in front of it; error itself may be null.
            std::string why;
            if (!makeTexture(list[i], bound.textures[a][i], &bound.staging, offset,
                             bound.uploads.back(), &why))
                return fail(error, std::string(textureArrayName(a)) + "[" + std::to_string(i) +
                                       "]: " + why);
            offset += list[i].floatCount() * sizeof(float);
        }
    }
    return true;
}

bool Host::Impl::bindSamplersAndBuffers(const DrawInputs& inputs, BoundInputs& bound,
                                        std::string* error) {
    // Samplers keep their list positions as descriptor indices, like the textures.
    bound.samplers.resize(inputs.samplers.size());
    for (size_t i = 0; i < inputs.samplers.size(); ++i) {
        std::string why;
        if (!makeSampler(inputs.samplers[i], bound.samplers[i], &why))
            return fail(error, "sampler " + std::to_string(i) + ": " + why);
    }
    // Guest vertex data, padded with zeros to whole dwords (the shader reads dwords).
    bound.buffers.resize(inputs.buffers.size());
    for (size_t i = 0; i < inputs.buffers.size(); ++i) {
        const std::vector<uint8_t>& bytes = inputs.buffers[i];
        // Adding 3 and clearing the two low bits rounds up to a multiple of four: 5 bytes become
        // 8, 8 stay 8 and 0 stays 0.
        if (!resources->makeBuffer((bytes.size() + 3) & ~size_t{3},
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bound.buffers[i], error))
            return false;
        // An empty buffer has nothing to copy but keeps its entry, so the indices of the buffers
        // after it do not shift.
        if (!bytes.empty())
            std::memcpy(bound.buffers[i].mapped, bytes.data(), bytes.size());
    }
    return true;
}

// The draw's descriptor sets, one per space, from a pool of exactly their size.
bool Host::Impl::allocateSets(BoundInputs& bound, std::string* error) {
    // Room for exactly the descriptors of every set, counted by type.
    std::vector<VkDescriptorPoolSize> sizes;
    // Bindings of the same type are added into one pool entry, so two arrays of 256 descriptors of
    // one type become a single entry of 512.
    for (const LayoutBinding& b : bindingLayout()) {
        auto same = [&](const VkDescriptorPoolSize& size) { return size.type == b.type; };
        if (auto found = std::find_if(sizes.begin(), sizes.end(), same); found != sizes.end())
            found->descriptorCount += b.count;
        else
            sizes.push_back({b.type, b.count});
    }
    VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // The pool is made for one draw and without the flag for freeing single sets, so the sets go
    // away when BoundInputs releases the pool.
    poolInfo.maxSets = kSetCount;
    poolInfo.poolSizeCount = static_cast<uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    if (!ZU_VK(vkCreateDescriptorPool(dev(), &poolInfo, nullptr, bound.pool.put(dev())), error))
        return false;
    // Listed by set number, so that bound.sets[n] is the set for space n, as writeSets assumes
    // when it indexes by b.set.
    VkDescriptorSetLayout layouts[kSetCount];
    for (uint32_t set = 0; set < kSetCount; ++set)
        layouts[set] = setLayouts[set].get();
    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = bound.pool.get();
    allocateInfo.descriptorSetCount = kSetCount;
    allocateInfo.pSetLayouts = layouts;
    if (!ZU_VK(vkAllocateDescriptorSets(dev(), &allocateInfo, bound.sets), error))
        return false;
    return true;
}

// Expects inputs that passed checkInputs. On failure, bound may be partly filled, and its handles
// are released with it. The texture copies are only described in bound.uploads and still have to
// be recorded before a draw samples the images.
bool Host::Impl::bind(const DrawInputs& inputs, const std::vector<VertexExports>* replay,
                      BoundInputs& bound, std::string* error) {
    if (!bindConstants(inputs, replay, bound, error) || !bindTextures(inputs, bound, error) ||
        !bindSamplersAndBuffers(inputs, bound, error) || !allocateSets(bound, error))
        return false;
    // Comes last because it takes the handles of everything made above, and the sets it writes to;
    // it has no failure to report.
    writeSets(bound);
    return true;
}

void Host::Impl::writeSets(BoundInputs& bound) {
    VkDescriptorBufferInfo constantInfos[kConstantBufferCount] = {};
    for (uint32_t b = 0; b < kConstantBufferCount; ++b)
        constantInfos[b] = {bound.uniforms[b].buffer.get(), 0, VK_WHOLE_SIZE};
    const VkDescriptorBufferInfo replayInfo = {bound.replay.buffer.get(), 0, VK_WHOLE_SIZE};
    // The descriptor writes keep plain pointers into these arrays, so they are sized once and must
    // stay alive and unmoved until vkUpdateDescriptorSets returns.
    std::vector<VkDescriptorImageInfo> images[kTextureArrayCount];
    std::vector<VkDescriptorImageInfo> samplers(kDescriptorArraySize);
    std::vector<VkDescriptorBufferInfo> buffers(kDescriptorArraySize);
    for (uint32_t a = 0; a < kTextureArrayCount; ++a) {
        images[a].resize(kDescriptorArraySize);
        // Fills the whole array, not just the part the draw uses: with three textures, indices 0
        // to 2 get their views and 3 to 255 the dummy of the same kind.
        for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
            const VkImageView view = i < bound.textures[a].size() ? bound.textures[a][i].view.get()
                                                                  : dummyTextures[a].view.get();
            // No sampler is given because samplers are bound separately. The layout named here is
            // a promise: the images must be in it by the time a shader reads them.
            images[a][i] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        }
    }
    for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
        samplers[i].sampler =
            i < bound.samplers.size() ? bound.samplers[i].get() : dummySampler.get();
        // VK_WHOLE_SIZE makes the range end with the buffer, including the bytes added to round
        // the size up.
        buffers[i] = {
            i < bound.buffers.size() ? bound.buffers[i].buffer.get() : dummyBuffer.buffer.get(), 0,
            VK_WHOLE_SIZE};
    }

    // One write per binding of the layout, in its order.
    const std::vector<LayoutBinding> layout = bindingLayout();
    std::vector<VkWriteDescriptorSet> writes;
    // Advances with each constant buffer binding met below, so bindingLayout must list them in the
    // order of kConstantBufferRegisters; otherwise a shader would read another buffer's constants.
    uint32_t constantBuffer = 0;
    for (const LayoutBinding& b : layout) {
        VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = bound.sets[b.set];
        w.dstBinding = b.binding;
        // For an array this is also how many entries Vulkan reads from the info pointer, so it
        // must not exceed the kDescriptorArraySize entries prepared above.
        w.descriptorCount = b.count;
        w.descriptorType = b.type;
        // A binding that is not an array is either the replay buffer or a constant buffer. They
        // are told apart by binding number alone, without the set, so no constant buffer may use
        // kReplayBinding.
        if (!b.unboundedArray)
            w.pBufferInfo =
                b.binding == kReplayBinding ? &replayInfo : &constantInfos[constantBuffer++];
        else if (b.array == ResourceArrayKind::Sampler)
            w.pImageInfo = samplers.data();
        else if (b.array == ResourceArrayKind::ByteBuffer)
            w.pBufferInfo = buffers.data();
        else
            w.pImageInfo = images[textureArrayIndex(b.array)].data();
        writes.push_back(w);
    }
    // Must happen before the sets are bound in a command buffer, since updating an ordinary set
    // afterwards invalidates those commands.
    vkUpdateDescriptorSets(dev(), static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

}  // namespace zushaders::vkhost
