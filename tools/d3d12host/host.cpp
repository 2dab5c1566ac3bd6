/*
 * Runs draws on a Direct3D 12 device and brings the results back as plain arrays: colours and
 * depth, the pixel shader's inputs, or the vertex shader's exports. The drawing methods of Host go
 * through Host::Impl::run, which checks the inputs, fetches pipelines, records the passes, submits
 * them and maps a readback buffer for the read functions to unpack. captureVertices takes a
 * similar course with stream output in place of render targets. They share one command allocator,
 * one command list and one set of descriptor heaps, so a submission must finish before the next is
 * recorded. A wait that times out retires the host, and what the device may still use is kept
 * alive.
 */
#include "d3d12host/host.h"

#include <zushaders/abi.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "d3d12host/d3d12_platform.h"
#include "d3d12host/resources.h"

#include "d3d12host_capture_gs.h"
#include "d3d12host_inputs_ps.h"
#include "d3d12host_replay_vs.h"

namespace zushaders::d3d12host {

namespace {

using execution::Float4;
using execution::Topology;

constexpr uint32_t kColorTargets = 4;
constexpr uint32_t kSlots = 20;
constexpr uint32_t kInputPasses = 6;  // five of four slots each, then position and facing
constexpr uint32_t kMaxRenderSize = 4096;
// On reaching this count, pipeline() empties the whole cache before it adds another.
constexpr size_t kMaxCachedPipelines = 64;
constexpr DXGI_FORMAT kColorFormat = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr DXGI_FORMAT kDepthFormat = DXGI_FORMAT_D32_FLOAT;
constexpr const char* kRetiredMessage =
    "the device never finished an earlier submission; this host cannot be used";

// The constant buffers the binding model puts in root descriptors, in root parameter order.
constexpr uint32_t kConstantRegisters[] = {kVertexConstantsRegister, kPixelConstantsRegister,
                                           kDrawConstantsRegister, kScaleConstantsRegister,
                                           kAmbientOcclusionRegister};
// The host's own bindings, for its built-in shaders: a space no translated shader uses.
constexpr uint32_t kHostSpace = 100;
constexpr uint32_t kReplayRegister = 0;  // t0: the replayed vertices
constexpr uint32_t kPassRegister = 0;    // b0: the pixel input pass

// Root parameters: the constant buffers, one table per SRV space (as in kSrvSpaces), the
// sampler table, then the host's two.
constexpr UINT kFirstTableParameter = std::size(kConstantRegisters);
// With five constant buffers at parameters 0 to 4, the SRV tables start at 5 and the sampler table
// follows the last of them. createRootSignature and bindRoot both rely on this numbering.
constexpr UINT kSamplerParameter = kFirstTableParameter + kSrvSpaceCount;
constexpr UINT kReplayParameter = kSamplerParameter + 1;
constexpr UINT kPassParameter = kReplayParameter + 1;
constexpr UINT kRootParameterCount = kPassParameter + 1;

// Stream output of the built-in geometry shader: position, the 20 slots, six clip distances.
constexpr UINT kCaptureStride = (4 + 4 * kSlots + 6) * 4;

// Returns false so that callers can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, std::string message) {
    if (error != nullptr)
        *error = std::move(message);
    return false;
}

std::vector<uint8_t> bytesOf(const unsigned char* data, size_t size) {
    return std::vector<uint8_t>(data, data + size);
}

// Tests only the length and the leading four characters, so an empty or cut-off object is refused
// before a pipeline is built from it. The parts inside are not examined.
bool looksLikeDxil(const std::vector<uint8_t>& object) {
    return object.size() >= 32 && std::memcmp(object.data(), "DXBC", 4) == 0;
}

// TriangleList leaves the switch to share the final return, so a value outside the enum also draws
// as a triangle list.
D3D12_PRIMITIVE_TOPOLOGY primitiveOf(Topology topology) {
    switch (topology) {
        case Topology::PointList:
            return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
        case Topology::TriangleStrip:
            return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
        case Topology::TriangleList:
            break;
    }
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
}

// A pipeline state holds only the class of primitive; lists and strips share one, and bindRoot
// sets the exact topology on the command list.
D3D12_PRIMITIVE_TOPOLOGY_TYPE primitiveTypeOf(Topology topology) {
    return topology == Topology::PointList ? D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT
                                           : D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
}

// The render targets of one draw, and the readback buffer every pass is copied into.
struct Targets {
    uint32_t width = 0;
    uint32_t height = 0;
    Com<ID3D12Resource> color[kColorTargets];
    Com<ID3D12Resource> depth;
    Com<ID3D12Resource> readback;
    // Both offsets count from the start of a pass. The depth offset equals the size of four colour
    // targets, and the readers divide it by four to find one target's size.
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT colorLayout = {};
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT depthLayout = {};
    uint64_t passBytes = 0;  // one pass: four colour targets and the depth buffer
    // Null until run() has mapped the readback buffer; it points into that buffer, so it is valid
    // only while the buffer is held.
    const uint8_t* mapped = nullptr;

    size_t pixelCount() const { return size_t{width} * height; }
};

}  // namespace

struct Host::Impl {
    DeviceReport report;
    Com<ID3D12Device> device;
    Com<ID3D12CommandQueue> queue;
    Com<ID3D12CommandAllocator> allocator;
    Com<ID3D12GraphicsCommandList> commands;
    Com<ID3D12Fence> fence;
    // The last value signalled. It starts at zero like the fence, and submit() raises it by one,
    // so each value stands for one submission.
    uint64_t fenceValue = 0;
    std::unique_ptr<platform::FenceWaiter> waiter;
    Com<ID3D12RootSignature> rootSignature;
    Com<ID3D12DescriptorHeap> viewHeap;     // the SRV tables, kDescriptorArraySize per space
    Com<ID3D12DescriptorHeap> samplerHeap;  // the sampler table
    Com<ID3D12DescriptorHeap> targetHeap;   // four render target views
    Com<ID3D12DescriptorHeap> depthHeap;    // one depth view
    UINT viewIncrement = 0;
    UINT samplerIncrement = 0;
    UINT targetIncrement = 0;
    // Two minutes, unless setTimeoutMilliseconds changes it.
    uint32_t timeoutMilliseconds = 120000;
    // Set by submit() when a wait times out and never cleared; checkInputs then turns away further
    // work.
    bool retired = false;
    // Keyed by kind, topology and the complete bytes of both shaders, so a hit is an exact match,
    // not a matching hash.
    std::map<std::string, Com<ID3D12PipelineState>> pipelines;

    bool init(std::string* error);
    bool createRootSignature(std::string* error);
    bool createHeaps(std::string* error);
    bool makeTargets(uint32_t width, uint32_t height, uint32_t passes, Targets& targets,
                     std::string* error);

    // The values become the first character of the cache key and must stay distinct, or pipelines
    // of different kinds would be mixed up.
    enum class PipelineKind : char { Draw = 'd', PixelInputs = 'p', VertexCapture = 'v' };
    // A reference of the caller's own: a later lookup may empty the cache.
    Com<ID3D12PipelineState> pipeline(PipelineKind kind, const std::vector<uint8_t>& vertex,
                                      const std::vector<uint8_t>& pixel, Topology topology,
                                      std::string* error);
    bool createPipeline(PipelineKind kind, const std::vector<uint8_t>& vertex,
                        const std::vector<uint8_t>& pixel, Topology topology,
                        Com<ID3D12PipelineState>& out, std::string* error);

    bool checkInputs(const DrawInputs& inputs, std::string* error) const;
    bool beginCommands(std::string* error);
    void bindRoot(const BoundInputs& bound, ID3D12PipelineState* pipe, Topology topology);
    void recordPass(ID3D12PipelineState* pipe, const BoundInputs& bound, const Targets& targets,
                    const DrawInputs& inputs, const Float4& clear, const uint32_t* passIndex);
    void recordReadback(const Targets& targets, uint64_t offset, bool withDepth);
    // Closes and submits the command list and waits for it; a wait that times out retires the
    // host, and `inUse` is kept alive with it.
    bool submit(std::shared_ptr<void> inUse, std::string* error);
    // On success `targets` holds the mapped results of all passes, one after the other. When both
    // kinds are wanted, the six input passes come first and the draw is pass 6.
    bool run(const DrawShaders& shaders, const DrawInputs& inputs, bool inputsWanted,
             bool drawWanted, Targets& targets, std::string* error);
    void readOutputs(const Targets& targets, uint32_t pass, DrawOutputs& outputs) const;
    void readPixelInputs(const Targets& targets, PixelInputs& pixels) const;

    // What submissions that never finished were using: kept, never released.
    std::vector<std::shared_ptr<void>> abandoned;
};

// Fills the report as it goes, so a failure part of the way still leaves what was learned about
// the device. The other methods need everything made here.
bool Host::Impl::init(std::string* error) {
    if (!ZU_D3D(platform::createDevice(D3D_FEATURE_LEVEL_11_0, device.putTyped()), error))
        return false;
    report.found = true;

    // The field works both ways: it goes in as the highest model to ask about and comes back as
    // what the device supports, so nothing above 6.0 is ever reported here.
    D3D12_FEATURE_DATA_SHADER_MODEL model = {D3D_SHADER_MODEL_6_0};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &model, sizeof(model))))
        report.highestShaderModel = model.HighestShaderModel;
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1,
                                        D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_12_1};
    D3D12_FEATURE_DATA_FEATURE_LEVELS levelData = {};
    levelData.NumFeatureLevels = static_cast<UINT>(std::size(levels));
    levelData.pFeatureLevelsRequested = levels;
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levelData,
                                              sizeof(levelData))))
        report.featureLevel = levelData.MaxSupportedFeatureLevel;
    D3D12_FEATURE_DATA_ROOT_SIGNATURE root = {D3D_ROOT_SIGNATURE_VERSION_1_0};
    if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &root, sizeof(root))))
        report.rootSignatureVersion = root.HighestVersion;
    // Zeroed first, so a query that fails leaves a tier below 2 and the device is turned down.
    D3D12_FEATURE_DATA_D3D12_OPTIONS options = {};
    device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof(options));
    if (report.highestShaderModel < D3D_SHADER_MODEL_6_0)
        report.message = "the device does not run shader model 6.0 (DXIL)";
    else if (options.ResourceBindingTier < D3D12_RESOURCE_BINDING_TIER_2)
        report.message = "the device lacks resource binding tier 2 (unbounded SRV tables)";
    // The reason stays in the report as well as in the error, which lets probeDevice pass it on
    // unchanged.
    if (!report.message.empty())
        return fail(error, report.message);

    D3D12_COMMAND_QUEUE_DESC queueDesc = {};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    // A new command list is open for recording. It is closed at once because beginCommands starts
    // with a reset, which only a closed list accepts. The fence starts at zero to agree with
    // fenceValue.
    if (!ZU_D3D(device->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.put()),
                error) ||
        !ZU_D3D(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                               IID_ID3D12CommandAllocator, allocator.put()),
                error) ||
        !ZU_D3D(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.get(),
                                          nullptr, IID_ID3D12GraphicsCommandList, commands.put()),
                error) ||
        !ZU_D3D(commands->Close(), error) ||
        !ZU_D3D(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, fence.put()), error))
        return false;
    waiter = std::make_unique<platform::FenceWaiter>();
    if (!waiter->valid())
        return fail(error, "the fence event cannot be created");
    return createRootSignature(error) && createHeaps(error);
}

// Builds the one root signature that every pipeline uses, the built-in shaders' included, so
// bindRoot can bind the same parameters whatever is drawn.
bool Host::Impl::createRootSignature(std::string* error) {
    D3D12_ROOT_PARAMETER parameters[kRootParameterCount] = {};
    // The parameter number is the index into kConstantRegisters, the same index bindRoot uses for
    // the buffer addresses.
    for (UINT b = 0; b < std::size(kConstantRegisters); ++b) {
        parameters[b].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
        parameters[b].Descriptor = {kConstantRegisters[b], kConstantBufferSpace};
        parameters[b].ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    }
    // Each space is one unbounded range at its register: the shader indexes it with the
    // descriptor indices of ZUDrawConstants.
    D3D12_DESCRIPTOR_RANGE ranges[kSrvSpaceCount + 1] = {};
    // The loop runs one step past the SRV spaces, and that last step makes the sampler table,
    // which lands on kSamplerParameter. Samplers need a table of their own because Direct3D does
    // not let them share one with SRVs.
    for (UINT r = 0; r <= kSrvSpaceCount; ++r) {
        const bool sampler = r == kSrvSpaceCount;
        ranges[r].RangeType =
            sampler ? D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER : D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
        ranges[r].NumDescriptors = UINT_MAX;
        ranges[r].BaseShaderRegister = kResourceArrayRegister;
        ranges[r].RegisterSpace = sampler ? kSamplerSpace : kSrvSpaces[r];
        ranges[r].OffsetInDescriptorsFromTableStart = 0;
        D3D12_ROOT_PARAMETER& table = parameters[kFirstTableParameter + r];
        table.ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
        // Only a pointer to the range is stored, so `ranges` has to live until the signature has
        // been serialized.
        table.DescriptorTable = {1, &ranges[r]};
        table.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL;
    }
    // A root SRV takes a buffer's address directly, so the replayed vertices use no slot in the
    // view heap.
    parameters[kReplayParameter].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    parameters[kReplayParameter].Descriptor = {kReplayRegister, kHostSpace};
    parameters[kReplayParameter].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
    parameters[kPassParameter].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    // A single 32-bit value, set by recordPass for each input pass without a buffer to fill.
    parameters[kPassParameter].Constants = {kPassRegister, kHostSpace, 1};
    parameters[kPassParameter].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;

    D3D12_ROOT_SIGNATURE_DESC desc = {};
    desc.NumParameters = kRootParameterCount;
    desc.pParameters = parameters;
    // Without this flag the vertex capture pipeline could not use stream output. The input
    // assembler flag is left out, as no pipeline here has an input layout.
    desc.Flags = D3D12_ROOT_SIGNATURE_FLAG_ALLOW_STREAM_OUTPUT;
    Com<ID3DBlob> blob;
    Com<ID3DBlob> messages;
    const HRESULT serialized =
        platform::serializeRootSignature(desc, blob.putTyped(), messages.putTyped());
    // Handled apart from ZU_D3D so that the serializer's own explanation, when there is one, can
    // be added to the error.
    if (FAILED(serialized)) {
        std::string text = "D3D12SerializeRootSignature failed: " + hresultText(serialized);
        if (messages)
            text += ": " + std::string(static_cast<const char*>(messages->GetBufferPointer()),
                                       messages->GetBufferSize());
        return fail(error, text);
    }
    return ZU_D3D(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                              IID_ID3D12RootSignature, rootSignature.put()),
                  error);
}

bool Host::Impl::createHeaps(std::string* error) {
    // Shaders read views and samplers through their heaps, so those two must be shader visible.
    // Render target and depth views are only used while recording, and Direct3D does not allow
    // their heaps the flag.
    const auto make = [&](D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count, bool visible,
                          Com<ID3D12DescriptorHeap>& heap) {
        D3D12_DESCRIPTOR_HEAP_DESC desc = {};
        desc.Type = type;
        desc.NumDescriptors = count;
        desc.Flags =
            visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
        return ZU_D3D(device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.put()),
                      error);
    };
    if (!make(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kSrvSpaceCount * kDescriptorArraySize, true,
              viewHeap) ||
        !make(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kDescriptorArraySize, true, samplerHeap) ||
        !make(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, kColorTargets, false, targetHeap) ||
        !make(D3D12_DESCRIPTOR_HEAP_TYPE_DSV, 1, false, depthHeap))
        return false;
    // The distance between descriptors differs from device to device, so it is asked for once and
    // used for all steps through the heaps.
    viewIncrement =
        device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerIncrement = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    targetIncrement = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    return true;
}

// Makes fresh textures for each run and writes their views over the previous ones in the shared
// heaps. recordPass takes the views from there, so it has to come after this.
bool Host::Impl::makeTargets(uint32_t width, uint32_t height, uint32_t passes, Targets& targets,
                             std::string* error) {
    targets.width = width;
    targets.height = height;
    D3D12_RESOURCE_DESC desc =
        textureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, width, height, 1, 1, kColorFormat);
    desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    D3D12_CPU_DESCRIPTOR_HANDLE view = targetHeap->GetCPUDescriptorHandleForHeapStart();
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        // Created in the state that recordPass draws in and that recordReadback restores after its
        // copy, so the first pass needs no barrier.
        if (!createResource(device.get(), D3D12_HEAP_TYPE_DEFAULT, desc,
                            D3D12_RESOURCE_STATE_RENDER_TARGET, targets.color[i], error))
            return false;
        device->CreateRenderTargetView(targets.color[i].get(), nullptr, view);
        view.ptr += targetIncrement;
    }
    D3D12_RESOURCE_DESC depthDesc =
        textureDesc(D3D12_RESOURCE_DIMENSION_TEXTURE2D, width, height, 1, 1, kDepthFormat);
    depthDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (!createResource(device.get(), D3D12_HEAP_TYPE_DEFAULT, depthDesc,
                        D3D12_RESOURCE_STATE_DEPTH_WRITE, targets.depth, error))
        return false;
    device->CreateDepthStencilView(targets.depth.get(), nullptr,
                                   depthHeap->GetCPUDescriptorHandleForHeapStart());

    UINT64 colorBytes = 0;
    UINT64 depthBytes = 0;
    // The footprints give the row pitch a copy needs, which is padded to 256 bytes, and the total
    // size of one texture.
    device->GetCopyableFootprints(&desc, 0, 1, 0, &targets.colorLayout, nullptr, nullptr,
                                  &colorBytes);
    device->GetCopyableFootprints(&depthDesc, 0, 1, 0, &targets.depthLayout, nullptr, nullptr,
                                  &depthBytes);
    // Rounds up to the alignment of 512 bytes that a texture's offset in a buffer must have. For
    // 4x4 pixels a colour row of 64 bytes takes 256, and a target rounds up to 1024 bytes. The
    // depth buffer also comes to 1024, so depth starts at 4096 and a pass takes 5120 bytes.
    const auto aligned = [](UINT64 v) {
        return (v + D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1) &
               ~UINT64{D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT - 1};
    };
    colorBytes = aligned(colorBytes);
    targets.passBytes = kColorTargets * colorBytes + aligned(depthBytes);
    targets.colorLayout.Offset = 0;
    targets.depthLayout.Offset = kColorTargets * colorBytes;
    // The passes lie end to end, and as passBytes is itself a multiple of the alignment, every
    // pass starts at a valid offset.
    if (!createResource(device.get(), D3D12_HEAP_TYPE_READBACK,
                        bufferDesc(targets.passBytes * passes), D3D12_RESOURCE_STATE_COPY_DEST,
                        targets.readback, error))
        return false;
    return true;
}

// Looks the pipeline up by its exact contents and builds it on a miss. An empty result means
// failure, with the reason in `error`; failures are not cached, so the same shaders are tried
// again next time.
Com<ID3D12PipelineState> Host::Impl::pipeline(PipelineKind kind, const std::vector<uint8_t>& vertex,
                                              const std::vector<uint8_t>& pixel, Topology topology,
                                              std::string* error) {
    std::string key;
    key.push_back(static_cast<char>(kind));
    key.push_back(static_cast<char>('0' + static_cast<int>(topology)));
    // Each shader's length goes in ahead of its bytes. Without it, shaders "AB" and "C" would give
    // the same key as "A" and "BC".
    for (const std::vector<uint8_t>* bytes : {&vertex, &pixel}) {
        const size_t count = bytes->size();
        key.append(reinterpret_cast<const char*>(&count), sizeof(count));
        key.append(reinterpret_cast<const char*>(bytes->data()), count);
    }
    if (auto found = pipelines.find(key); found != pipelines.end())
        return Com<ID3D12PipelineState>::share(found->second.get());
    // A long campaign draws many shaders; a bounded cache keeps its memory flat.
    if (pipelines.size() >= kMaxCachedPipelines)
        pipelines.clear();
    Com<ID3D12PipelineState> created;
    if (!createPipeline(kind, vertex, pixel, topology, created, error))
        return {};
    // The cache keeps one reference and the caller gets another. In run() the second lookup may
    // clear the cache while the first pipeline is still needed.
    return Com<ID3D12PipelineState>::share(
        pipelines.emplace(std::move(key), std::move(created)).first->second.get());
}

bool Host::Impl::createPipeline(PipelineKind kind, const std::vector<uint8_t>& vertex,
                                const std::vector<uint8_t>& pixel, Topology topology,
                                Com<ID3D12PipelineState>& out, std::string* error) {
    // Copied from the built-in array once, at the first call, then reused; the description below
    // only points at these bytes.
    static const std::vector<uint8_t> captureShader =
        bytesOf(kCaptureGeometryShader, sizeof(kCaptureGeometryShader));
    const bool capture = kind == PipelineKind::VertexCapture;
    // Zeroed, so whatever is not set below stays off, blending and the input layout included. With
    // no input layout, vertex shaders get their data through the root signature.
    D3D12_GRAPHICS_PIPELINE_STATE_DESC desc = {};
    desc.pRootSignature = rootSignature.get();
    desc.VS = {vertex.data(), vertex.size()};
    if (!capture)
        desc.PS = {pixel.data(), pixel.size()};

    // The capture's stream output: the geometry shader's outputs in the order of VertexExports.
    D3D12_SO_DECLARATION_ENTRY entries[1 + kSlots + 2] = {};
    // Stream output takes a pointer to the stride, so it needs a variable that lives until the
    // pipeline is created.
    const UINT stride = kCaptureStride;
    if (capture) {
        desc.GS = {captureShader.data(), captureShader.size()};
        // Each entry names the stream, semantic, semantic index, first component, component count
        // and buffer. The 23 entries add up to 4 + 80 + 6 = 90 floats, or 360 bytes, which must
        // agree with kCaptureStride and with the offsets captureVertices reads.
        entries[0] = {0, "ZUPOSITION", 0, 0, 4, 0};
        for (UINT s = 0; s < kSlots; ++s)
            entries[1 + s] = {0, "ZUSLOT", s, 0, 4, 0};
        // An entry covers at most four components, so the six clip distances are split into four
        // and two.
        entries[1 + kSlots] = {0, "ZUCLIP", 0, 0, 4, 0};
        entries[2 + kSlots] = {0, "ZUCLIP", 1, 0, 2, 0};
        desc.StreamOutput.pSODeclaration = entries;
        desc.StreamOutput.NumEntries = static_cast<UINT>(std::size(entries));
        desc.StreamOutput.pBufferStrides = &stride;
        desc.StreamOutput.NumStrides = 1;
        // The captured vertices go to the buffer only; nothing is passed on to the rasterizer.
        desc.StreamOutput.RasterizedStream = D3D12_SO_NO_RASTERIZED_STREAM;
    }

    // Targets a pixel shader does not write keep the clear colour.
    const uint32_t written = kind == PipelineKind::Draw ? dxilTargetMask(pixel) : 0xFu;
    // Without this, target 0's settings would apply to all four, and the write masks could not
    // differ.
    desc.BlendState.IndependentBlendEnable = TRUE;
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        D3D12_RENDER_TARGET_BLEND_DESC& blend = desc.BlendState.RenderTarget[i];
        blend.SrcBlend = blend.SrcBlendAlpha = D3D12_BLEND_ONE;
        blend.DestBlend = blend.DestBlendAlpha = D3D12_BLEND_ZERO;
        blend.BlendOp = blend.BlendOpAlpha = D3D12_BLEND_OP_ADD;
        blend.LogicOp = D3D12_LOGIC_OP_NOOP;
        // A shader that writes targets 0 and 2 has mask 5, so targets 1 and 3 are masked off. If
        // dxilTargetMask finds no targets, all four keep the clear colour. The input passes use
        // 0xF and write them all.
        blend.RenderTargetWriteMask = (written & (1u << i)) != 0 ? D3D12_COLOR_WRITE_ENABLE_ALL : 0;
    }
    // A zero sample mask would discard every sample, so the zeroed description needs this set.
    desc.SampleMask = UINT_MAX;
    desc.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    desc.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    // Direct3D's default: clockwise on screen is the front.
    desc.RasterizerState.FrontCounterClockwise = FALSE;
    desc.RasterizerState.DepthClipEnable = TRUE;
    // Depth is recorded, not tested: the last fragment at a pixel wins, like its colours.
    desc.DepthStencilState.DepthEnable = capture ? FALSE : TRUE;
    // Direct3D writes depth only with the depth test enabled, so the test is on but set to pass
    // always.
    desc.DepthStencilState.DepthWriteMask =
        capture ? D3D12_DEPTH_WRITE_MASK_ZERO : D3D12_DEPTH_WRITE_MASK_ALL;
    desc.DepthStencilState.DepthFunc = D3D12_COMPARISON_FUNC_ALWAYS;
    // One captured vertex per vertex index: points, so no vertex is shared or repeated.
    desc.PrimitiveTopologyType =
        capture ? D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT : primitiveTypeOf(topology);
    // The capture has neither colour nor depth targets, and the formats must say the same.
    desc.NumRenderTargets = capture ? 0 : kColorTargets;
    for (uint32_t i = 0; i < desc.NumRenderTargets; ++i)
        desc.RTVFormats[i] = kColorFormat;
    desc.DSVFormat = capture ? DXGI_FORMAT_UNKNOWN : kDepthFormat;
    desc.SampleDesc.Count = 1;
    return ZU_D3D(device->CreateGraphicsPipelineState(&desc, IID_ID3D12PipelineState, out.put()),
                  error);
}

// Runs before a call records or creates anything on the device, so a refused draw leaves the
// command list and heaps untouched.
bool Host::Impl::checkInputs(const DrawInputs& inputs, std::string* error) const {
    // A device still busy with work that never finished may block any call made on it.
    if (retired)
        return fail(error, kRetiredMessage);
    // An empty target cannot be created, and the upper limit bounds the readback memory. The
    // message spells out 4096, so it has to change along with kMaxRenderSize.
    if (inputs.width == 0 || inputs.height == 0 || inputs.width > kMaxRenderSize ||
        inputs.height > kMaxRenderSize)
        return fail(error, "render size " + std::to_string(inputs.width) + "x" +
                               std::to_string(inputs.height) + " is outside 1-4096");
    return checkDescriptorCounts(inputs, error);
}

// Resetting the allocator reuses its memory, which is allowed only once the device has finished
// the commands in it; the wait in submit() sees to that. After this the list is open, and a caller
// that gives up before submit() must close it or the next reset fails.
bool Host::Impl::beginCommands(std::string* error) {
    return ZU_D3D(allocator->Reset(), error) &&
           ZU_D3D(commands->Reset(allocator.get(), nullptr), error);
}

// Sets everything a draw needs except targets, viewport and scissor. The heaps and the root
// signature come before the root arguments, which are set against them.
void Host::Impl::bindRoot(const BoundInputs& bound, ID3D12PipelineState* pipe, Topology topology) {
    ID3D12DescriptorHeap* heaps[] = {viewHeap.get(), samplerHeap.get()};
    commands->SetDescriptorHeaps(2, heaps);
    commands->SetGraphicsRootSignature(rootSignature.get());
    commands->SetPipelineState(pipe);
    for (UINT b = 0; b < std::size(kConstantRegisters); ++b)
        commands->SetGraphicsRootConstantBufferView(b, bound.constantAddress[b]);
    // Each SRV space owns a block of kDescriptorArraySize descriptors, in the order of kSrvSpaces,
    // so table r starts r blocks into the heap.
    D3D12_GPU_DESCRIPTOR_HANDLE table = viewHeap->GetGPUDescriptorHandleForHeapStart();
    for (UINT r = 0; r < kSrvSpaceCount; ++r) {
        commands->SetGraphicsRootDescriptorTable(kFirstTableParameter + r, table);
        table.ptr += UINT64{kDescriptorArraySize} * viewIncrement;
    }
    commands->SetGraphicsRootDescriptorTable(kSamplerParameter,
                                             samplerHeap->GetGPUDescriptorHandleForHeapStart());
    commands->SetGraphicsRootShaderResourceView(kReplayParameter, bound.replayAddress);
    commands->IASetPrimitiveTopology(primitiveOf(topology));
}

// Clears the shared targets and draws once. The real draw passes a null passIndex, which leaves
// the pass constant unset; only the input passes supply one.
void Host::Impl::recordPass(ID3D12PipelineState* pipe, const BoundInputs& bound,
                            const Targets& targets, const DrawInputs& inputs, const Float4& clear,
                            const uint32_t* passIndex) {
    const D3D12_CPU_DESCRIPTOR_HANDLE colorViews = targetHeap->GetCPUDescriptorHandleForHeapStart();
    const D3D12_CPU_DESCRIPTOR_HANDLE depthView = depthHeap->GetCPUDescriptorHandleForHeapStart();
    D3D12_CPU_DESCRIPTOR_HANDLE view = colorViews;
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        commands->ClearRenderTargetView(view, clear.data(), 0, nullptr);
        view.ptr += targetIncrement;
    }
    commands->ClearDepthStencilView(depthView, D3D12_CLEAR_FLAG_DEPTH, inputs.clearDepth, 0, 0,
                                    nullptr);
    // TRUE says the four views lie next to each other in the heap, so the first handle is enough
    // for all of them.
    commands->OMSetRenderTargets(kColorTargets, &colorViews, TRUE, &depthView);
    const D3D12_VIEWPORT viewport = {
        0.0f, 0.0f, static_cast<float>(targets.width), static_cast<float>(targets.height),
        0.0f, 1.0f};
    const D3D12_RECT scissor = {0, 0, static_cast<LONG>(targets.width),
                                static_cast<LONG>(targets.height)};
    commands->RSSetViewports(1, &viewport);
    commands->RSSetScissorRects(1, &scissor);
    bindRoot(bound, pipe, inputs.topology);
    if (passIndex != nullptr)
        commands->SetGraphicsRoot32BitConstant(kPassParameter, *passIndex, 0);
    // With no vertices the pass still clears, so the results are the clear values throughout.
    if (inputs.vertexCount > 0)
        commands->DrawInstanced(inputs.vertexCount, 1, 0, 0);
}

// Copies the targets into the readback buffer at the pass's offset, then puts them back in their
// drawing states for the next pass. Without the depth copy, the depth part of that pass in the
// buffer is left unwritten.
void Host::Impl::recordReadback(const Targets& targets, uint64_t offset, bool withDepth) {
    std::vector<D3D12_RESOURCE_BARRIER> toCopy;
    for (uint32_t i = 0; i < kColorTargets; ++i)
        toCopy.push_back(transition(targets.color[i].get(), D3D12_RESOURCE_STATE_RENDER_TARGET,
                                    D3D12_RESOURCE_STATE_COPY_SOURCE));
    if (withDepth)
        toCopy.push_back(transition(targets.depth.get(), D3D12_RESOURCE_STATE_DEPTH_WRITE,
                                    D3D12_RESOURCE_STATE_COPY_SOURCE));
    commands->ResourceBarrier(static_cast<UINT>(toCopy.size()), toCopy.data());
    // The layout is taken by value, so adding the pass's offset does not alter the stored
    // footprint.
    const auto copy = [&](ID3D12Resource* source, D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout) {
        D3D12_TEXTURE_COPY_LOCATION to = {};
        to.pResource = targets.readback.get();
        to.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
        layout.Offset += offset;
        to.PlacedFootprint = layout;
        D3D12_TEXTURE_COPY_LOCATION from = {};
        from.pResource = source;
        from.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
        from.SubresourceIndex = 0;
        commands->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
    };
    // Gives back the padded size of one target: with depth at 4096, the four targets start at 0,
    // 1024, 2048 and 3072.
    const uint64_t colorBytes = targets.depthLayout.Offset / kColorTargets;
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        D3D12_PLACED_SUBRESOURCE_FOOTPRINT layout = targets.colorLayout;
        layout.Offset = i * colorBytes;
        copy(targets.color[i].get(), layout);
    }
    if (withDepth)
        copy(targets.depth.get(), targets.depthLayout);
    // Swapping before and after turns the same list of barriers into its own reverse.
    for (D3D12_RESOURCE_BARRIER& barrier : toCopy)
        std::swap(barrier.Transition.StateBefore, barrier.Transition.StateAfter);
    commands->ResourceBarrier(static_cast<UINT>(toCopy.size()), toCopy.data());
}

// Closing comes first because errors made while recording are reported there, before anything
// reaches the queue.
bool Host::Impl::submit(std::shared_ptr<void> inUse, std::string* error) {
    if (!ZU_D3D(commands->Close(), error))
        return false;
    ID3D12CommandList* lists[] = {commands.get()};
    queue->ExecuteCommandLists(1, lists);
    ++fenceValue;
    if (!ZU_D3D(queue->Signal(fence.get(), fenceValue), error))
        return false;
    if (!waiter->wait(fence.get(), fenceValue, timeoutMilliseconds)) {
        retired = true;
        abandoned.push_back(std::move(inUse));
        return fail(
            error, "the fence wait timed out after " + std::to_string(timeoutMilliseconds) + " ms");
    }
    // When a device is removed its fences jump to their highest value, so the wait can succeed
    // though the work never finished. Asking here keeps such results from being read as real ones.
    const HRESULT removed = device->GetDeviceRemovedReason();
    if (FAILED(removed))
        return fail(error, "the device was removed: " + hresultText(removed));
    return true;
}

// Does all the work behind the three drawing methods. Shaders are checked and pipelines fetched
// before recording starts, so those failures have no open list to close.
bool Host::Impl::run(const DrawShaders& shaders, const DrawInputs& inputs, bool inputsWanted,
                     bool drawWanted, Targets& targets, std::string* error) {
    if (!checkInputs(inputs, error))
        return false;
    // An empty vertex shader asks for the built-in one, which draws from replayVertices; there
    // must be at least one for each vertex drawn.
    const bool replay = shaders.vertex.empty();
    if (!replay && !looksLikeDxil(shaders.vertex))
        return fail(error, "the vertex shader is not DXIL");
    if (drawWanted && !looksLikeDxil(shaders.pixel))
        return fail(error, "the pixel shader is not DXIL");
    if (replay && shaders.replayVertices.size() < inputs.vertexCount)
        return fail(error, "the built-in vertex shader has " +
                               std::to_string(shaders.replayVertices.size()) +
                               " vertices for a draw of " + std::to_string(inputs.vertexCount));

    static const std::vector<uint8_t> replayShader =
        bytesOf(kReplayVertexShader, sizeof(kReplayVertexShader));
    static const std::vector<uint8_t> inputsShader =
        bytesOf(kInputsPixelShader, sizeof(kInputsPixelShader));
    const std::vector<uint8_t>& vertex = replay ? replayShader : shaders.vertex;
    Com<ID3D12PipelineState> inputsPipe;
    Com<ID3D12PipelineState> drawPipe;
    if (inputsWanted && !(inputsPipe = pipeline(PipelineKind::PixelInputs, vertex, inputsShader,
                                                inputs.topology, error)))
        return false;
    if (drawWanted &&
        !(drawPipe = pipeline(PipelineKind::Draw, vertex, shaders.pixel, inputs.topology, error)))
        return false;

    // Six for the inputs plus one for the draw: 6, 1 or 7.
    const uint32_t passes = (inputsWanted ? kInputPasses : 0) + (drawWanted ? 1 : 0);
    auto bound = std::make_shared<BoundInputs>();
    if (!beginCommands(error) ||
        !bindInputs(device.get(), commands.get(), inputs,
                    replay ? &shaders.replayVertices : nullptr, viewHeap.get(), viewIncrement,
                    samplerHeap.get(), samplerIncrement, *bound, error) ||
        !makeTargets(inputs.width, inputs.height, passes, targets, error)) {
        // The list may already be open here, and it must be closed again so that the next call can
        // reset it. The result is ignored because an error has been reported already.
        commands->Close();
        return false;
    }
    // The input passes clear to zero rather than to the caller's colour, so a pixel no fragment
    // reached reads back as not covered.
    const Float4 zero = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t pass = 0; pass < passes; ++pass) {
        const bool inputsPass = inputsWanted && pass < kInputPasses;
        if (inputsPass)
            recordPass(inputsPipe.get(), *bound, targets, inputs, zero, &pass);
        else
            recordPass(drawPipe.get(), *bound, targets, inputs, inputs.clearColor, nullptr);
        // Depth is copied after the last pass only. When a draw is wanted it is the last pass, so
        // the depth kept is the draw's own.
        recordReadback(targets, pass * targets.passBytes, pass + 1 == passes);
    }
    // The targets move into the shared block so that submit() can hold on to them together with
    // the bound inputs. They move back only once the device is done.
    auto inUse = std::make_shared<std::pair<std::shared_ptr<BoundInputs>, Targets>>(
        bound, std::move(targets));
    // After a timeout what the device may still read stays with the retired host.
    if (!submit(inUse, error))
        return false;
    targets = std::move(inUse->second);
    void* mapped = nullptr;
    // The range announces that the CPU will read all the passes, which makes the device's writes
    // visible to it.
    const D3D12_RANGE all = {0, static_cast<SIZE_T>(targets.passBytes * passes)};
    if (!ZU_D3D(targets.readback->Map(0, &all, &mapped), error))
        return false;
    targets.mapped = static_cast<const uint8_t*>(mapped);
    return true;
}

// Unpacks one pass row by row, dropping the padding. A row of 100 pixels holds 1600 bytes but
// takes 1792 in the buffer. The depth it returns means something only for the last pass, the one
// whose depth was copied.
void Host::Impl::readOutputs(const Targets& targets, uint32_t pass, DrawOutputs& outputs) const {
    outputs.width = targets.width;
    outputs.height = targets.height;
    const uint8_t* base = targets.mapped + pass * targets.passBytes;
    const uint64_t colorBytes = targets.depthLayout.Offset / kColorTargets;
    for (uint32_t i = 0; i < kColorTargets; ++i) {
        std::vector<float>& out = outputs.colorTargets[i];
        out.resize(targets.pixelCount() * 4);
        for (uint32_t y = 0; y < targets.height; ++y)
            std::memcpy(out.data() + size_t{y} * targets.width * 4,
                        base + i * colorBytes + size_t{y} * targets.colorLayout.Footprint.RowPitch,
                        size_t{targets.width} * 16);
    }
    outputs.depth.resize(targets.pixelCount());
    for (uint32_t y = 0; y < targets.height; ++y)
        std::memcpy(
            outputs.depth.data() + size_t{y} * targets.width,
            base + targets.depthLayout.Offset + size_t{y} * targets.depthLayout.Footprint.RowPitch,
            size_t{targets.width} * 4);
}

// Gathers the six input passes into one record per pixel. It expects them to be the first six, as
// run() orders them.
void Host::Impl::readPixelInputs(const Targets& targets, PixelInputs& pixels) const {
    const size_t count = targets.pixelCount();
    DrawOutputs passes[kInputPasses];
    for (uint32_t p = 0; p < kInputPasses; ++p)
        readOutputs(targets, p, passes[p]);
    const auto texel = [&](uint32_t pass, uint32_t target, size_t pixel) {
        const float* f = passes[pass].colorTargets[target].data() + pixel * 4;
        return Float4{f[0], f[1], f[2], f[3]};
    };
    pixels.width = targets.width;
    pixels.height = targets.height;
    pixels.interpolators.assign(count * kSlots, Float4{});
    pixels.position.assign(count, Float4{});
    pixels.frontFacing.assign(count, 0);
    pixels.covered.assign(count, 0);
    // Each pass carries four slots, one per target: slot 13 comes from pass 3, target 1. For pixel
    // 2 it is stored at 2 * 20 + 13 = 53.
    for (size_t p = 0; p < count; ++p) {
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            pixels.interpolators[p * kSlots + slot] = texel(slot / 4, slot % 4, p);
        pixels.position[p] = texel(5, 0, p);
        // In pass 5, target 0 holds the position, and target 1 the facing flag in its first
        // component and the covered flag in its second.
        const Float4 flags = texel(5, 1, p);
        pixels.frontFacing[p] = flags[0] != 0.0f ? 1 : 0;
        pixels.covered[p] = flags[1] != 0.0f ? 1 : 0;
    }
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Host::~Host() {
    // A device still running a submission that never finished cannot be waited for or torn
    // down; it is kept, reachable, to the end of the process.
    if (impl_ != nullptr && impl_->retired) {
        // Allocated and never freed, so no static destructor releases the retired hosts when the
        // process exits.
        static auto* const kept = new std::vector<std::unique_ptr<Impl>>();
        kept->push_back(std::move(impl_));
    }
}

// Returns a host only when all of init() has succeeded; otherwise null, with the reason in `error`
// if the caller gave one.
std::unique_ptr<Host> Host::create(std::string* error) {
    auto impl = std::make_unique<Impl>();
    std::string message;
    if (!impl->init(&message)) {
        if (error != nullptr)
            *error = "Direct3D 12: " + message;
        return nullptr;
    }
    return std::unique_ptr<Host>(new Host(std::move(impl)));
}

const DeviceReport& Host::report() const {
    return impl_->report;
}

// Takes effect from the next submission, as submit() reads the value when it starts to wait.
void Host::setTimeoutMilliseconds(uint32_t milliseconds) {
    impl_->timeoutMilliseconds = milliseconds;
}

bool Host::retired() const {
    return impl_->retired;
}

// A plain draw has a single pass, so its results are at index 0. If run() fails, `outputs` is left
// as it was.
bool Host::draw(const DrawShaders& shaders, const DrawInputs& inputs, DrawOutputs& outputs,
                std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, false, true, targets, error))
        return false;
    impl_->readOutputs(targets, 0, outputs);
    return true;
}

// Uses the built-in pixel shader in place of the caller's, so shaders.pixel is not looked at and
// may be empty.
bool Host::capturePixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                              PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, false, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    return true;
}

// Both results come from one submission with the same bound inputs. The draw follows the six input
// passes, which makes kInputPasses its index.
bool Host::drawWithPixelInputs(const DrawShaders& shaders, const DrawInputs& inputs,
                               DrawOutputs& outputs, PixelInputs& pixels, std::string* error) {
    Targets targets;
    if (!impl_->run(shaders, inputs, true, true, targets, error))
        return false;
    impl_->readPixelInputs(targets, pixels);
    impl_->readOutputs(targets, kInputPasses, outputs);
    return true;
}

// Runs the vertex shader once for each index from 0 to vertexCount - 1 and streams its exports to
// a buffer. The topology in `inputs` plays no part, as the draw is always a point list, and there
// is no built-in shader to fall back on here.
bool Host::captureVertices(const std::vector<uint8_t>& vertexShader, const DrawInputs& inputs,
                           std::vector<VertexExports>& exports, std::string* error) {
    Impl& impl = *impl_;
    if (!impl.checkInputs(inputs, error))
        return false;
    if (!looksLikeDxil(vertexShader))
        return fail(error, "the vertex shader is not DXIL");
    const Com<ID3D12PipelineState> pipe = impl.pipeline(
        Impl::PipelineKind::VertexCapture, vertexShader, {}, Topology::PointList, error);
    if (!pipe)
        return false;
    // Shared with submit() so that these buffers outlive a wait that times out.
    struct InUse {
        BoundInputs bound;
        Com<ID3D12Resource> captured;  // the vertices, then the filled-size counter
        Com<ID3D12Resource> readback;
    };
    auto use = std::make_shared<InUse>();
    // At 360 bytes a vertex, three vertices take 1080 bytes. The counter then sits at 1280, the
    // next multiple of 256, and the whole buffer is 1536 bytes.
    const uint64_t dataBytes = uint64_t{inputs.vertexCount} * kCaptureStride;
    const uint64_t counterOffset = (dataBytes + 255) & ~uint64_t{255};
    const uint64_t totalBytes = counterOffset + 256;
    if (!impl.beginCommands(error))
        return false;
    if (!bindInputs(impl.device.get(), impl.commands.get(), inputs, nullptr, impl.viewHeap.get(),
                    impl.viewIncrement, impl.samplerHeap.get(), impl.samplerIncrement, use->bound,
                    error) ||
        !createResource(impl.device.get(), D3D12_HEAP_TYPE_DEFAULT, bufferDesc(totalBytes),
                        D3D12_RESOURCE_STATE_COMMON, use->captured, error) ||
        !createResource(impl.device.get(), D3D12_HEAP_TYPE_READBACK, bufferDesc(totalBytes),
                        D3D12_RESOURCE_STATE_COPY_DEST, use->readback, error)) {
        impl.commands->Close();
        return false;
    }
    ID3D12GraphicsCommandList* list = impl.commands.get();
    // The filled-size counter starts at zero; the upload arena ends in a zeroed block for it.
    list->CopyBufferRegion(use->captured.get(), counterOffset, use->bound.arena.get(),
                           use->bound.zeroOffset, 4);
    // The buffer was created in the common state, and the copy above moved it to copy destination
    // without a barrier. That is why this transition starts from there.
    D3D12_RESOURCE_BARRIER toStream = transition(
        use->captured.get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_STREAM_OUT);
    list->ResourceBarrier(1, &toStream);
    impl.bindRoot(use->bound, pipe.get(), Topology::PointList);
    const D3D12_VIEWPORT viewport = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
    const D3D12_RECT scissor = {0, 0, 1, 1};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    // The size leaves out the counter's block, so captured vertices cannot run over the counter.
    // The device adds the bytes it writes to that counter.
    D3D12_STREAM_OUTPUT_BUFFER_VIEW view = {};
    view.BufferLocation = use->captured->GetGPUVirtualAddress();
    view.SizeInBytes = dataBytes;
    view.BufferFilledSizeLocation = view.BufferLocation + counterOffset;
    list->SOSetTargets(0, 1, &view);
    if (inputs.vertexCount > 0)
        list->DrawInstanced(inputs.vertexCount, 1, 0, 0);
    // Unbound before the buffer changes state, as it must not still be a stream output target
    // while it is copied from.
    list->SOSetTargets(0, 0, nullptr);
    D3D12_RESOURCE_BARRIER toCopy = transition(use->captured.get(), D3D12_RESOURCE_STATE_STREAM_OUT,
                                               D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->ResourceBarrier(1, &toCopy);
    // One copy brings back both the vertices and the counter that tells how many bytes are real.
    list->CopyBufferRegion(use->readback.get(), 0, use->captured.get(), 0, totalBytes);
    if (!impl.submit(use, error))
        return false;

    void* mapped = nullptr;
    const D3D12_RANGE all = {0, static_cast<SIZE_T>(totalBytes)};
    if (!ZU_D3D(use->readback->Map(0, &all, &mapped), error))
        return false;
    const auto* base = static_cast<const uint8_t*>(mapped);
    // The counter is read as four bytes into a zeroed 64-bit value, so it can be compared with
    // dataBytes directly.
    uint64_t filled = 0;
    std::memcpy(&filled, base + counterOffset, 4);
    // Anything but an exact match means that vertices are missing, and the rest of the buffer
    // would be undefined; `exports` is not touched then.
    if (filled != dataBytes)
        return fail(error, "stream output captured " + std::to_string(filled) + " bytes of " +
                               std::to_string(dataBytes));
    exports.assign(inputs.vertexCount, VertexExports{});
    for (uint32_t v = 0; v < inputs.vertexCount; ++v) {
        // A vertex holds its position at byte 0, slot s at 16 + 16 * s and the clip distances at
        // 336, the order set by the stream output entries in createPipeline.
        const uint8_t* vertex = base + size_t{v} * kCaptureStride;
        VertexExports& e = exports[v];
        std::memcpy(e.position.data(), vertex, 16);
        for (uint32_t slot = 0; slot < kSlots; ++slot)
            std::memcpy(e.interpolators[slot].data(), vertex + 16 + 16 * slot, 16);
        std::memcpy(e.clipDistances, vertex + 16 + 16 * kSlots, sizeof(e.clipDistances));
    }
    return true;
}

// Goes through the full init() on a temporary Impl and returns the report either way. A message
// already set there is kept, and other failures are filled in from the error text.
DeviceReport probeDevice() {
    Host::Impl impl;
    std::string error;
    if (!impl.init(&error) && impl.report.message.empty())
        impl.report.message = "Direct3D 12: " + error;
    return impl.report;
}

}  // namespace zushaders::d3d12host
