/*
 * Runs shaders on a Vulkan device into offscreen images and brings the results back as plain
 * floats. Host::create builds one Impl, which holds the device, the layouts, the render pass and
 * the cached pipelines that the draws share. A draw checks its inputs, gets its pipelines, fills a
 * BoundInputs and a Targets of its own, records all passes and copies into one submission, and
 * then decodes the mapped readback buffer. If a submission leaves the device stuck, the objects of
 * that draw are kept alive and further draws are refused.
 */
#include "vkhost/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "draw/full_screen.h"
#include "vkhost/device.h"
#include "vkhost/resources.h"
#include "vkhost/spirv_xfb.h"

#include "vkhost_inputs_frag.h"
#include "vkhost_replay_vert.h"

namespace zushaders::vkhost {

namespace {

using execution::AddressMode;
using execution::BorderColor;
using execution::Filter;
using execution::Float4;
using execution::SamplerDesc;
using execution::TextureImage;
using execution::TextureKind;
using execution::Topology;

// Set 0 holds the constant buffers, sets 1-4 the texture arrays, set 5 the samplers and set 6 the
// vertex data buffers. createLayouts and writeSets both build on this numbering.
constexpr uint32_t kSetCount = 7;
// One pass can record four interpolator slots, one per target. The 0xF write mask in
// createPipeline and the slot / 4 split in readPixelInputs spell out the same number, so they must
// change with it.
constexpr uint32_t kColorTargets = 4;
constexpr uint32_t kReplayBinding = 8;  // set 0: the built-in vertex shader's input, host only
// One position and twenty interpolators, in the order in which bind appends them.
constexpr uint32_t kReplayVec4PerVertex = 21;
constexpr uint32_t kSlots = 20;
constexpr uint32_t kInputPasses = 6;  // five of four slots each, then position and facing
constexpr uint32_t kMaxRenderSize = 4096;
constexpr size_t kMaxCachedPipelines = 64;
constexpr VkFormat kColorFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;
// The order is shared: index a means the same array here, in texturesOf, in textureArrayName and
// in dummyTextures, and writeSets puts it in set 1 + a. Index 2, for example, is the cube array in
// set 3.
constexpr TextureKind kTextureKinds[] = {TextureKind::Texture2D, TextureKind::Texture3D,
                                         TextureKind::TextureCube, TextureKind::Texture2DArray};

// The result is false in every case, so a caller can return it directly. A null error drops the
// message and changes nothing else.
bool fail(std::string* error, std::string message) {
    if (error != nullptr)
        *error = std::move(message);
    return false;
}

// The texture arrays in space order (spaces 1-4), by their index 0-3.
const char* textureArrayName(uint32_t space) {
    // The index is not range-checked, so it must stay within 0-3, as it does in the loops that
    // call this.
    static const char* const names[] = {"textures2D", "textures3D", "texturesCube",
                                        "textures2DArray"};
    return names[space];
}

// Index 3 falls to the default case. The result refers into inputs, which must therefore outlive
// it.
const std::vector<TextureImage>& texturesOf(const DrawInputs& inputs, uint32_t array) {
    switch (array) {
        case 0:
            return inputs.textures2D;
        case 1:
            return inputs.textures3D;
        case 2:
            return inputs.texturesCube;
        default:
            return inputs.textures2DArray;
    }
}

// Halves the largest side until it reaches 1, rounding down as Vulkan does for mip sizes. For
// 5x3x1 the sides are 5, 2, 1, which gives 3 levels. A size of 0 would also give 1, so zero sizes
// have to be rejected before.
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
    // The kind goes first because the later checks choose their limits by it, and a mismatch would
    // also give the image a view type that its descriptor set does not expect.
    if (t.kind != kind)
        return "has the wrong kind for its array";
    if (t.width == 0 || t.height == 0 || t.depth == 0 || t.mipLevels == 0)
        return "has a zero size or no mip level";
    // Beyond the device's limits an image cannot even be asked for.
    const uint32_t largest = kind == TextureKind::Texture3D     ? limits.maxImageDimension3D
                             : kind == TextureKind::TextureCube ? limits.maxImageDimensionCube
                                                                : limits.maxImageDimension2D;
    // Depth means slices for a 3D texture and layers for a 2D array. For plain 2D and cube
    // textures it must be 1; a cube's faces are not counted in it.
    const uint32_t depthLimit = kind == TextureKind::Texture3D        ? limits.maxImageDimension3D
                                : kind == TextureKind::Texture2DArray ? limits.maxImageArrayLayers
                                                                      : 1;
    if (t.width > largest || t.height > largest || t.depth > depthLimit)
        return "is larger than the device allows";
    if (kind == TextureKind::TextureCube && t.width != t.height)
        return "is a cube with faces that are not square";
    // Layers do not shrink from level to level, so only a 3D texture's depth counts. A 4x4 array
    // with 64 layers may have 3 levels, not the 7 that 64 would allow.
    const uint32_t depth = kind == TextureKind::Texture3D ? t.depth : 1;
    if (t.mipLevels > fullMipCount(t.width, t.height, depth))
        return "has more mip levels than its size allows";
    // makeTexture copies texels.size() floats into space that was measured with floatCount(). More
    // would run past that space, and fewer would leave texels unset.
    if (t.texels.size() != t.floatCount())
        return "holds " + std::to_string(t.texels.size()) + " floats where its size needs " +
               std::to_string(t.floatCount());
    return {};
}

VkFilter filterOf(Filter f) {
    return f == Filter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
}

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
            // Vulkan accepts this mode only when the device was created with the
            // samplerMirrorClampToEdge feature or its extension.
            return VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE;
    }
    // A value that no case names falls back to clamping at the edge; the two functions below have
    // fallbacks of the same sort.
    return VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
}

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

VkPrimitiveTopology topologyOf(Topology topology) {
    switch (topology) {
        case Topology::PointList:
            return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
        case Topology::TriangleList:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case Topology::TriangleStrip:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    }
    return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
}

// A cheap guard against passing something else by mistake: a SPIR-V module starts with a five-word
// header whose first word is this magic number. It does not validate the rest, and a module in the
// other byte order fails.
bool looksLikeSpirv(const std::vector<uint32_t>& words) {
    return words.size() >= 5 && words[0] == 0x07230203u;
}

template <size_t N>
std::vector<uint32_t> wordsOf(const uint32_t (&words)[N]) {
    return std::vector<uint32_t>(words, words + N);
}

// What one draw binds: constant buffers, textures, samplers, vertex buffers and the sets that
// point at them. Everything is released together when the draw is done.
struct BoundInputs {
    // Indexed by register, b0 to b4.
    MappedBuffer uniforms[5];
    MappedBuffer replay;
    // Indexed by texture array 0-3, then by place in the caller's list. That place is also the
    // descriptor index at which a shader finds the texture.
    std::vector<Image> textures[4];
    std::vector<SamplerHandle> samplers;
    std::vector<MappedBuffer> buffers;
    MappedBuffer staging;
    // The handles are borrowed, so the buffer and the image must stay alive elsewhere until the
    // submission has finished. For a draw the owners are staging and textures of the same
    // BoundInputs.
    struct Upload {
        VkBuffer source;
        VkImage image;
        std::vector<VkBufferImageCopy> regions;
    };
    std::vector<Upload> uploads;
    DescriptorPoolHandle pool;
    // Allocated from pool and freed together with it, so the sets need no release of their own.
    VkDescriptorSet sets[kSetCount] = {};
};

// The render targets of one draw and the host buffer they are copied into.
struct Targets {
    uint32_t width = 0;
    uint32_t height = 0;
    Image color[kColorTargets];
    Image depth;
    FramebufferHandle framebuffer;
    // Holds the four colour images of each pass in turn and then a single depth image.
    // recordReadback writes this arrangement, and readOutputs and readPixelInputs depend on it.
    MappedBuffer readback;

    // Widening before the multiplication keeps this and the byte counts built on it out of 32-bit
    // arithmetic on a 64-bit build.
    size_t pixelCount() const { return size_t{width} * height; }
    // Sixteen bytes are the four 32-bit floats of kColorFormat, so the two change together. A 2x2
    // target takes 4 * 16 = 64 bytes.
    VkDeviceSize colorBytes() const { return pixelCount() * 16; }
};

}  // namespace

struct Host::Impl {
    // Destroyed in reverse order: everything before the device, the device before the instance.
    InstanceHandle instance;
    // init may still clear transformFeedback after the device has been made, so ask this copy
    // whether capture works.
    DeviceChoice choice;
    DeviceHandle device;
    VkQueue queue = VK_NULL_HANDLE;
    std::unique_ptr<Resources> resources;
    SetLayoutHandle setLayouts[kSetCount];
    PipelineLayoutHandle pipelineLayout;
    RenderPassHandle renderPass;
    // One for each texture kind, because the view type in a descriptor has to match the dimension
    // that the shader declares.
    Image dummyTextures[4];
    SamplerHandle dummySampler;
    MappedBuffer dummyBuffer;
    // Keyed by kind, topology and the full shader words, so two different shaders cannot share an
    // entry the way they could under a hash.
    std::map<std::string, PipelineHandle> pipelines;
    // What a submission that never finished was using: kept, never destroyed (the host itself is
    // given up at its end then).
    std::vector<std::shared_ptr<void>> abandoned;
    // These three stay null until init loads them. After init, choice.transformFeedback is true
    // only if all of them were found.
    PFN_vkCmdBindTransformFeedbackBuffersEXT bindXfbBuffers = nullptr;
    PFN_vkCmdBeginTransformFeedbackEXT beginXfb = nullptr;
    PFN_vkCmdEndTransformFeedbackEXT endXfb = nullptr;

    VkDevice dev() const { return device.get(); }

    bool init(std::string* error);
    bool createLayouts(std::string* error);
    bool createRenderPass(std::string* error);
    bool createDummies(std::string* error);
    bool makeTexture(const TextureImage& texture, Image& image, MappedBuffer* staging,
                     VkDeviceSize stagingOffset, BoundInputs::Upload& upload, std::string* error);
    bool makeSampler(const SamplerDesc& desc, SamplerHandle& sampler, std::string* error);
    bool bind(const DrawInputs& inputs, const std::vector<VertexExports>* replay,
              BoundInputs& bound, std::string* error);
    void writeSets(BoundInputs& bound);
    bool makeTargets(uint32_t width, uint32_t height, uint32_t passes, Targets& targets,
                     std::string* error);

    // The letter becomes the first byte of the cache key, so each kind needs a distinct one.
    enum class PipelineKind : char { Draw = 'd', PixelInputs = 'p', VertexCapture = 'v' };
    VkPipeline pipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                        const std::vector<uint32_t>& pixel, Topology topology, std::string* error);
    VkPipeline createPipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                              const std::vector<uint32_t>& pixel, Topology topology,
                              PipelineHandle& out, std::string* error);

    void readOutputs(const Targets& targets, uint32_t pass, DrawOutputs& outputs) const;
    void readPixelInputs(const Targets& targets, PixelInputs& pixels) const;
    void recordUploads(VkCommandBuffer commands, const BoundInputs& bound) const;
    void beginPass(VkCommandBuffer commands, VkPipeline pipe, const BoundInputs& bound,
                   const Targets& targets, const Float4& clear, float clearDepth) const;
    void recordPass(VkCommandBuffer commands, VkPipeline pipe, const BoundInputs& bound,
                    const Targets& targets, const DrawInputs& inputs, const Float4& clear,
                    const uint32_t* passIndex) const;
    void recordReadback(VkCommandBuffer commands, const Targets& targets, VkDeviceSize offset,
                        bool withDepth) const;
    bool checkInputs(const DrawInputs& inputs, std::string* error) const;
    // One submission: the pixel input passes when inputsWanted, then the draw when drawWanted;
    // each pass's targets land in the readback buffer in that order.
    bool run(const DrawShaders& shaders, const DrawInputs& inputs, bool inputsWanted,
             bool drawWanted, Targets& targets, std::string* error);
};

// Each step uses what the earlier ones made: the device needs the chosen physical device,
// Resources needs the device and its queue, and createDummies already submits work through
// Resources. The first failure ends it with false and leaves the members made so far to the
// destructor.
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
    // Extension functions have to be looked up on the device. If one is missing, only vertex
    // capture is turned off; draws need none of them, so init still succeeds.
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

// Builds the seven set layouts and the one pipeline layout that all pipelines share. Since it is
// shared, the sets bound in beginPass fit whichever pipeline is bound there.
bool Host::Impl::createLayouts(std::string* error) {
    const VkShaderStageFlags stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // Set 0: the constant buffers b0-b4 at their registers, and the built-in vertex shader's
    // input beside them.
    VkDescriptorSetLayoutBinding constants[6] = {};
    for (uint32_t b = 0; b < 5; ++b)
        constants[b] = {b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, stages, nullptr};
    // Binding 8 lies clear of the registers 0-4, so the built-in shader's input never collides
    // with a constant buffer. Only the vertex stage can see it.
    constants[5] = {kReplayBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1,
                    VK_SHADER_STAGE_VERTEX_BIT, nullptr};
    VkDescriptorSetLayoutCreateInfo info = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    info.bindingCount = 6;
    info.pBindings = constants;
    if (!ZU_VK(vkCreateDescriptorSetLayout(dev(), &info, nullptr, setLayouts[0].put(dev())), error))
        return false;

    // Sets 1-6: one unbounded array each at binding 0, partially bound as the model allows.
    const VkDescriptorBindingFlags partial = VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT;
    VkDescriptorSetLayoutBindingFlagsCreateInfo flags = {
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    flags.bindingCount = 1;
    flags.pBindingFlags = &partial;
    // Only the descriptor type differs between these sets; count, stages and flags are the same.
    // The types must agree with those in writeSets and with the pool sizes in bind.
    for (uint32_t set = 1; set < kSetCount; ++set) {
        const VkDescriptorType type = set <= 4   ? VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE
                                      : set == 5 ? VK_DESCRIPTOR_TYPE_SAMPLER
                                                 : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        VkDescriptorSetLayoutBinding array = {0, type, kDescriptorArraySize, stages, nullptr};
        VkDescriptorSetLayoutCreateInfo arrayInfo = {
            VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        arrayInfo.pNext = &flags;
        arrayInfo.bindingCount = 1;
        arrayInfo.pBindings = &array;
        if (!ZU_VK(
                vkCreateDescriptorSetLayout(dev(), &arrayInfo, nullptr, setLayouts[set].put(dev())),
                error))
            return false;
    }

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

// One render pass serves draws, input recording and vertex capture. Attachments 0-3 are colour and
// 4 is depth, the order that beginPass uses for its clears and makeTargets for its views.
bool Host::Impl::createRenderPass(std::string* error) {
    VkAttachmentDescription attachments[kColorTargets + 1] = {};
    VkAttachmentReference colorRefs[kColorTargets] = {};
    for (uint32_t i = 0; i <= kColorTargets; ++i) {
        VkAttachmentDescription& a = attachments[i];
        a.format = i < kColorTargets ? kColorFormat : kDepthFormat;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The old contents are cleared anyway, so they may be discarded. UNDEFINED also fits both
        // a new image and one that the previous pass left in the transfer layout.
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // The pass itself moves the images into the layout that recordReadback copies from, so no
        // separate image barrier is recorded between them.
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        if (i < kColorTargets)
            colorRefs[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    VkAttachmentReference depthRef = {kColorTargets,
                                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = kColorTargets;
    subpass.pColorAttachments = colorRefs;
    subpass.pDepthStencilAttachment = &depthRef;

    const VkPipelineStageFlags attachmentStages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                  VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                  VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    const VkAccessFlags attachmentWrites =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Passes follow each other on the same images: the copy of one pass ends before the next
    // clears, and every write ends before its copy.
    VkSubpassDependency dependencies[2] = {};
    // Depth reads are included because the depth test is enabled in the pipelines, even though its
    // comparison always passes.
    dependencies[0] = {VK_SUBPASS_EXTERNAL,
                       0,
                       VK_PIPELINE_STAGE_TRANSFER_BIT,
                       attachmentStages,
                       VK_ACCESS_TRANSFER_READ_BIT,
                       attachmentWrites | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
                       0};
    dependencies[1] = {0,
                       VK_SUBPASS_EXTERNAL,
                       attachmentStages,
                       VK_PIPELINE_STAGE_TRANSFER_BIT,
                       attachmentWrites,
                       VK_ACCESS_TRANSFER_READ_BIT,
                       0};
    VkRenderPassCreateInfo info = {VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = kColorTargets + 1;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = dependencies;
    return ZU_VK(vkCreateRenderPass(dev(), &info, nullptr, renderPass.put(dev())), error);
}

// Every descriptor that a draw leaves unset points at one of these: a texel of zeros, a
// default sampler, sixteen zero bytes. A shader that reads an index the draw did not fill
// reads zeros instead of undefined memory.
bool Host::Impl::createDummies(std::string* error) {
    // Each dummy has its own staging buffer. The vector has to live until submit returns, because
    // the recorded copies read from those buffers.
    std::vector<BoundInputs::Upload> uploads(4);
    std::vector<MappedBuffer> staging(4);
    for (uint32_t a = 0; a < 4; ++a) {
        TextureImage t;
        t.kind = kTextureKinds[a];
        t.texels.assign(t.floatCount(), 0.0f);
        if (!makeTexture(t, dummyTextures[a], &staging[a], 0, uploads[a], error))
            return false;
    }
    if (!makeSampler(SamplerDesc{}, dummySampler, error) ||
        !resources->makeBuffer(16, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, dummyBuffer, error))
        return false;
    BoundInputs bound;
    bound.uploads = std::move(uploads);
    // The upload also brings the dummies into the shader read layout that writeSets names for
    // every image, so it has to run before the first draw.
    return resources->submit([&](VkCommandBuffer commands) { recordUploads(commands, bound); },
                             error);
}

// Creates the image and its view, copies the texels into the staging buffer and fills upload with
// one region per mip level. It records no commands; the image has no contents until recordUploads
// has been recorded and submitted.
bool Host::Impl::makeTexture(const TextureImage& t, Image& image, MappedBuffer* staging,
                             VkDeviceSize stagingOffset, BoundInputs::Upload& upload,
                             std::string* error) {
    VkImageCreateInfo info = {VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = t.kind == TextureKind::Texture3D ? VK_IMAGE_TYPE_3D : VK_IMAGE_TYPE_2D;
    info.format = kColorFormat;
    // A 3D texture puts its depth into the extent and has one layer. The other kinds have an
    // extent depth of 1 and use layers instead; Vulkan requires exactly that split.
    info.extent = {t.width, t.height, t.kind == TextureKind::Texture3D ? t.depth : 1};
    info.mipLevels = t.mipLevels;
    info.arrayLayers = t.kind == TextureKind::Texture3D ? 1 : t.layers();
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Vulkan refuses a cube view of an image that was created without this flag.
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
    // stagingOffset is in bytes, hence the char pointer. The caller's offsets must keep the
    // textures from overlapping in a shared buffer.
    std::memcpy(static_cast<char*>(staging->mapped) + stagingOffset, t.texels.data(),
                t.texels.size() * sizeof(float));
    upload.source = staging->buffer.get();
    upload.image = image.image.get();
    upload.regions.clear();
    for (uint32_t level = 0; level < t.mipLevels; ++level) {
        VkBufferImageCopy region = {};
        // levelOffset counts floats from the start of this texture. A level at float 64 of a
        // texture placed at byte 128 is read from 128 + 64 * 4 = 384.
        region.bufferOffset = stagingOffset + t.levelOffset(level) * sizeof(float);
        // One region covers all layers of a level. Row length and image height stay zero, which
        // tells Vulkan that rows and layers are tightly packed.
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, info.arrayLayers};
        region.imageExtent = {t.levelWidth(level), t.levelHeight(level),
                              t.kind == TextureKind::Texture3D ? t.levelDepth(level) : 1};
        upload.regions.push_back(region);
    }
    return true;
}

bool Host::Impl::makeSampler(const SamplerDesc& desc, SamplerHandle& sampler, std::string* error) {
    const float biasLimit = choice.limits.maxSamplerLodBias;
    // Written as a negated comparison so that a NaN bias fails as well: every comparison with NaN
    // is false, and a plain greater-than test would let it through.
    if (!(std::fabs(desc.mipLodBias) <= biasLimit)) {
        char text[96];
        std::snprintf(text, sizeof(text), "LOD bias %g is beyond the device's limit %g",
                      desc.mipLodBias, biasLimit);
        return fail(error, text);
    }
    // The same form rejects a NaN in either bound. Equal bounds are allowed and pin sampling to
    // one level.
    if (!(desc.minLod <= desc.maxLod))
        return fail(error, "minimum LOD above the maximum");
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

// Runs before anything is created for the draw, so a refused input costs no GPU objects. The
// per-texture checks come later, in bind.
bool Host::Impl::checkInputs(const DrawInputs& inputs, std::string* error) const {
    // A device still busy with work that never finished may block any call made on it.
    if (resources->stuck())
        return fail(error, kStuckMessage);
    // The message spells out 4096, so it has to change together with kMaxRenderSize.
    if (inputs.width == 0 || inputs.height == 0 || inputs.width > kMaxRenderSize ||
        inputs.height > kMaxRenderSize)
        return fail(error, "render size " + std::to_string(inputs.width) + "x" +
                               std::to_string(inputs.height) + " is outside 1-4096");
    for (uint32_t a = 0; a < 4; ++a) {
        // writeSets fills exactly kDescriptorArraySize descriptors for each array, so a longer
        // list would lose its tail without a word. The limit in the message is written out by
        // hand.
        if (texturesOf(inputs, a).size() > kDescriptorArraySize)
            return fail(error, std::string(textureArrayName(a)) + " has more than 256 textures");
    }
    if (inputs.samplers.size() > kDescriptorArraySize ||
        inputs.buffers.size() > kDescriptorArraySize)
        return fail(error, "more than 256 samplers or buffers");
    return true;
}

// Turns the caller's inputs into GPU objects owned by bound and ends with complete descriptor
// sets. On failure bound keeps what was made so far, and its owner releases it. The image contents
// still have to be uploaded by recordUploads.
bool Host::Impl::bind(const DrawInputs& inputs, const std::vector<VertexExports>* replay,
                      BoundInputs& bound, std::string* error) {
    // Constant buffers b0-b4, laid out exactly as the structs are.
    const std::pair<const void*, size_t> constants[5] = {
        {inputs.vertexConstants, sizeof(inputs.vertexConstants)},
        {inputs.pixelConstants, sizeof(inputs.pixelConstants)},
        {&inputs.draw, sizeof(inputs.draw)},
        {&inputs.scale, sizeof(inputs.scale)},
        {&inputs.ambientOcclusion, sizeof(inputs.ambientOcclusion)},
    };
    // The position in the table is the register number, so reordering the entries would hand
    // shaders the wrong constants. The sizes come from sizeof on the members, which holds only
    // while vertexConstants and pixelConstants are real arrays.
    for (uint32_t b = 0; b < 5; ++b) {
        if (!resources->makeFilledBuffer(constants[b].first, constants[b].second,
                                         VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, bound.uniforms[b],
                                         error))
            return false;
    }

    std::vector<Float4> replayValues;
    if (replay != nullptr) {
        // Each vertex takes 21 vectors, its position first. Vertex 2 therefore starts at vector
        // 42, and its interpolator 3 is vector 42 + 1 + 3 = 46.
        replayValues.reserve(replay->size() * kReplayVec4PerVertex);
        for (const VertexExports& v : *replay) {
            replayValues.push_back(v.position);
            replayValues.insert(replayValues.end(), std::begin(v.interpolators),
                                std::end(v.interpolators));
        }
    }
    // writeSets fills the replay binding on every draw, so this call is made even when there are
    // no replay vertices.
    if (!resources->makeFilledBuffer(replayValues.data(), replayValues.size() * sizeof(Float4),
                                     VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bound.replay, error))
        return false;

    // Textures: one staging buffer for all texels, one copy region per mip level.
    size_t stagingFloats = 0;
    // The first walk checks each texture and adds up the sizes, so a bad one is reported before
    // any image of this draw exists and the staging buffer can be made once at its full size.
    for (uint32_t a = 0; a < 4; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        for (size_t i = 0; i < list.size(); ++i) {
            if (std::string problem = textureProblem(list[i], kTextureKinds[a], choice.limits);
                !problem.empty())
                return fail(error, std::string(textureArrayName(a)) + "[" + std::to_string(i) +
                                       "] " + problem);
            stagingFloats += list[i].floatCount();
        }
    }
    if (stagingFloats > 0 &&
        !resources->makeBuffer(stagingFloats * sizeof(float), VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               bound.staging, error))
        return false;
    // The second walk uses the same order and sizes as the first, so the offsets end exactly at
    // the end of the buffer. Textures of 16 and 64 floats start at bytes 0 and 64 and need 320 in
    // all.
    VkDeviceSize offset = 0;
    for (uint32_t a = 0; a < 4; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        bound.textures[a].resize(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            bound.uploads.emplace_back();
            std::string why;
            // The reason goes into a local string first so that the array name and index can be
            // put in front of it.
            if (!makeTexture(list[i], bound.textures[a][i], &bound.staging, offset,
                             bound.uploads.back(), &why))
                return fail(error, std::string(textureArrayName(a)) + "[" + std::to_string(i) +
                                       "]: " + why);
            offset += list[i].floatCount() * sizeof(float);
        }
    }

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
        // Rounds up to a multiple of four: 5 bytes become 8, while 8 stay 8 and 0 stays 0. Only
        // the original bytes are copied below.
        if (!resources->makeBuffer((bytes.size() + 3) & ~size_t{3},
                                   VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, bound.buffers[i], error))
            return false;
        if (!bytes.empty())
            std::memcpy(bound.buffers[i].mapped, bytes.data(), bytes.size());
    }

    // The counts mirror the layouts: five constant buffers, the replay buffer plus the array of
    // set 6, four texture arrays and one sampler array. With arrays of 256 that makes 5, 257, 1024
    // and 256 descriptors.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 5},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1 + kDescriptorArraySize},
        {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 4 * kDescriptorArraySize},
        {VK_DESCRIPTOR_TYPE_SAMPLER, kDescriptorArraySize},
    };
    VkDescriptorPoolCreateInfo poolInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = kSetCount;
    poolInfo.poolSizeCount = 4;
    poolInfo.pPoolSizes = sizes;
    if (!ZU_VK(vkCreateDescriptorPool(dev(), &poolInfo, nullptr, bound.pool.put(dev())), error))
        return false;
    VkDescriptorSetLayout layouts[kSetCount];
    for (uint32_t set = 0; set < kSetCount; ++set)
        layouts[set] = setLayouts[set].get();
    VkDescriptorSetAllocateInfo allocateInfo = {VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocateInfo.descriptorPool = bound.pool.get();
    allocateInfo.descriptorSetCount = kSetCount;
    allocateInfo.pSetLayouts = layouts;
    if (!ZU_VK(vkAllocateDescriptorSets(dev(), &allocateInfo, bound.sets), error))
        return false;
    writeSets(bound);
    return true;
}

// Writes every descriptor of all seven sets. The info arrays are locals, which is enough because
// vkUpdateDescriptorSets reads them before it returns; afterwards the sets refer to the buffers,
// views and samplers themselves.
void Host::Impl::writeSets(BoundInputs& bound) {
    VkDescriptorBufferInfo constantInfos[6] = {};
    for (uint32_t b = 0; b < 5; ++b)
        constantInfos[b] = {bound.uniforms[b].buffer.get(), 0, VK_WHOLE_SIZE};
    constantInfos[5] = {bound.replay.buffer.get(), 0, VK_WHOLE_SIZE};
    std::vector<VkDescriptorImageInfo> images[4];
    std::vector<VkDescriptorImageInfo> samplers(kDescriptorArraySize);
    std::vector<VkDescriptorBufferInfo> buffers(kDescriptorArraySize);
    for (uint32_t a = 0; a < 4; ++a) {
        images[a].resize(kDescriptorArraySize);
        // Indices past the caller's list take the dummy of the same kind. With two textures in the
        // list, 0 and 1 are real and the rest of the array is the dummy.
        for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
            const VkImageView view = i < bound.textures[a].size() ? bound.textures[a][i].view.get()
                                                                  : dummyTextures[a].view.get();
            images[a][i] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        }
    }
    for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
        samplers[i].sampler =
            i < bound.samplers.size() ? bound.samplers[i].get() : dummySampler.get();
        buffers[i] = {
            i < bound.buffers.size() ? bound.buffers[i].buffer.get() : dummyBuffer.buffer.get(), 0,
            VK_WHOLE_SIZE};
    }

    std::vector<VkWriteDescriptorSet> writes;
    // Appends one write and returns it so that the caller can attach the matching info pointer.
    // The pointer is good only until the next append, so it is used at once.
    const auto write = [&](uint32_t set, uint32_t binding, VkDescriptorType type, uint32_t count) {
        VkWriteDescriptorSet w = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        w.dstSet = bound.sets[set];
        w.dstBinding = binding;
        w.descriptorCount = count;
        w.descriptorType = type;
        writes.push_back(w);
        return &writes.back();
    };
    // Five constant buffers, the replay buffer, four texture arrays, the samplers and the vertex
    // data make twelve writes.
    writes.reserve(12);
    for (uint32_t b = 0; b < 5; ++b)
        write(0, b, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1)->pBufferInfo = &constantInfos[b];
    write(0, kReplayBinding, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1)->pBufferInfo = &constantInfos[5];
    for (uint32_t a = 0; a < 4; ++a)
        write(1 + a, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kDescriptorArraySize)->pImageInfo =
            images[a].data();
    write(5, 0, VK_DESCRIPTOR_TYPE_SAMPLER, kDescriptorArraySize)->pImageInfo = samplers.data();
    write(6, 0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kDescriptorArraySize)->pBufferInfo =
        buffers.data();
    vkUpdateDescriptorSets(dev(), static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
}

// Makes one set of images however many passes there are, since each pass is copied out before the
// next one reuses them. Only the readback buffer grows with passes.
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
    VkImageView views[kColorTargets + 1];
    for (uint32_t i = 0; i <= kColorTargets; ++i) {
        const bool isDepth = i == kColorTargets;
        info.format = isDepth ? kDepthFormat : kColorFormat;
        // Transfer source is needed besides the attachment usage because recordReadback copies out
        // of the images.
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
    // For a 2x2 target and 7 passes this is 7 * 4 * 64 = 1792 bytes of colour and 4 * 4 = 16 of
    // depth, 1808 in all. Depth takes 4 bytes per pixel because kDepthFormat is one 32-bit float.
    return resources->makeBuffer(bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, targets.readback, error);
}

// Looks the pipeline up and builds it on a miss. The render size is not part of the key because
// viewport and scissor are set while recording.
VkPipeline Host::Impl::pipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                                const std::vector<uint32_t>& pixel, Topology topology,
                                std::string* error) {
    std::string key;
    key.push_back(static_cast<char>(kind));
    key.push_back(static_cast<char>('0' + static_cast<int>(topology)));
    // The word count in front of each shader keeps the boundary unambiguous: without it, moving
    // words from the end of one shader to the start of the next would give the same key.
    for (const std::vector<uint32_t>* words : {&vertex, &pixel}) {
        const size_t count = words->size();
        key.append(reinterpret_cast<const char*>(&count), sizeof(count));
        key.append(reinterpret_cast<const char*>(words->data()), count * sizeof(uint32_t));
    }
    if (auto found = pipelines.find(key); found != pipelines.end())
        return found->second.get();
    // A long campaign draws many shaders; a bounded cache keeps its memory flat.
    if (pipelines.size() >= kMaxCachedPipelines)
        pipelines.clear();
    PipelineHandle created;
    // A failed build is not cached, so a later call with the same shaders tries again and reports
    // its own error.
    if (createPipeline(kind, vertex, pixel, topology, created, error) == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    return pipelines.emplace(std::move(key), std::move(created)).first->second.get();
}

// Vertex capture differs from the other kinds in three ways: the vertex shader is rewritten for
// transform feedback, there is no fragment stage, and rasterization is off.
VkPipeline Host::Impl::createPipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                                      const std::vector<uint32_t>& pixel, Topology topology,
                                      PipelineHandle& out, std::string* error) {
    const bool capture = kind == PipelineKind::VertexCapture;
    // Works on a copy because capture changes the words. The caller's vector stays as it was, and
    // it is also what the cache key was built from.
    std::vector<uint32_t> vertexWords = vertex;
    if (capture && !addTransformFeedback(vertex, vertexWords, error))
        return VK_NULL_HANDLE;

    // The modules are needed only while the pipeline is being created. Vulkan lets them go
    // afterwards, so locals are enough.
    ShaderModuleHandle modules[2];
    const std::vector<uint32_t>* code[2] = {&vertexWords, &pixel};
    const uint32_t stageCount = capture ? 1 : 2;
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (uint32_t s = 0; s < stageCount; ++s) {
        VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        info.codeSize = code[s]->size() * sizeof(uint32_t);
        info.pCode = code[s]->data();
        if (!ZU_VK(vkCreateShaderModule(dev(), &info, nullptr, modules[s].put(dev())), error))
            return VK_NULL_HANDLE;
        stages[s].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[s].stage = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[s].module = modules[s].get();
        // A shader whose entry point has another name cannot be used here.
        stages[s].pName = "main";
    }

    // Left empty on purpose: no vertex attributes are declared, and shaders fetch vertex data from
    // the bound storage buffers.
    VkPipelineVertexInputStateCreateInfo vertexInput = {
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly = {
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // One captured vertex per vertex index: points, so no vertex is shared or repeated.
    assembly.topology = capture ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : topologyOf(topology);
    VkPipelineViewportStateCreateInfo viewport = {
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster = {
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Capture ends at the vertex outputs. Discarding primitives there is what lets the pipeline do
    // without a fragment shader.
    raster.rasterizerDiscardEnable = capture ? VK_TRUE : VK_FALSE;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    raster.cullMode = VK_CULL_MODE_NONE;
    // Direct3D's default: clockwise on screen is the front. The compiler's y flip keeps screen
    // positions as Direct3D places them.
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample = {
        VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Depth is recorded, not tested: the last fragment at a pixel wins, like its colours.
    VkPipelineDepthStencilStateCreateInfo depth = {
        VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Vulkan writes depth only while the depth test is enabled, so the test is on with a
    // comparison that always passes. Turning it off would leave the clear depth in the target.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    // Targets a pixel shader does not write keep the clear colour.
    const uint32_t written = kind == PipelineKind::Draw ? outputLocationMask(pixel) : 0xFu;
    VkPipelineColorBlendAttachmentState blend[kColorTargets] = {};
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        // Bit i of the mask stands for target i. A shader that writes locations 0 and 2 gives
        // 0b101, so targets 1 and 3 get an empty write mask. Masks that differ between targets
        // need Vulkan's independentBlend feature.
        blend[i].colorWriteMask = (written & (1u << i)) != 0
                                      ? VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                            VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT
                                      : 0;
    }
    VkPipelineColorBlendStateCreateInfo blendState = {
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blendState.attachmentCount = kColorTargets;
    blendState.pAttachments = blend;
    const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic = {
        VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamics;

    VkGraphicsPipelineCreateInfo info = {VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = stageCount;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depth;
    info.pColorBlendState = &blendState;
    info.pDynamicState = &dynamic;
    info.layout = pipelineLayout.get();
    info.renderPass = renderPass.get();
    info.subpass = 0;
    VkPipeline* slot = out.put(dev());
    if (!ZU_VK(vkCreateGraphicsPipelines(dev(), VK_NULL_HANDLE, 1, &info, nullptr, slot), error))
        return VK_NULL_HANDLE;
    return out.get();
}

// Each image goes from undefined to transfer destination, receives its copy, and ends ready for
// sampling. The draws and createDummies both use it, so it depends on nothing but bound.uploads.
void Host::Impl::recordUploads(VkCommandBuffer commands, const BoundInputs& bound) const {
    for (const BoundInputs::Upload& upload : bound.uploads) {
        imageBarrier(commands, upload.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        vkCmdCopyBufferToImage(commands, upload.source, upload.image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(upload.regions.size()), upload.regions.data());
        imageBarrier(commands, upload.image, VK_IMAGE_ASPECT_COLOR_BIT,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                     VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                     VK_PIPELINE_STAGE_TRANSFER_BIT,
                     VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
}

// Begins the render pass over the whole target with the pipeline, the sets and the viewport
// bound; the caller draws and ends the pass.
void Host::Impl::beginPass(VkCommandBuffer commands, VkPipeline pipe, const BoundInputs& bound,
                           const Targets& targets, const Float4& clear, float clearDepth) const {
    // The array length must equal clearValueCount below, and the depth value has to stay at the
    // index of the depth attachment.
    VkClearValue clears[kColorTargets + 1] = {};
    for (uint32_t i = 0; i < kColorTargets; ++i)
        std::memcpy(clears[i].color.float32, clear.data(), sizeof(float) * 4);
    clears[kColorTargets].depthStencil = {clearDepth, 0};
    VkRenderPassBeginInfo begin = {VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = renderPass.get();
    begin.framebuffer = targets.framebuffer.get();
    begin.renderArea = {{0, 0}, {targets.width, targets.height}};
    begin.clearValueCount = kColorTargets + 1;
    begin.pClearValues = clears;
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    // All seven sets are bound at once from set 0. This works for any pipeline here because they
    // all use pipelineLayout.
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout.get(), 0,
                            kSetCount, bound.sets, 0, nullptr);
    const VkViewport viewport = {0.0f, 0.0f, float(targets.width), float(targets.height),
                                 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {targets.width, targets.height}};
    vkCmdSetViewport(commands, 0, 1, &viewport);
    vkCmdSetScissor(commands, 0, 1, &scissor);
}

void Host::Impl::recordPass(VkCommandBuffer commands, VkPipeline pipe, const BoundInputs& bound,
                            const Targets& targets, const DrawInputs& inputs, const Float4& clear,
                            const uint32_t* passIndex) const {
    beginPass(commands, pipe, bound, targets, clear, inputs.clearDepth);
    // Vulkan copies the value while recording, so run may pass the address of its loop counter.
    // Size and offset match the range declared in createLayouts.
    if (passIndex != nullptr)
        vkCmdPushConstants(commands, pipelineLayout.get(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4,
                           passIndex);
    if (inputs.vertexCount > 0)
        vkCmdDraw(commands, inputs.vertexCount, 1, 0, 0);
    vkCmdEndRenderPass(commands);
}

// Must be recorded after the render pass has ended, because copies are not allowed inside one and
// the images reach the transfer layout only at its end.
void Host::Impl::recordReadback(VkCommandBuffer commands, const Targets& targets,
                                VkDeviceSize offset, bool withDepth) const {
    VkBufferImageCopy region = {};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {targets.width, targets.height, 1};
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        // Target i goes i colour images behind the pass's start. For a 2x2 target, the targets of
        // pass 1 land at bytes 256, 320, 384 and 448.
        region.bufferOffset = offset + i * targets.colorBytes();
        vkCmdCopyImageToBuffer(commands, targets.color[i].image.get(),
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readback.buffer.get(),
                               1, &region);
    }
    if (withDepth) {
        // Depth follows the four colour images of this pass. It is asked for only on the last
        // pass; on an earlier one it would land where the next pass writes its first colour image.
        region.bufferOffset = offset + kColorTargets * targets.colorBytes();
        region.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        vkCmdCopyImageToBuffer(commands, targets.depth.image.get(),
                               VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, targets.readback.buffer.get(),
                               1, &region);
    }
    // Makes the copied bytes visible to the CPU, which reads them through the mapped pointer after
    // the submission.
    VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                         &toHost, 0, nullptr, 0, nullptr);
}

// The common path behind the three calls that render pixels; the two flags select the recording
// passes, the draw, or both. Putting both in one submission means that they see the same bound
// inputs.
bool Host::Impl::run(const DrawShaders& shaders, const DrawInputs& inputs, bool inputsWanted,
                     bool drawWanted, Targets& targets, std::string* error) {
    if (!checkInputs(inputs, error))
        return false;
    const bool replay = shaders.vertex.empty();
    if (!replay && !looksLikeSpirv(shaders.vertex))
        return fail(error, "the vertex shader is not SPIR-V");
    if (drawWanted && !looksLikeSpirv(shaders.pixel))
        return fail(error, "the pixel shader is not SPIR-V");
    if (replay && shaders.replayVertices.size() < inputs.vertexCount)
        return fail(error, "the built-in vertex shader has " +
                               std::to_string(shaders.replayVertices.size()) +
                               " vertices for a draw of " + std::to_string(inputs.vertexCount));

    // The built-in shaders are copied once, on first use, and then kept. Both are built even if
    // this call needs only one.
    static const std::vector<uint32_t> replayShader = wordsOf(kReplayVertexShader);
    static const std::vector<uint32_t> inputsShader = wordsOf(kInputsPixelShader);
    const std::vector<uint32_t>& vertex = replay ? replayShader : shaders.vertex;
    VkPipeline inputsPipe = VK_NULL_HANDLE;
    VkPipeline drawPipe = VK_NULL_HANDLE;
    if (inputsWanted && (inputsPipe = pipeline(PipelineKind::PixelInputs, vertex, inputsShader,
                                               inputs.topology, error)) == VK_NULL_HANDLE)
        return false;
    if (drawWanted && (drawPipe = pipeline(PipelineKind::Draw, vertex, shaders.pixel,
                                           inputs.topology, error)) == VK_NULL_HANDLE)
        return false;

    const uint32_t passes = (inputsWanted ? kInputPasses : 0) + (drawWanted ? 1 : 0);
    BoundInputs bound;
    // The replay vertices are handed over only when the built-in vertex shader is in use;
    // otherwise bind gets null.
    if (!bind(inputs, replay ? &shaders.replayVertices : nullptr, bound, error) ||
        !makeTargets(inputs.width, inputs.height, passes, targets, error))
        return false;
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool done = resources->submit(
        [&](VkCommandBuffer commands) {
            recordUploads(commands, bound);
            for (uint32_t pass = 0; pass < passes; ++pass) {
                // The input passes occupy indices 0-5. They clear to zero so that untouched pixels
                // can be told from covered ones, while the draw clears to the caller's colour.
                const bool inputsPass = inputsWanted && pass < kInputPasses;
                if (inputsPass)
                    recordPass(commands, inputsPipe, bound, targets, inputs, zero, &pass);
                else
                    recordPass(commands, drawPipe, bound, targets, inputs, inputs.clearColor,
                               nullptr);
                recordReadback(commands, targets, pass * kColorTargets * targets.colorBytes(),
                               pass + 1 == passes);
            }
        },
        error);
    // The moves have to happen before the function returns, since returning would destroy buffers,
    // images and descriptor sets that the device may still be reading. The caller's targets are
    // left moved-from.
    if (!done && resources->stuck()) {
        abandoned.push_back(std::make_shared<BoundInputs>(std::move(bound)));
        abandoned.push_back(std::make_shared<Targets>(std::move(targets)));
    }
    return done;
}

// Copies the four colour images and the depth of one pass out of the mapped buffer. The pass must
// be the last of the submission, because depth is stored only behind that one.
void Host::Impl::readOutputs(const Targets& targets, uint32_t pass, DrawOutputs& outputs) const {
    outputs.width = targets.width;
    outputs.height = targets.height;
    const size_t pixels = targets.pixelCount();
    // The offset counts floats, not bytes: each earlier pass takes 4 images of 4 floats per pixel.
    // Pass 6 of a 2x2 draw starts at 6 * 4 * 4 * 4 = 384.
    const float* floats =
        static_cast<const float*>(targets.readback.mapped) + pass * kColorTargets * pixels * 4;
    for (uint32_t i = 0; i < kColorTargets; ++i)
        outputs.colorTargets[i].assign(floats + i * pixels * 4, floats + (i + 1) * pixels * 4);
    const float* depth = floats + kColorTargets * pixels * 4;
    outputs.depth.assign(depth, depth + pixels);
}

// Reassembles the six recording passes, which lie image by image in the buffer, into arrays
// ordered by pixel. It expects them at the start of the buffer, so run has to place them before
// the draw.
void Host::Impl::readPixelInputs(const Targets& targets, PixelInputs& pixels) const {
    const size_t count = targets.pixelCount();
    const auto* floats = static_cast<const float*>(targets.readback.mapped);
    // Images of all passes are numbered in one sequence. With 4 pixels, pass 3, target 1, pixel 2
    // is image 13 and begins at float (13 * 4 + 2) * 4 = 216.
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
    for (size_t p = 0; p < count; ++p) {
        // Slot 13 comes from pass 3, target 1. The result puts all slots of one pixel side by
        // side, so it is found at p * 20 + 13.
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            pixels.interpolators[p * kSlots + slot] = texel(slot / 4, slot % 4, p);
        pixels.position[p] = texel(5, 0, p);
        // The last recording pass keeps facing in the first component of target 1 and coverage in
        // the second. Where no fragment landed, the zero clear colour remains and both come out as
        // 0.
        const Float4 flags = texel(5, 1, p);
        pixels.frontFacing[p] = flags[0] != 0.0f ? 1 : 0;
        pixels.covered[p] = flags[1] != 0.0f ? 1 : 0;
    }
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Host::~Host() {
    // A device still running a submission that never finished cannot be waited for or torn
    // down; it is kept, reachable, to the end of the process.
    if (impl_ != nullptr && impl_->resources != nullptr && impl_->resources->stuck()) {
        // Allocated with new and never deleted, so static destruction at exit does not run the
        // Impl destructors either. Moving impl_ out keeps this Host's own destructor from tearing
        // the device down.
        static auto* const retired = new std::vector<std::unique_ptr<Impl>>();
        retired->push_back(std::move(impl_));
    }
}

// Multiplies by a million to get from milliseconds to nanoseconds. The 64-bit type comes first
// because 5000 ms is already 5,000,000,000, more than 32 bits can hold.
void Host::setTimeoutMilliseconds(uint32_t milliseconds) {
    impl_->resources->setTimeout(uint64_t{milliseconds} * 1000 * 1000);
}

// Returns null on failure. init always gets the local message, so it can build its text even when
// the caller passes no error; whatever init had made is released when impl goes out of scope.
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

// While this is true, checkInputs refuses every draw and the destructor keeps the Impl instead of
// destroying it.
bool Host::retired() const {
    return impl_->resources->stuck();
}

// Also false when the device offers the extension but init could not load all of its functions.
bool Host::canCaptureVertices() const {
    return impl_->choice.transformFeedback;
}

// The draw is the only pass here, so its results are read from pass 0. The outputs are left
// untouched when run fails.
bool Host::draw(const DrawShaders& shaders, const DrawInputs& inputs, DrawOutputs& outputs,
                std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, false, true, targets, error))
        return false;
    impl_->readOutputs(targets, 0, outputs);
    return true;
}

// No pixel shader is needed in shaders for this call, because the built-in recording shader takes
// its place and run skips the check.
bool Host::capturePixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                              PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, false, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    return true;
}

// Reads both results from one buffer: the recorded inputs from passes 0-5 and the draw from pass
// 6. Neither output is changed unless the whole submission succeeded.
bool Host::drawWithPixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                               DrawOutputs& outputs, PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, true, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    impl_->readOutputs(targets, kInputPasses, outputs);
    return true;
}

// Gives one record for each vertex index from 0 to vertexCount - 1. The checks come in run's order
// but start with transform feedback, since without it the three function pointers may be null.
bool Host::captureVertices(const std::vector<uint32_t>& vertexShader, const DrawInputs& inputs,
                           std::vector<VertexExports>& exports, std::string* error) {
    Impl& impl = *impl_;
    if (!impl.choice.transformFeedback)
        return fail(error, "the Vulkan device " + impl.choice.report.deviceName +
                               " lacks transformFeedback (VK_EXT_transform_feedback)");
    if (!impl.checkInputs(inputs, error))
        return false;
    if (!looksLikeSpirv(vertexShader))
        return fail(error, "the vertex shader is not SPIR-V");
    // The pixel code is empty because capture has no fragment stage. PointList only fixes the
    // cache key, as createPipeline picks points for capture by itself.
    const VkPipeline pipe = impl.pipeline(Impl::PipelineKind::VertexCapture, vertexShader, {},
                                          Topology::PointList, error);
    if (pipe == VK_NULL_HANDLE)
        return false;
    BoundInputs bound;
    Targets targets;
    MappedBuffer captured;
    // Widened before multiplying, so a large vertex count cannot wrap around in 32 bits and leave
    // the buffer too small.
    const VkDeviceSize bytes = VkDeviceSize{inputs.vertexCount} * kXfbStride;
    if (!impl.bind(inputs, nullptr, bound, error) || !impl.makeTargets(1, 1, 1, targets, error) ||
        !impl.resources->makeBuffer(bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT,
                                    captured, error))
        return false;
    const bool done = impl.resources->submit(
        [&](VkCommandBuffer commands) {
            impl.recordUploads(commands, bound);
            // The clear values do not matter, since nothing is rasterized and the 1x1 target is
            // not read back.
            impl.beginPass(commands, pipe, bound, targets, Float4{}, 1.0f);
            const VkBuffer buffer = captured.buffer.get();
            const VkDeviceSize offset = 0;
            const VkDeviceSize size = captured.size;
            // Binding comes before begin, and feedback must end before the render pass does. No
            // counter buffers are passed, so writing starts at the beginning of the buffer.
            impl.bindXfbBuffers(commands, 0, 1, &buffer, &offset, &size);
            impl.beginXfb(commands, 0, 0, nullptr, nullptr);
            if (inputs.vertexCount > 0)
                vkCmdDraw(commands, inputs.vertexCount, 1, 0, 0);
            impl.endXfb(commands, 0, 0, nullptr, nullptr);
            vkCmdEndRenderPass(commands);
            VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
            toHost.srcAccessMask = VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT,
                                 VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
        },
        error);
    if (!done) {
        // The capture buffer is parked along with the rest, because the device may still be
        // writing to it.
        if (impl.resources->stuck()) {
            impl.abandoned.push_back(std::make_shared<BoundInputs>(std::move(bound)));
            impl.abandoned.push_back(std::make_shared<Targets>(std::move(targets)));
            impl.abandoned.push_back(std::make_shared<MappedBuffer>(std::move(captured)));
        }
        return false;
    }

    // Zero vertices give an empty result. Otherwise each record is kXfbStride bytes long and is
    // picked apart with memcpy at the fixed offsets that belong to the rewritten shader's output.
    exports.assign(inputs.vertexCount, VertexExports{});
    const auto* base = static_cast<const uint8_t*>(captured.mapped);
    for (uint32_t v = 0; v < inputs.vertexCount; ++v) {
        const uint8_t* vertex = base + size_t{v} * kXfbStride;
        VertexExports& e = exports[v];
        std::memcpy(e.position.data(), vertex + kXfbPositionOffset, 16);
        // The compiler negates y on the way out of every translated vertex shader; flipping the
        // sign bit back is exact for every value.
        uint32_t y;
        // Goes through an integer so that only the top bit changes. A captured -0.5 is 0xBF000000
        // and becomes 0x3F000000, which is 0.5; zeros and NaNs keep their other bits too.
        std::memcpy(&y, &e.position[1], 4);
        y ^= 0x80000000u;
        std::memcpy(&e.position[1], &y, 4);
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            std::memcpy(e.interpolators[slot].data(), vertex + kXfbSlotOffset + 16 * slot, 16);
        std::memcpy(e.clipDistances, vertex + kXfbClipOffset, sizeof(e.clipDistances));
        std::memcpy(&e.pointSize, vertex + kXfbPointSizeOffset, 4);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

DeviceReport probeDevice() {
    // The instance lives only for this call. Just the report leaves the function, since a physical
    // device handle would be useless once its instance is gone.
    InstanceHandle instance;
    std::string error;
    if (!createInstance(instance, &error)) {
        DeviceReport report;
        report.message = "no Vulkan device (" + error + ")";
        return report;
    }
    return chooseDevice(instance.get()).report;
}

std::vector<VertexExports> fullScreenTriangle(uint32_t width, uint32_t height,
                                              const Float4 (&topLeft)[20], const Float4 (&dx)[20],
                                              const Float4 (&dy)[20]) {
    return execution::fullScreenTriangle(width, height, topLeft, dx, dy);
}

}  // namespace zushaders::vkhost
