// The platform shim on Windows: the system's Direct3D 12 and events.
#include "d3d12host/d3d12_platform.h"

namespace zushaders::d3d12host::platform {

HRESULT createDevice(D3D_FEATURE_LEVEL level, ID3D12Device** device) {
    return D3D12CreateDevice(nullptr, level, IID_ID3D12Device, reinterpret_cast<void**>(device));
}

HRESULT serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc, ID3DBlob** blob,
                               ID3DBlob** errors) {
    return D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob, errors);
}

FenceEvent::FenceEvent() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

FenceEvent::~FenceEvent() {
    if (handle_ != nullptr)
        CloseHandle(handle_);
}

bool FenceEvent::wait(uint32_t milliseconds) {
    return WaitForSingleObject(handle_, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace zushaders::d3d12host::platform
