// The platform shim on Windows: the system's Direct3D 12, fences waited on with events.
#include "d3d12host/d3d12_platform.h"

namespace zushaders::d3d12host::platform {

HRESULT createDevice(D3D_FEATURE_LEVEL level, ID3D12Device** device) {
    return D3D12CreateDevice(nullptr, level, IID_ID3D12Device, reinterpret_cast<void**>(device));
}

HRESULT serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc, ID3DBlob** blob,
                               ID3DBlob** errors) {
    return D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob, errors);
}

// An auto-reset event that starts unsignalled: each wait that succeeds also clears it, so the next
// wait needs no reset.
FenceWaiter::FenceWaiter() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

FenceWaiter::~FenceWaiter() {
    if (event_ != nullptr)
        CloseHandle(event_);
}

bool FenceWaiter::valid() const {
    return event_ != nullptr;
}

bool FenceWaiter::wait(ID3D12Fence* fence, uint64_t value, uint32_t milliseconds) {
    // A value already reached needs no event, which saves the trip through the kernel object.
    if (fence->GetCompletedValue() >= value)
        return true;
    if (FAILED(fence->SetEventOnCompletion(value, event_)))
        return false;
    // The second look at the fence settles a close race: work that completes just as the time runs
    // out still counts as finished.
    return WaitForSingleObject(event_, milliseconds) == WAIT_OBJECT_0 ||
           fence->GetCompletedValue() >= value;
}

}  // namespace zushaders::d3d12host::platform
