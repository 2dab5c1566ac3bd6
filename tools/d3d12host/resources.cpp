/*
 * Turns the constants, buffers, textures and samplers of a DrawInputs into Direct3D 12 resources
 * and descriptors, and records the texture copies on a command list the caller submits. bindInputs
 * works in two passes: it first checks the inputs and reserves a place for every block in one
 * upload arena, then creates the arena at its final size and fills it. Textures go on from there
 * into default-heap resources by recorded copies, while constants, replayed vertices and guest
 * buffers are read from the arena itself. checkDescriptorCounts has to pass before bindInputs,
 * which indexes the descriptor tables without checking the counts again. The small functions for
 * descriptions, resource creation and barriers are the parts bindInputs is built from.
 */
#include "d3d12host/resources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "d3d12host/host.h"

namespace zushaders::d3d12host {

namespace {

using execution::AddressMode;
using execution::BorderColor;
using execution::DrawInputs;
using execution::Filter;
using execution::Float4;
using execution::SamplerDesc;
using execution::TextureImage;
using execution::TextureKind;
using execution::VertexExports;

constexpr uint32_t kTextureArrays = 4;
// The position in this list is also the index used by kTextureArrayNames and texturesOf and the
// number of the descriptor table, so the orders must change together.
constexpr TextureKind kTextureKinds[kTextureArrays] = {
    TextureKind::Texture2D, TextureKind::Texture3D, TextureKind::TextureCube,
    TextureKind::Texture2DArray};
constexpr const char* kTextureArrayNames[kTextureArrays] = {"textures2D", "textures3D",
                                                            "texturesCube", "textures2DArray"};
constexpr uint32_t kMaxTextureSize = 16384;  // Direct3D 12's 2D limit; 3D and cubes less
constexpr uint32_t kMax3DSize = 2048;
constexpr uint32_t kMaxArrayLayers = 2048;
// Direct3D 12's range of a sampler's LOD bias.
constexpr float kMaxLodBias = 15.99f;
constexpr float kMinLodBias = -16.0f;

// Lets a check report and leave in one statement, as in "return fail(error, ...)". A null error
// drops the message, which bindInputs relies on when it builds the fallback sampler.
bool fail(std::string* error, std::string message) {
    if (error != nullptr)
        *error = std::move(message);
    return false;
}

// Maps a table number to its list in the inputs. The index must be below kTextureArrays, and the
// reference points into inputs, so it lives no longer than they do.
const std::vector<TextureImage>& texturesOf(const DrawInputs& inputs, uint32_t array) {
    const std::vector<TextureImage>* lists[kTextureArrays] = {
        &inputs.textures2D, &inputs.textures3D, &inputs.texturesCube, &inputs.textures2DArray};
    return *lists[array];
}

// Counts the halvings down to 1, plus the full-size level: 16 goes 16, 8, 4, 2, 1 and gives 5,
// while 5 goes 5, 2, 1 and gives 3.
uint32_t fullMipCount(uint32_t size) {
    uint32_t levels = 1;
    while (size > 1) {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Empty when the image can be made as the given kind; otherwise what is wrong with it.
std::string textureProblem(const TextureImage& t, TextureKind kind) {
    // The kind is checked first because the limits below, and later the resource and its view, are
    // chosen from it.
    if (t.kind != kind)
        return "has the wrong kind for its array";
    if (t.width == 0 || t.height == 0 || t.depth == 0 || t.mipLevels == 0)
        return "has a zero size or no mip level";
    const bool volume = kind == TextureKind::Texture3D;
    const uint32_t largest = volume ? kMax3DSize : kMaxTextureSize;
    // What depth means depends on the kind: slices for a volume, layers for an array. For a plain
    // 2D texture or a cube it must be exactly 1, as zero was refused above.
    const uint32_t depthLimit = volume                                ? kMax3DSize
                                : kind == TextureKind::Texture2DArray ? kMaxArrayLayers
                                                                      : 1;
    if (t.width > largest || t.height > largest || t.depth > depthLimit)
        return "is larger than the device allows";
    if (kind == TextureKind::TextureCube && t.width != t.height)
        return "is a cube with faces that are not square";
    // Depth counts towards the mip chain in volumes alone, since array layers are not halved from
    // level to level. A 4x4x16 volume may have 5 levels, but a 4x4 array of 16 layers just 3.
    if (t.mipLevels > fullMipCount(std::max({t.width, t.height, volume ? t.depth : 1u})))
        return "has more mip levels than its size allows";
    // writeTexels takes its source positions from the sizes without looking at the vector's
    // length, so an exact match here is what keeps its reads inside texels.
    if (t.texels.size() != t.floatCount())
        return "holds " + std::to_string(t.texels.size()) + " floats where its size needs " +
               std::to_string(t.floatCount());
    return {};
}

D3D12_TEXTURE_ADDRESS_MODE addressOf(AddressMode mode) {
    switch (mode) {
        case AddressMode::Repeat:
            return D3D12_TEXTURE_ADDRESS_MODE_WRAP;
        case AddressMode::MirroredRepeat:
            return D3D12_TEXTURE_ADDRESS_MODE_MIRROR;
        case AddressMode::ClampToEdge:
            return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
        case AddressMode::ClampToBorder:
            return D3D12_TEXTURE_ADDRESS_MODE_BORDER;
        case AddressMode::MirrorClampToEdge:
            return D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE;
    }
    // Reached just for a value outside the enumerators; clamping keeps the description valid.
    return D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
}

Float4 borderOf(BorderColor border) {
    switch (border) {
        case BorderColor::TransparentBlack:
            break;
        case BorderColor::OpaqueBlack:
            return {0.0f, 0.0f, 0.0f, 1.0f};
        case BorderColor::OpaqueWhite:
            return {1.0f, 1.0f, 1.0f, 1.0f};
    }
    // Transparent black arrives here by its break, and so does a value outside the enumerators.
    return {0.0f, 0.0f, 0.0f, 0.0f};
}

bool samplerDescOf(const SamplerDesc& s, D3D12_SAMPLER_DESC& desc, std::string* error) {
    // Written as a negated range test so that a NaN bias, for which both comparisons are false, is
    // refused too. The LOD test below does the same for a NaN limit.
    if (!(s.mipLodBias >= kMinLodBias && s.mipLodBias <= kMaxLodBias)) {
        char text[96];
        std::snprintf(text, sizeof(text), "LOD bias %g is outside Direct3D's -16 to 15.99",
                      s.mipLodBias);
        return fail(error, text);
    }
    if (!(s.minLod <= s.maxLod))
        return fail(error, "minimum LOD above the maximum");
    // D3D12_FILTER: the min filter at bit 4, the mag filter at bit 2, the mip filter at bit 0.
    const auto bit = [](Filter f) { return f == Filter::Linear ? 1u : 0u; };
    desc = {};
    // Linear min and mag with a point mip filter gives 16 + 4 + 0 = 0x14, which is
    // D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT.
    desc.Filter = static_cast<D3D12_FILTER>((bit(s.minFilter) << 4) | (bit(s.magFilter) << 2) |
                                            bit(s.mipFilter));
    desc.AddressU = addressOf(s.addressU);
    desc.AddressV = addressOf(s.addressV);
    desc.AddressW = addressOf(s.addressW);
    desc.MipLODBias = s.mipLodBias;
    // The filters built above are neither anisotropic nor comparing, so this and the comparison
    // function do not affect sampling.
    desc.MaxAnisotropy = 1;
    desc.ComparisonFunc = D3D12_COMPARISON_FUNC_NEVER;
    const Float4 border = borderOf(s.border);
    std::copy(border.begin(), border.end(), desc.BorderColor);
    desc.MinLOD = s.minLod;
    desc.MaxLOD = s.maxLod;
    return true;
}

// Also describes null descriptors: with no resource to take them from, Direct3D needs the format
// and dimension spelled out here. The layers argument matters for 2D arrays alone.
D3D12_SHADER_RESOURCE_VIEW_DESC viewDescOf(TextureKind kind, uint32_t mipLevels, uint32_t layers) {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    switch (kind) {
        case TextureKind::Texture2D:
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
            desc.Texture2D.MipLevels = mipLevels;
            break;
        case TextureKind::Texture3D:
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE3D;
            desc.Texture3D.MipLevels = mipLevels;
            break;
        case TextureKind::TextureCube:
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURECUBE;
            desc.TextureCube.MipLevels = mipLevels;
            break;
        case TextureKind::Texture2DArray:
            desc.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2DARRAY;
            desc.Texture2DArray.MipLevels = mipLevels;
            desc.Texture2DArray.ArraySize = layers;
            break;
    }
    return desc;
}

// A raw view counts in 32-bit elements, so offset 512 with 12 bytes becomes first element 128 and
// 3 elements. Bytes must be a multiple of 4 or the tail is cut off, and Direct3D wants a raw view
// to start on a multiple of 16 bytes. Zero for both describes a null buffer.
D3D12_SHADER_RESOURCE_VIEW_DESC rawBufferViewDesc(uint64_t offset, uint64_t bytes) {
    D3D12_SHADER_RESOURCE_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R32_TYPELESS;
    desc.ViewDimension = D3D12_SRV_DIMENSION_BUFFER;
    desc.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    desc.Buffer.FirstElement = offset / 4;
    desc.Buffer.NumElements = static_cast<UINT>(bytes / 4);
    desc.Buffer.Flags = D3D12_BUFFER_SRV_FLAG_RAW;
    return desc;
}

// Places blocks in the upload arena: first every size is reserved, then the arena is made and
// the bytes are written where their reservations put them.
class ArenaLayout {
public:
    // Rounds the end of the arena up to the alignment, then claims the bytes from there. With 300
    // bytes in use, reserving 100 at alignment 256 returns 512 and leaves the size at 612.
    // Division is used instead of a mask, so the alignment need not be a power of two, but it must
    // not be zero.
    uint64_t reserve(uint64_t bytes, uint64_t alignment) {
        size_ = (size_ + alignment - 1) / alignment * alignment;
        const uint64_t at = size_;
        size_ += bytes;
        return at;
    }
    uint64_t size() const { return size_; }

private:
    uint64_t size_ = 0;
};

// Carries one texture from the reservation pass to the passes that write its texels and record its
// copies. The image pointer refers into the caller's inputs, and layouts holds one footprint per
// subresource with offsets counted from the start of the arena.
struct TextureUpload {
    const TextureImage* image = nullptr;
    D3D12_RESOURCE_DESC desc = {};
    std::vector<D3D12_PLACED_SUBRESOURCE_FOOTPRINT> layouts;
    std::vector<UINT> rows;
};

// Direct3D has no cube resource: a cube is a 2D texture whose faces are array layers, and the view
// alone makes it a cube. For volumes the same field of the description holds the depth.
D3D12_RESOURCE_DESC textureDescOf(const TextureImage& t) {
    const bool volume = t.kind == TextureKind::Texture3D;
    return textureDesc(
        volume ? D3D12_RESOURCE_DIMENSION_TEXTURE3D : D3D12_RESOURCE_DIMENSION_TEXTURE2D, t.width,
        t.height, volume ? t.depth : t.layers(), t.mipLevels, DXGI_FORMAT_R32G32B32A32_FLOAT);
}

// Writes a texture's texels into its footprints. Direct3D numbers subresources mip first
// (layer * mipLevels + level); TextureImage keeps them level first, layer by layer.
void writeTexels(uint8_t* arena, const TextureUpload& upload) {
    const TextureImage& t = *upload.image;
    const bool volume = t.kind == TextureKind::Texture3D;
    // A volume is one layer with many slices and the other kinds are many layers with one slice,
    // so one of the two inner loops always runs once and the same copy serves both.
    const uint32_t layers = volume ? 1 : t.layers();
    for (uint32_t level = 0; level < t.mipLevels; ++level) {
        const uint32_t w = t.levelWidth(level), h = t.levelHeight(level);
        const uint32_t slices = volume ? t.levelDepth(level) : 1;
        const size_t rowFloats = size_t{w} * 4;
        for (uint32_t layer = 0; layer < layers; ++layer) {
            // With 3 mip levels, layer 2 at level 1 is subresource 2 * 3 + 1 = 7.
            const D3D12_PLACED_SUBRESOURCE_FOOTPRINT& layout =
                upload.layouts[layer * t.mipLevels + level];
            // The offset of the level plus the whole layers before this one, counted in floats
            // rather than bytes.
            const float* source =
                t.texels.data() + t.levelOffset(level) + size_t{layer} * h * rowFloats;
            for (uint32_t z = 0; z < slices; ++z) {
                for (uint32_t y = 0; y < h; ++y) {
                    uint8_t* to =
                        arena + layout.Offset + (size_t{z} * h + y) * layout.Footprint.RowPitch;
                    // Rows are copied one at a time because Direct3D pads the row pitch to 256
                    // bytes: a row 5 texels wide holds 80 bytes of data, yet the next one starts
                    // 256 bytes on. The source rows are packed without gaps.
                    std::memcpy(to, source + (size_t{z} * h + y) * rowFloats, rowFloats * 4);
                }
            }
        }
    }
}

}  // namespace

// Fills in the fixed values Direct3D demands of a buffer, such as row-major layout and no format.
// An empty request becomes one byte, since a buffer of width zero cannot be created.
D3D12_RESOURCE_DESC bufferDesc(uint64_t bytes) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    desc.Width = std::max<uint64_t>(bytes, 1);
    desc.Height = 1;
    desc.DepthOrArraySize = 1;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_UNKNOWN;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    return desc;
}

// Depth or layers and the mip count are narrowed to 16 bits, so callers must keep them in range;
// textureProblem does that for the input textures. The unknown layout leaves the texel order to
// the driver, which is why texels arrive by a copy and not by writing to the texture.
D3D12_RESOURCE_DESC textureDesc(D3D12_RESOURCE_DIMENSION dimension, uint32_t width, uint32_t height,
                                uint32_t depthOrLayers, uint32_t mipLevels, DXGI_FORMAT format) {
    D3D12_RESOURCE_DESC desc = {};
    desc.Dimension = dimension;
    desc.Width = width;
    desc.Height = height;
    desc.DepthOrArraySize = static_cast<UINT16>(depthOrLayers);
    desc.MipLevels = static_cast<UINT16>(mipLevels);
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    desc.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
    return desc;
}

// Makes a committed resource, one with a heap of its own that goes when the resource does. The
// state has to suit the heap: an upload heap requires GENERIC_READ. No optimized clear value is
// given.
bool createResource(ID3D12Device* device, D3D12_HEAP_TYPE heap, const D3D12_RESOURCE_DESC& desc,
                    D3D12_RESOURCE_STATES state, Com<ID3D12Resource>& out, std::string* error) {
    D3D12_HEAP_PROPERTIES properties = {};
    properties.Type = heap;
    return ZU_D3D(device->CreateCommittedResource(&properties, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                  nullptr, IID_ID3D12Resource, out.put()),
                  error);
}

// Covers every subresource at once, so all mips and layers must be in the before state when the
// barrier runs.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after) {
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition.pResource = resource;
    barrier.Transition.Subresource = D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES;
    barrier.Transition.StateBefore = before;
    barrier.Transition.StateAfter = after;
    return barrier;
}

// Guards the fixed table size. In bindInputs, index 256 of table 0 would be slot 256, the first
// descriptor of table 1, and samplers past the limit would be left out without a message.
bool checkDescriptorCounts(const DrawInputs& inputs, std::string* error) {
    for (uint32_t a = 0; a < kTextureArrays; ++a) {
        if (texturesOf(inputs, a).size() > kDescriptorArraySize)
            return fail(error, std::string(kTextureArrayNames[a]) + " has more than " +
                                   std::to_string(kDescriptorArraySize) + " textures");
    }
    if (inputs.samplers.size() > kDescriptorArraySize ||
        inputs.buffers.size() > kDescriptorArraySize)
        return fail(error,
                    "more than " + std::to_string(kDescriptorArraySize) + " samplers or buffers");
    return true;
}

// Returns false at the first failure, when bound may be partly filled and some copies already
// recorded, so the caller should then drop both. On success bound must outlive the GPU's work: the
// command list does not keep the arena or the textures alive. Textures are appended to bound, so
// it should start out empty.
bool bindInputs(ID3D12Device* device, ID3D12GraphicsCommandList* commands, const DrawInputs& inputs,
                const std::vector<VertexExports>* replay, ID3D12DescriptorHeap* views,
                UINT viewIncrement, ID3D12DescriptorHeap* samplers, UINT samplerIncrement,
                BoundInputs& bound, std::string* error) {
    // Samplers are converted before anything is created or recorded, so a bad one costs nothing;
    // the descriptions are kept for the heap writes at the end.
    std::vector<D3D12_SAMPLER_DESC> samplerDescs(inputs.samplers.size());
    for (size_t i = 0; i < inputs.samplers.size(); ++i) {
        std::string why;
        if (!samplerDescOf(inputs.samplers[i], samplerDescs[i], &why))
            return fail(error, "sampler " + std::to_string(i) + ": " + why);
    }

    // Constant buffers b0-b4, laid out exactly as the structs are.
    const std::pair<const void*, size_t> constants[5] = {
        {inputs.vertexConstants, sizeof(inputs.vertexConstants)},
        {inputs.pixelConstants, sizeof(inputs.pixelConstants)},
        {&inputs.draw, sizeof(inputs.draw)},
        {&inputs.scale, sizeof(inputs.scale)},
        {&inputs.ambientOcclusion, sizeof(inputs.ambientOcclusion)},
    };
    // Flattens each replayed vertex to its position followed by its interpolators, with no gap
    // between vertices. With 20 slots that makes 21 values per vertex, so vertex 2 starts at value
    // 42.
    std::vector<Float4> replayValues;
    if (replay != nullptr) {
        for (const VertexExports& v : *replay) {
            replayValues.push_back(v.position);
            replayValues.insert(replayValues.end(), std::begin(v.interpolators),
                                std::end(v.interpolators));
        }
    }

    ArenaLayout layout;
    uint64_t constantOffsets[5];
    for (uint32_t b = 0; b < 5; ++b)
        constantOffsets[b] = layout.reserve((constants[b].second + 255) & ~size_t{255},
                                            D3D12_CONSTANT_BUFFER_DATA_PLACEMENT_ALIGNMENT);
    // The root view of the replayed vertices needs an address inside the arena even when empty.
    const uint64_t replayOffset =
        layout.reserve(std::max<size_t>(replayValues.size(), 1) * sizeof(Float4), 256);
    // Nothing is written here after the arena is cleared, so the block stays zero for whoever uses
    // bound.zeroOffset.
    bound.zeroOffset = layout.reserve(256, 256);
    // Guest vertex data, padded with zeros to whole dwords (the shader reads dwords).
    std::vector<uint64_t> bufferOffsets(inputs.buffers.size());
    for (size_t i = 0; i < inputs.buffers.size(); ++i)
        bufferOffsets[i] = layout.reserve((inputs.buffers[i].size() + 3) & ~size_t{3}, 256);
    std::vector<TextureUpload> uploads;
    for (uint32_t a = 0; a < kTextureArrays; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        for (size_t i = 0; i < list.size(); ++i) {
            // Must come before the description and footprints, which take the sizes as given and
            // narrow some of them to 16 bits.
            if (std::string problem = textureProblem(list[i], kTextureKinds[a]); !problem.empty())
                return fail(error, std::string(kTextureArrayNames[a]) + "[" + std::to_string(i) +
                                       "] " + problem);
            TextureUpload upload;
            upload.image = &list[i];
            upload.desc = textureDescOf(list[i]);
            const UINT subresources =
                upload.desc.MipLevels * (list[i].kind == TextureKind::Texture3D
                                             ? 1u
                                             : static_cast<UINT>(upload.desc.DepthOrArraySize));
            upload.layouts.resize(subresources);
            upload.rows.resize(subresources);
            UINT64 bytes = 0;
            // Reserving no bytes just aligns the arena to the 512 that texture data needs and
            // returns the start. GetCopyableFootprints needs that start to make its offsets
            // relative to the arena, and the total it reports is then claimed with alignment 1, so
            // that no gap comes between the two.
            const uint64_t base = layout.reserve(0, D3D12_TEXTURE_DATA_PLACEMENT_ALIGNMENT);
            device->GetCopyableFootprints(&upload.desc, 0, subresources, base,
                                          upload.layouts.data(), upload.rows.data(), nullptr,
                                          &bytes);
            layout.reserve(bytes, 1);
            uploads.push_back(std::move(upload));
        }
    }

    if (!createResource(device, D3D12_HEAP_TYPE_UPLOAD, bufferDesc(layout.size()),
                        D3D12_RESOURCE_STATE_GENERIC_READ, bound.arena, error))
        return false;
    void* mapped = nullptr;
    // An empty read range tells Direct3D that the CPU will not read the memory, so nothing has to
    // be made visible to it first.
    const D3D12_RANGE nothingRead = {0, 0};
    if (!ZU_D3D(bound.arena->Map(0, &nothingRead, &mapped), error))
        return false;
    auto* arena = static_cast<uint8_t*>(mapped);
    // Clearing everything up front supplies the zero block, the padding behind constants, buffers
    // and texture rows, and the single value reserved when there is nothing to replay.
    std::memset(arena, 0, layout.size());
    const D3D12_GPU_VIRTUAL_ADDRESS address = bound.arena->GetGPUVirtualAddress();
    for (uint32_t b = 0; b < 5; ++b) {
        std::memcpy(arena + constantOffsets[b], constants[b].first, constants[b].second);
        bound.constantAddress[b] = address + constantOffsets[b];
    }
    if (!replayValues.empty())
        std::memcpy(arena + replayOffset, replayValues.data(),
                    replayValues.size() * sizeof(Float4));
    bound.replayAddress = address + replayOffset;
    for (size_t i = 0; i < inputs.buffers.size(); ++i) {
        // An empty vector may have a null data pointer, which memcpy does not accept even for zero
        // bytes.
        if (!inputs.buffers[i].empty())
            std::memcpy(arena + bufferOffsets[i], inputs.buffers[i].data(),
                        inputs.buffers[i].size());
    }
    for (const TextureUpload& upload : uploads)
        writeTexels(arena, upload);
    bound.arena->Unmap(0, nullptr);

    // The textures, their uploads and their views; every table entry without a resource gets a
    // null descriptor of the table's kind.
    const D3D12_CPU_DESCRIPTOR_HANDLE viewStart = views->GetCPUDescriptorHandleForHeapStart();
    // The tables lie one after another in the heap, each kDescriptorArraySize long, so table 2,
    // index 3 is slot 2 * 256 + 3 = 515. The increment is the device's descriptor size in bytes.
    const auto viewAt = [&](uint32_t table, uint32_t index) {
        D3D12_CPU_DESCRIPTOR_HANDLE handle = viewStart;
        handle.ptr += (SIZE_T{table} * kDescriptorArraySize + index) * viewIncrement;
        return handle;
    };
    // Uploads were added array by array and image by image; this loop goes in the same order, so a
    // running index pairs each image with its upload.
    size_t next = 0;
    for (uint32_t a = 0; a < kTextureArrays; ++a) {
        const std::vector<TextureImage>& list = texturesOf(inputs, a);
        for (uint32_t i = 0; i < list.size(); ++i) {
            const TextureUpload& upload = uploads[next++];
            Com<ID3D12Resource> texture;
            if (!createResource(device, D3D12_HEAP_TYPE_DEFAULT, upload.desc,
                                D3D12_RESOURCE_STATE_COPY_DEST, texture, error))
                return false;
            for (UINT s = 0; s < upload.layouts.size(); ++s) {
                D3D12_TEXTURE_COPY_LOCATION to = {};
                to.pResource = texture.get();
                to.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
                to.SubresourceIndex = s;
                D3D12_TEXTURE_COPY_LOCATION from = {};
                from.pResource = bound.arena.get();
                from.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
                from.PlacedFootprint = upload.layouts[s];
                // This merely records the copy. The GPU reads the arena when the list executes, so
                // its contents must stay unchanged until then.
                commands->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
            }
            // Both shader-resource states are set so that vertex and pixel shaders can sample the
            // texture, and the barrier makes their reads wait for the copy.
            const D3D12_RESOURCE_BARRIER ready =
                transition(texture.get(), D3D12_RESOURCE_STATE_COPY_DEST,
                           D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                               D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE);
            commands->ResourceBarrier(1, &ready);
            const D3D12_SHADER_RESOURCE_VIEW_DESC view =
                viewDescOf(list[i].kind, list[i].mipLevels, list[i].layers());
            device->CreateShaderResourceView(texture.get(), &view, viewAt(a, i));
            bound.textures.push_back(std::move(texture));
        }
        // One mip and one layer are enough for a null view, which reads as zero. Filling the rest
        // of the table means no index below 256 meets an unwritten descriptor.
        const D3D12_SHADER_RESOURCE_VIEW_DESC none = viewDescOf(kTextureKinds[a], 1, 1);
        for (uint32_t i = static_cast<uint32_t>(list.size()); i < kDescriptorArraySize; ++i)
            device->CreateShaderResourceView(nullptr, &none, viewAt(a, i));
    }
    // Guest buffers use the last SRV table.
    const uint32_t bufferTable = kSrvSpaceCount - 1;
    for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
        // An empty buffer is treated like an absent one and gets a null descriptor. Otherwise the
        // view spans the padded size: 10 bytes become 12, or 3 dwords, the last ending in two zero
        // bytes.
        const bool present = i < inputs.buffers.size() && !inputs.buffers[i].empty();
        const D3D12_SHADER_RESOURCE_VIEW_DESC view =
            present
                ? rawBufferViewDesc(bufferOffsets[i], (inputs.buffers[i].size() + 3) & ~size_t{3})
                : rawBufferViewDesc(0, 0);
        device->CreateShaderResourceView(present ? bound.arena.get() : nullptr, &view,
                                         viewAt(bufferTable, i));
    }

    D3D12_CPU_DESCRIPTOR_HANDLE samplerAt = samplers->GetCPUDescriptorHandleForHeapStart();
    D3D12_SAMPLER_DESC fallback = {};
    // Direct3D 12 has no null sampler, so unused entries get the one a default SamplerDesc
    // describes.
    samplerDescOf(SamplerDesc{}, fallback, nullptr);
    for (uint32_t i = 0; i < kDescriptorArraySize; ++i) {
        device->CreateSampler(i < samplerDescs.size() ? &samplerDescs[i] : &fallback, samplerAt);
        samplerAt.ptr += samplerIncrement;
    }
    return true;
}

}  // namespace zushaders::d3d12host
