// What differs between Direct3D 12 on Windows and on vkd3d (Wine's Direct3D 12 on Vulkan):
// where the headers come from, how a device is made and how a fence is waited on. Everything
// else in the host is plain Direct3D 12 and builds against either.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d12.h>
#include <windows.h>
#else
// vkd3d's methods that return a struct (GetCPUDescriptorHandleForHeapStart and the like) use
// the hidden-pointer convention only with this definition.
#ifndef WIDL_EXPLICIT_AGGREGATE_RETURNS
#define WIDL_EXPLICIT_AGGREGATE_RETURNS
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <vkd3d_utils.h>
#endif

#include <cstdint>
#include <string>
#include <utility>

namespace zushaders::d3d12host {

// One reference to a COM object, released with the owner.
template <typename T>
class Com {
public:
    Com() = default;
    ~Com() { reset(); }
    Com(Com&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Com& operator=(Com&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;

    // A reference of its own to an object someone else holds.
    static Com share(T* object) {
        Com com;
        com.object_ = object;
        if (object != nullptr)
            object->AddRef();
        return com;
    }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For a create call: drops what is held and hands out the slot for the new object.
    void** put() {
        reset();
        return reinterpret_cast<void**>(&object_);
    }
    T** putTyped() {
        reset();
        return &object_;
    }
    // Gives the reference up without releasing it: for objects the device may still be using.
    T* release() { return std::exchange(object_, nullptr); }
    void reset() {
        if (object_ != nullptr)
            object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// "0x80070057" and, for the codes a host meets, their name.
std::string hresultText(HRESULT result);

// True on success; otherwise writes "<method> failed: <code>" into error. call is the method's
// name or the whole call expression, whose arguments are left out.
bool d3dCheck(HRESULT result, const char* call, std::string* error);

#define ZU_D3D(call, error) ::zushaders::d3d12host::d3dCheck((call), #call, (error))

namespace platform {

// A device on the default adapter at the given feature level.
HRESULT createDevice(D3D_FEATURE_LEVEL level, ID3D12Device** device);
HRESULT serializeRootSignature(const D3D12_ROOT_SIGNATURE_DESC& desc, ID3DBlob** blob,
                               ID3DBlob** errors);

// Waits for a fence to reach a value, at most the given time.
class FenceWaiter {
public:
    FenceWaiter();
    ~FenceWaiter();
    FenceWaiter(const FenceWaiter&) = delete;
    FenceWaiter& operator=(const FenceWaiter&) = delete;

    bool valid() const;
    // True when the fence reached the value within the time; false on a timeout or a failed
    // wait.
    bool wait(ID3D12Fence* fence, uint64_t value, uint32_t milliseconds);

private:
    HANDLE event_ = nullptr;
};

}  // namespace platform

}  // namespace zushaders::d3d12host
