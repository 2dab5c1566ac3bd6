// The resources of one draw on the Direct3D 12 host: every buffer the shaders read in one
// upload arena, textures in the default heap with their uploads recorded, and the descriptors
// of the binding model's tables written into the host's heaps.
#pragma once

#include <zushaders/abi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "d3d12host/d3d12_platform.h"
#include "draw/draw_inputs.h"

namespace zushaders::d3d12host {

// The shader resource spaces, each one descriptor table, in root parameter order: the four
// texture arrays, then the vertex buffers.
inline constexpr uint32_t kSrvSpaces[] = {kTexture2DSpace, kTexture3DSpace, kTextureCubeSpace,
                                          kTexture2DArraySpace, kVertexBufferSpace};
inline constexpr uint32_t kSrvSpaceCount = static_cast<uint32_t>(std::size(kSrvSpaces));

D3D12_RESOURCE_DESC bufferDesc(uint64_t bytes);
D3D12_RESOURCE_DESC textureDesc(D3D12_RESOURCE_DIMENSION dimension, uint32_t width, uint32_t height,
                                uint32_t depthOrLayers, uint32_t mipLevels, DXGI_FORMAT format);
bool createResource(ID3D12Device* device, D3D12_HEAP_TYPE heap, const D3D12_RESOURCE_DESC& desc,
                    D3D12_RESOURCE_STATES state, Com<ID3D12Resource>& out, std::string* error);
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* resource, D3D12_RESOURCE_STATES before,
                                  D3D12_RESOURCE_STATES after);

// What one draw binds; released together when the draw is done.
struct BoundInputs {
    Com<ID3D12Resource> arena;  // upload heap: constants, replay vertices, buffers, texels
    D3D12_GPU_VIRTUAL_ADDRESS constantAddress[5] = {};
    D3D12_GPU_VIRTUAL_ADDRESS replayAddress = 0;
    uint64_t zeroOffset = 0;  // 256 zero bytes in the arena
    std::vector<Com<ID3D12Resource>> textures;
};

// Whether the descriptor arrays fit the tables (at most kDescriptorArraySize each).
bool checkDescriptorCounts(const execution::DrawInputs& inputs, std::string* error);

// Makes every resource of the inputs, records the texture uploads into `commands` (open) and
// writes all descriptors: unused entries of a table get null descriptors of its kind.
bool bindInputs(ID3D12Device* device, ID3D12GraphicsCommandList* commands,
                const execution::DrawInputs& inputs,
                const std::vector<execution::VertexExports>* replay, ID3D12DescriptorHeap* views,
                UINT viewIncrement, ID3D12DescriptorHeap* samplers, UINT samplerIncrement,
                BoundInputs& bound, std::string* error);

}  // namespace zushaders::d3d12host
