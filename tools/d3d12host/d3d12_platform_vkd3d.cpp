// The platform shim on vkd3d: devices from libvkd3d-utils, fences waited on with its events.
#define INITGUID
#include "d3d12host/d3d12_platform.h"

namespace zushaders::d3d12host::platform {

HRESULT createDevice(D3D_FEATURE_LEVEL level, ID3D12Device** device) {
    return D3D12CreateDevice(nullptr, level, IID_ID3D12Device, reinterpret_cast<void**>(device));
}

HRESULT serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc, ID3DBlob** blob,
                               ID3DBlob** errors) {
    return D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob, errors);
}

FenceEvent::FenceEvent() : handle_(vkd3d_create_event()) {}

FenceEvent::~FenceEvent() {
    if (handle_ != nullptr)
        vkd3d_destroy_event(handle_);
}

bool FenceEvent::wait(uint32_t milliseconds) {
    return vkd3d_wait_event(handle_, milliseconds) == VKD3D_WAIT_OBJECT_0;
}

}  // namespace zushaders::d3d12host::platform
