// The platform shim on vkd3d: devices and root signatures from libvkd3d-utils.
#define INITGUID
#include "d3d12host/d3d12_platform.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zushaders::d3d12host::platform {

HRESULT createDevice(D3D_FEATURE_LEVEL level, ID3D12Device** device) {
    return D3D12CreateDevice(nullptr, level, IID_ID3D12Device, reinterpret_cast<void**>(device));
}

HRESULT serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc, ID3DBlob** blob,
                               ID3DBlob** errors) {
    return D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1_0, blob, errors);
}

// vkd3d's events wait without a time limit only (2.1 says "Timed wait not implemented yet" and
// returns at once), so a bounded wait watches the fence's value instead.
FenceWaiter::FenceWaiter() = default;
FenceWaiter::~FenceWaiter() = default;

bool FenceWaiter::valid() const {
    return true;
}

bool FenceWaiter::wait(ID3D12Fence* fence, uint64_t value, uint32_t milliseconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    std::chrono::microseconds pause(20);
    while (fence->GetCompletedValue() < value) {
        if (Clock::now() >= deadline)
            return fence->GetCompletedValue() >= value;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
    return true;
}

}  // namespace zushaders::d3d12host::platform
