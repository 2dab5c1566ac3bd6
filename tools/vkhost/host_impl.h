// The host's state and the jobs it is split into: opening the device (device.cpp), the
// descriptor layouts of the binding model (layout.cpp), binding one draw's inputs (inputs.cpp),
// the render pass and pipelines (pipelines.cpp), recording and running draws (draws.cpp) and
// reading the results back (readback.cpp).
#pragma once

#include <vulkan/vulkan.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkhost/device.h"
#include "vkhost/host.h"
#include "vkhost/layout.h"
#include "vkhost/resources.h"

namespace zushaders::vkhost {

using execution::Float4;
using execution::SamplerDesc;
using execution::TextureImage;
using execution::TextureKind;
using execution::Topology;

inline constexpr uint32_t kColorTargets = 4;
inline constexpr uint32_t kReplayVec4PerVertex = 21;  // position, then the 20 slots
inline constexpr uint32_t kSlots = 20;
inline constexpr uint32_t kInputPasses = 6;  // five of four slots each, then position and facing
inline constexpr uint32_t kMaxRenderSize = 4096;
inline constexpr VkFormat kColorFormat = VK_FORMAT_R32G32B32A32_SFLOAT;
inline constexpr VkFormat kDepthFormat = VK_FORMAT_D32_SFLOAT;

inline bool fail(std::string* error, std::string message) {
    if (error != nullptr)
        *error = std::move(message);
    return false;
}

inline bool looksLikeSpirv(const std::vector<uint32_t>& words) {
    return words.size() >= 5 && words[0] == 0x07230203u;
}

// What one draw binds: constant buffers, textures, samplers, vertex buffers and the sets that
// point at them. Everything is released together when the draw is done.
struct BoundInputs {
    MappedBuffer uniforms[kConstantBufferCount];
    MappedBuffer replay;
    std::vector<Image> textures[kTextureArrayCount];
    std::vector<SamplerHandle> samplers;
    std::vector<MappedBuffer> buffers;
    MappedBuffer staging;
    struct Upload {
        VkBuffer source;
        VkImage image;
        std::vector<VkBufferImageCopy> regions;
    };
    std::vector<Upload> uploads;
    DescriptorPoolHandle pool;
    VkDescriptorSet sets[kSetCount] = {};
};

// The render targets of one draw and the host buffer they are copied into.
struct Targets {
    uint32_t width = 0;
    uint32_t height = 0;
    Image color[kColorTargets];
    Image depth;
    FramebufferHandle framebuffer;
    MappedBuffer readback;

    size_t pixelCount() const { return size_t{width} * height; }
    VkDeviceSize colorBytes() const { return pixelCount() * 16; }
};

struct Host::Impl {
    // Destroyed in reverse order: everything before the device, the device before the instance.
    InstanceHandle instance;
    DeviceChoice choice;
    DeviceHandle device;
    VkQueue queue = VK_NULL_HANDLE;
    std::unique_ptr<Resources> resources;
    SetLayoutHandle setLayouts[kSetCount];
    PipelineLayoutHandle pipelineLayout;
    RenderPassHandle renderPass;
    Image dummyTextures[kTextureArrayCount];
    SamplerHandle dummySampler;
    MappedBuffer dummyBuffer;
    // Shared: a lookup that empties the full cache must not destroy a pipeline that an earlier
    // lookup handed out for the same submission.
    std::map<std::string, std::shared_ptr<const PipelineHandle>> pipelines;
    size_t pipelineLimit = 64;
    // What a submission that never finished was using: kept, never destroyed (the host itself is
    // given up at its end then).
    std::vector<std::shared_ptr<const void>> abandoned;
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
    bool bindConstants(const DrawInputs& inputs, const std::vector<VertexExports>* replay,
                       BoundInputs& bound, std::string* error);
    bool bindTextures(const DrawInputs& inputs, BoundInputs& bound, std::string* error);
    bool bindSamplersAndBuffers(const DrawInputs& inputs, BoundInputs& bound, std::string* error);
    bool allocateSets(BoundInputs& bound, std::string* error);
    void writeSets(BoundInputs& bound);
    bool makeTargets(uint32_t width, uint32_t height, uint32_t passes, Targets& targets,
                     std::string* error);

    enum class PipelineKind : char { Draw = 'd', PixelInputs = 'p', VertexCapture = 'v' };
    using SharedPipeline = std::shared_ptr<const PipelineHandle>;
    // Null with the reason in error when the pipeline cannot be made.
    SharedPipeline pipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                            const std::vector<uint32_t>& pixel, Topology topology,
                            std::string* error);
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

// The vertices that transform feedback wrote into `captured`, position as the shader wrote it.
void readVertexExports(const MappedBuffer& captured, uint32_t vertexCount,
                       std::vector<VertexExports>& exports);

}  // namespace zushaders::vkhost
