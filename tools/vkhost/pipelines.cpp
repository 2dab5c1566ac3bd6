// The render pass that every draw uses and the graphics pipelines, cached by their shaders.
#include <string>
#include <vector>

#include "vkhost/host_impl.h"
#include "vkhost/spirv_xfb.h"

namespace zushaders::vkhost {

namespace {

// With no default label, a compiler can warn about an enumerator that lacks a case. The return
// after the switch catches values outside the enumeration.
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

}  // namespace

// Attachments 0 to kColorTargets - 1 are the colour targets and index kColorTargets is depth.
// makeTargets builds its views in the same order and formats, and a pass must begin with a clear
// value for each of them.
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
        // Undefined discards the old contents, which the clear replaces anyway. So the same pass
        // accepts a fresh image and one an earlier pass left in the transfer source layout.
        a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // recordReadback copies from this layout and has no image barrier of its own, so the pass
        // must end in it.
        a.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
        if (i < kColorTargets)
            colorRefs[i] = {i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    }
    // The loop above leaves depth out of colorRefs; its reference is this one, at the index after
    // the last colour target.
    VkAttachmentReference depthRef = {kColorTargets,
                                      VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = kColorTargets;
    subpass.pColorAttachments = colorRefs;
    subpass.pDepthStencilAttachment = &depthRef;

    // Depth can be written in the early or the late fragment tests, so both stages are named
    // beside colour output.
    const VkPipelineStageFlags attachmentStages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                  VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                  VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    const VkAccessFlags attachmentWrites =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Passes follow each other on the same images: the copy of one pass ends before the next
    // clears, and every write ends before its copy.
    VkSubpassDependency dependencies[2] = {};
    dependencies[0] = {VK_SUBPASS_EXTERNAL,
                       0,
                       VK_PIPELINE_STAGE_TRANSFER_BIT,
                       attachmentStages,
                       VK_ACCESS_TRANSFER_READ_BIT,
                       attachmentWrites | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT,
                       0};
    // Without this entry Vulkan's implicit dependency at the end of a pass would apply, and that
    // one does not make the writes visible to a transfer read.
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

// Returns a shared pipeline, from the cache when the same kind, topology and shader words were
// built before. Null means the build failed; failures are not stored, so the next call with the
// same shaders tries again.
Host::Impl::SharedPipeline Host::Impl::pipeline(PipelineKind kind,
                                                const std::vector<uint32_t>& vertex,
                                                const std::vector<uint32_t>& pixel,
                                                Topology topology, std::string* error) {
    std::string key;
    key.push_back(static_cast<char>(kind));
    key.push_back(static_cast<char>('0' + static_cast<int>(topology)));
    // Each shader's word count goes ahead of its words. Without it, vertex {1, 2} with pixel {3}
    // and vertex {1} with pixel {2, 3} would give the same key. The key holds the full code
    // instead of a hash, so two different shader pairs cannot collide.
    for (const std::vector<uint32_t>* words : {&vertex, &pixel}) {
        const size_t count = words->size();
        key.append(reinterpret_cast<const char*>(&count), sizeof(count));
        key.append(reinterpret_cast<const char*>(words->data()), count * sizeof(uint32_t));
    }
    if (auto found = pipelines.find(key); found != pipelines.end())
        return found->second;
    // A long campaign draws many shaders; a bounded cache keeps its memory flat. Pipelines
    // handed out earlier live on with their holders.
    if (pipelines.size() >= pipelineLimit)
        pipelines.clear();
    // The cache is emptied before the build, not after it: with a limit of 2, a third distinct
    // pipeline drops both entries and, if it builds, becomes the only one.
    auto created = std::make_shared<PipelineHandle>();
    if (createPipeline(kind, vertex, pixel, topology, *created, error) == VK_NULL_HANDLE)
        return nullptr;
    // A limit of 0 turns caching off: the size test above is then true on every miss and nothing
    // is stored, so each call builds anew.
    if (pipelineLimit > 0)
        pipelines.emplace(std::move(key), created);
    return created;
}

// Builds into out and returns its handle, or VK_NULL_HANDLE on failure. createLayouts and
// createRenderPass must have succeeded first. VertexCapture uses the vertex stage alone and leaves
// the pixel words unread.
VkPipeline Host::Impl::createPipeline(PipelineKind kind, const std::vector<uint32_t>& vertex,
                                      const std::vector<uint32_t>& pixel, Topology topology,
                                      PipelineHandle& out, std::string* error) {
    const bool capture = kind == PipelineKind::VertexCapture;
    // A copy, because the transform feedback additions are written to it. The caller's words, from
    // which the cache key is made, stay as they were.
    std::vector<uint32_t> vertexWords = vertex;
    if (capture && !addTransformFeedback(vertex, vertexWords, error))
        return VK_NULL_HANDLE;

    // Vulkan needs the modules only until the pipeline has been created, so local handles are
    // enough.
    ShaderModuleHandle modules[2];
    const std::vector<uint32_t>* code[2] = {&vertexWords, &pixel};
    // Index 0 is the vertex stage and 1 the pixel stage, so a count of 1 drops exactly the pixel
    // shader.
    const uint32_t stageCount = capture ? 1 : 2;
    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (uint32_t s = 0; s < stageCount; ++s) {
        VkShaderModuleCreateInfo info = {VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
        // Vulkan counts codeSize in bytes, while the vector counts 32-bit words.
        info.codeSize = code[s]->size() * sizeof(uint32_t);
        info.pCode = code[s]->data();
        if (!ZU_VK(vkCreateShaderModule(dev(), &info, nullptr, modules[s].put(dev())), error))
            return VK_NULL_HANDLE;
        stages[s].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[s].stage = s == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[s].module = modules[s].get();
        stages[s].pName = "main";
    }

    // Left without bindings and attributes: no vertex buffer feeds the shader, whose input has to
    // come through descriptors such as the replay binding.
    VkPipelineVertexInputStateCreateInfo vertexInput = {
        VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly = {
        VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // One captured vertex per vertex index: points, so no vertex is shared or repeated.
    assembly.topology = capture ? VK_PRIMITIVE_TOPOLOGY_POINT_LIST : topologyOf(topology);
    VkPipelineViewportStateCreateInfo viewport = {
        VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed here. The rectangles are dynamic state, so the command buffer must
    // set both before it draws.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster = {
        VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    // Capture needs only what the vertex stage writes. Discarding before rasterization means no
    // fragments arise and the attachments get no draw output.
    raster.rasterizerDiscardEnable = capture ? VK_TRUE : VK_FALSE;
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles of either facing are drawn, so a back-facing one still yields fragments and can
    // show up as such in the recorded frontFacing flag.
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
    // Vulkan writes no depth while the depth test is disabled, so the test is on with a comparison
    // that passes for every fragment.
    depth.depthTestEnable = VK_TRUE;
    depth.depthWriteEnable = VK_TRUE;
    depth.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    // Targets a pixel shader does not write keep the clear colour.
    const uint32_t written = kind == PipelineKind::Draw ? outputLocationMask(pixel) : 0xFu;
    VkPipelineColorBlendAttachmentState blend[kColorTargets] = {};
    // Bit i of the mask stands for target i. A mask of 0b0101 gives targets 0 and 2 all four
    // channels and gives 1 and 3 none. Kinds other than Draw use 0xF, which enables targets 0 to
    // 3.
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        blend[i].colorWriteMask = (written & (1u << i)) != 0
                                      ? VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT |
                                            VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT
                                      : 0;
    }
    VkPipelineColorBlendStateCreateInfo blendState = {
        VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blendState.attachmentCount = kColorTargets;
    blendState.pAttachments = blend;
    // Keeping the viewport and scissor out of the pipeline lets one pipeline serve targets of
    // different sizes, which is why the cache key holds no width or height.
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
    // The new handle is written straight into out, so the get() below returns the pipeline just
    // made.
    VkPipeline* slot = out.put(dev());
    if (!ZU_VK(vkCreateGraphicsPipelines(dev(), VK_NULL_HANDLE, 1, &info, nullptr, slot), error))
        return VK_NULL_HANDLE;
    return out.get();
}

}  // namespace zushaders::vkhost
