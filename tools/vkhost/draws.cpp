// Recording and running draws: the upload of the inputs, one render pass per pass, the
// readback copies, all in one submission; and the host's public draw calls.
#include <cstring>
#include <string>
#include <vector>

#include "draw/full_screen.h"
#include "vkhost/host_impl.h"
#include "vkhost/spirv_xfb.h"

#include "vkhost_inputs_frag.h"
#include "vkhost_replay_vert.h"

namespace zushaders::vkhost {

namespace {

// Copies a built-in shader's word array into the vector form that pipeline() takes. N is deduced
// from the array itself, so the copied length always matches the data.
template <size_t N>
std::vector<uint32_t> wordsOf(const uint32_t (&words)[N]) {
    return std::vector<uint32_t>(words, words + N);
}

}  // namespace

// Leaves the uploaded images in the layout that the descriptors name, so it has to be recorded
// before the first pass samples them. A draw without textures has an empty list and records
// nothing.
void Host::Impl::recordUploads(VkCommandBuffer commands, const BoundInputs& bound) const {
    for (const BoundInputs::Upload& upload : bound.uploads) {
        // UNDEFINED as the old layout lets the driver drop whatever the image held, which suits a
        // new image that the copy fills in full. There is no earlier access to wait for, hence top
        // of pipe and an empty source mask.
        imageBarrier(commands, upload.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                     VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
        vkCmdCopyBufferToImage(commands, upload.source, upload.image,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                               static_cast<uint32_t>(upload.regions.size()), upload.regions.data());
        // Without this second barrier a shader could sample texels that the copy has not yet
        // written. Both shader stages are named because the texture sets are visible to both.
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
    // Clear values go by attachment number: colours at 0-3 share one clear colour, and depth comes
    // last at index 4.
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
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, pipelineLayout.get(), 0,
                            kSetCount, bound.sets, 0, nullptr);
    // Viewport and scissor are dynamic state, so they must be set in the command buffer before a
    // draw. In return, one cached pipeline serves every render size.
    const VkViewport viewport = {0.0f, 0.0f, float(targets.width), float(targets.height),
                                 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {targets.width, targets.height}};
    vkCmdSetViewport(commands, 0, 1, &viewport);
    vkCmdSetScissor(commands, 0, 1, &scissor);
}

// Records one whole pass. A non-null passIndex reaches the fragment shader as a push constant; the
// ordinary draw passes null and pushes nothing.
void Host::Impl::recordPass(VkCommandBuffer commands, VkPipeline pipe, const BoundInputs& bound,
                            const Targets& targets, const DrawInputs& inputs, const Float4& clear,
                            const uint32_t* passIndex) const {
    beginPass(commands, pipe, bound, targets, clear, inputs.clearDepth);
    if (passIndex != nullptr)
        vkCmdPushConstants(commands, pipelineLayout.get(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, 4,
                           passIndex);
    // With no vertices the pass still begins and ends, so the targets hold the clear values and
    // the readback is still defined.
    if (inputs.vertexCount > 0)
        vkCmdDraw(commands, inputs.vertexCount, 1, 0, 0);
    vkCmdEndRenderPass(commands);
}

// Runs the checks that need no GPU work first, then gets the pipelines, binds the inputs, makes
// the targets and submits once. An empty vertex shader selects the built-in one. The targets are
// worth reading only after a true result; on a stuck device they have been moved away.
bool Host::Impl::run(const DrawShaders& shaders, const DrawInputs& inputs, bool inputsWanted,
                     bool drawWanted, Targets& targets, std::string* error) {
    if (!checkInputs(inputs, error))
        return false;
    const bool replay = shaders.vertex.empty();
    if (!replay && !looksLikeSpirv(shaders.vertex))
        return fail(error, "the vertex shader is not SPIR-V");
    if (drawWanted && !looksLikeSpirv(shaders.pixel))
        return fail(error, "the pixel shader is not SPIR-V");
    // Each vertex drawn needs its stored counterpart: 3 stored for a draw of 6 fails, while 6
    // stored for a draw of 3 passes and leaves the rest unused.
    if (replay && shaders.replayVertices.size() < inputs.vertexCount)
        return fail(error, "the built-in vertex shader has " +
                               std::to_string(shaders.replayVertices.size()) +
                               " vertices for a draw of " + std::to_string(inputs.vertexCount));

    static const std::vector<uint32_t> replayShader = wordsOf(kReplayVertexShader);
    static const std::vector<uint32_t> inputsShader = wordsOf(kInputsPixelShader);
    const std::vector<uint32_t>& vertex = replay ? replayShader : shaders.vertex;
    // These pointers hold the pipelines for the whole of run, whatever happens to the cache in
    // between. One that is not wanted stays null.
    SharedPipeline inputsPipe, drawPipe;
    if (inputsWanted && (inputsPipe = pipeline(PipelineKind::PixelInputs, vertex, inputsShader,
                                               inputs.topology, error)) == nullptr)
        return false;
    if (drawWanted && (drawPipe = pipeline(PipelineKind::Draw, vertex, shaders.pixel,
                                           inputs.topology, error)) == nullptr)
        return false;

    // This gives 6, 1 or 7 passes. Input passes come first, so the draw is pass 6 when both are
    // wanted and pass 0 when it is alone.
    const uint32_t passes = (inputsWanted ? kInputPasses : 0) + (drawWanted ? 1 : 0);
    BoundInputs bound;
    if (!bind(inputs, replay ? &shaders.replayVertices : nullptr, bound, error) ||
        !makeTargets(inputs.width, inputs.height, passes, targets, error))
        return false;
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    const bool done = resources->submit(
        [&](VkCommandBuffer commands) {
            recordUploads(commands, bound);
            for (uint32_t pass = 0; pass < passes; ++pass) {
                const bool inputsPass = inputsWanted && pass < kInputPasses;
                if (inputsPass)
                    recordPass(commands, inputsPipe->get(), bound, targets, inputs, zero, &pass);
                else
                    recordPass(commands, drawPipe->get(), bound, targets, inputs, inputs.clearColor,
                               nullptr);
                // The passes reuse the same images, so each must be copied out before the next one
                // clears them. Pass 2 lands after 2 * 4 = 8 colour images in the buffer, and depth
                // is copied for the last pass alone.
                recordReadback(commands, targets, pass * kColorTargets * targets.colorBytes(),
                               pass + 1 == passes);
            }
        },
        error);
    // A stuck device may still be using these objects, and leaving the scope would destroy them
    // under it. After an ordinary failure they are released here as usual.
    if (!done && resources->stuck()) {
        abandoned.push_back(std::make_shared<BoundInputs>(std::move(bound)));
        abandoned.push_back(std::make_shared<Targets>(std::move(targets)));
        abandoned.push_back(inputsPipe);
        abandoned.push_back(drawPipe);
    }
    return done;
}

bool Host::draw(const DrawShaders& shaders, const DrawInputs& inputs, DrawOutputs& outputs,
                std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, false, true, targets, error))
        return false;
    impl_->readOutputs(targets, 0, outputs);
    return true;
}

bool Host::capturePixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                              PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, false, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    return true;
}

bool Host::drawWithPixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                               DrawOutputs& outputs, PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, true, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    // The draw followed the recording passes, so its images start at pass index kInputPasses
    // instead of 0.
    impl_->readOutputs(targets, kInputPasses, outputs);
    return true;
}

// Runs the vertex shader alone and writes its outputs to a buffer through transform feedback. It
// has its own submission instead of using run, because there is no pixel shader and no image to
// read back.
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
    const Impl::SharedPipeline pipe = impl.pipeline(Impl::PipelineKind::VertexCapture, vertexShader,
                                                    {}, Topology::PointList, error);
    if (pipe == nullptr)
        return false;
    BoundInputs bound;
    Targets targets;
    MappedBuffer captured;
    const VkDeviceSize bytes = VkDeviceSize{inputs.vertexCount} * kXfbStride;
    // The replay argument is null because the caller's shader makes the vertices. The 1x1 target
    // exists only because a render pass needs a framebuffer.
    if (!impl.bind(inputs, nullptr, bound, error) || !impl.makeTargets(1, 1, 1, targets, error) ||
        !impl.resources->makeBuffer(bytes, VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT,
                                    captured, error))
        return false;
    const bool done = impl.resources->submit(
        [&](VkCommandBuffer commands) {
            impl.recordUploads(commands, bound);
            impl.beginPass(commands, pipe->get(), bound, targets, Float4{}, 1.0f);
            const VkBuffer buffer = captured.buffer.get();
            const VkDeviceSize offset = 0;
            const VkDeviceSize size = captured.size;
            // The buffer has to be bound before feedback begins, and the begin and end pair must
            // enclose the draw inside the render pass.
            impl.bindXfbBuffers(commands, 0, 1, &buffer, &offset, &size);
            impl.beginXfb(commands, 0, 0, nullptr, nullptr);
            if (inputs.vertexCount > 0)
                vkCmdDraw(commands, inputs.vertexCount, 1, 0, 0);
            impl.endXfb(commands, 0, 0, nullptr, nullptr);
            vkCmdEndRenderPass(commands);
            VkMemoryBarrier toHost = {VK_STRUCTURE_TYPE_MEMORY_BARRIER};
            toHost.srcAccessMask = VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT;
            toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
            // Makes the feedback writes visible to host reads, so the mapped buffer can be read
            // once the submission has finished.
            vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT,
                                 VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &toHost, 0, nullptr, 0, nullptr);
        },
        error);
    if (!done) {
        if (impl.resources->stuck()) {
            impl.abandoned.push_back(std::make_shared<BoundInputs>(std::move(bound)));
            impl.abandoned.push_back(std::make_shared<Targets>(std::move(targets)));
            impl.abandoned.push_back(std::make_shared<MappedBuffer>(std::move(captured)));
            impl.abandoned.push_back(pipe);
        }
        return false;
    }

    // Reached only after a successful submission; before that the buffer's contents mean nothing.
    readVertexExports(captured, inputs.vertexCount, exports);
    return true;
}

std::vector<VertexExports> fullScreenTriangle(uint32_t width, uint32_t height,
                                              const Float4 (&topLeft)[20], const Float4 (&dx)[20],
                                              const Float4 (&dy)[20]) {
    return execution::fullScreenTriangle(width, height, topLeft, dx, dy);
}

}  // namespace zushaders::vkhost
