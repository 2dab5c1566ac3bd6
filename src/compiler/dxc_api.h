// The part of the DirectX Shader Compiler's COM interface that the binding calls, declared from
// its published interface description for the Linux build of the library: IUnknown without a
// virtual destructor, 32-bit HRESULT, 8-byte ULONG, 1-byte BOOL, 4-byte wchar_t.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace zushaders::dxc {

using HRESULT = int32_t;
using ULONG = unsigned long;
using BOOL = bool;
using UINT32 = uint32_t;

static_assert(sizeof(wchar_t) == 4, "the compiler library takes 32-bit wide strings");

inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002u);
inline bool failed(HRESULT hr) {
    return hr < 0;
}

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i])
            return false;
    }
    return true;
}

// Class identifiers.
inline constexpr Guid kClsidCompiler = {
    0x73E22D93, 0xE6CE, 0x47F3, {0xB5, 0xBF, 0xF0, 0x66, 0x4F, 0x39, 0xC1, 0xB0}};
inline constexpr Guid kClsidUtils = {
    0x6245D6AF, 0x66E0, 0x48FD, {0x80, 0xB4, 0x4D, 0x27, 0x17, 0x96, 0x74, 0x8C}};
inline constexpr Guid kClsidValidator = {
    0x8CA3E215, 0xF728, 0x4CF3, {0x8C, 0xDD, 0x88, 0xAF, 0x91, 0x75, 0x87, 0xA1}};

// Interface identifiers.
inline constexpr Guid kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid kIidCompiler3 = {
    0x228B4687, 0x5A6A, 0x4730, {0x90, 0x0C, 0x97, 0x02, 0xB2, 0x20, 0x3F, 0x54}};
inline constexpr Guid kIidUtils = {
    0x4605C4CB, 0x2019, 0x492A, {0xAD, 0xA4, 0x65, 0xF2, 0x0B, 0xB7, 0xD6, 0x7F}};
inline constexpr Guid kIidValidator = {
    0xA6E82BD2, 0x1FD7, 0x4826, {0x98, 0x11, 0x28, 0x57, 0xE7, 0x97, 0xF4, 0x9A}};
inline constexpr Guid kIidVersionInfo = {
    0xB04F5B50, 0x2059, 0x4F12, {0xA8, 0xFF, 0xA1, 0xE0, 0xCD, 0xE1, 0xCC, 0x7E}};
inline constexpr Guid kIidVersionInfo2 = {
    0xFB6904C4, 0x42F0, 0x4B62, {0x9C, 0x46, 0x98, 0x3A, 0xF7, 0xDA, 0x7C, 0x83}};
inline constexpr Guid kIidResult = {
    0x58346CDA, 0xDDE7, 0x4497, {0x94, 0x61, 0x6F, 0x87, 0xAF, 0x5E, 0x06, 0x59}};
inline constexpr Guid kIidOperationResult = {
    0xCEDB484A, 0xD4E9, 0x445A, {0xB9, 0x91, 0xCA, 0x21, 0xCA, 0x15, 0x7D, 0xC2}};
inline constexpr Guid kIidBlob = {
    0x8BA5FB08, 0x5195, 0x40E2, {0xAC, 0x58, 0x0D, 0x98, 0x9C, 0x3A, 0x01, 0x02}};
inline constexpr Guid kIidBlobEncoding = {
    0x7241D424, 0x2646, 0x4191, {0x97, 0xC0, 0x98, 0xE9, 0x6E, 0x42, 0xFC, 0x68}};
inline constexpr Guid kIidBlobUtf8 = {
    0x3DA636C9, 0xBA71, 0x4024, {0xA3, 0x01, 0x30, 0xCB, 0xF1, 0x25, 0x30, 0x5B}};

// The entry the library exports with C linkage.
using CreateInstanceFunction = HRESULT (*)(const Guid& clsid, const Guid& iid, void** out);
inline constexpr const char* kCreateInstanceName = "DxcCreateInstance";

inline constexpr UINT32 kCodePageUtf8 = 65001;

enum OutKind : uint32_t { kOutNone = 0, kOutObject = 1, kOutErrors = 2 };

struct DxcBuffer {
    const void* ptr;
    size_t size;
    unsigned encoding;
};
static_assert(sizeof(DxcBuffer) == 24);

// Interfaces only passed through, never called.
struct IDxcIncludeHandler;
struct IDxcBlobWide;
struct IMalloc;

// The interfaces are never deleted through these types; the library frees its objects on the
// last Release.
struct IUnknown {
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IDxcBlob : IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual size_t GetBufferSize() = 0;

protected:
    ~IDxcBlob() = default;
};

struct IDxcBlobEncoding : IDxcBlob {
    virtual HRESULT GetEncoding(BOOL* known, UINT32* codePage) = 0;

protected:
    ~IDxcBlobEncoding() = default;
};

struct IDxcBlobUtf8 : IDxcBlobEncoding {
    virtual const char* GetStringPointer() = 0;
    virtual size_t GetStringLength() = 0;  // without the terminator

protected:
    ~IDxcBlobUtf8() = default;
};

struct IDxcOperationResult : IUnknown {
    virtual HRESULT GetStatus(HRESULT* status) = 0;
    virtual HRESULT GetResult(IDxcBlob** result) = 0;
    virtual HRESULT GetErrorBuffer(IDxcBlobEncoding** errors) = 0;

protected:
    ~IDxcOperationResult() = default;
};

struct IDxcResult : IDxcOperationResult {
    virtual BOOL HasOutput(OutKind kind) = 0;
    virtual HRESULT GetOutput(OutKind kind, const Guid& iid, void** object,
                              IDxcBlobWide** name) = 0;
    virtual UINT32 GetNumOutputs() = 0;
    virtual OutKind GetOutputByIndex(UINT32 index) = 0;
    virtual OutKind PrimaryOutput() = 0;

protected:
    ~IDxcResult() = default;
};

struct IDxcCompiler3 : IUnknown {
    virtual HRESULT Compile(const DxcBuffer* source, const wchar_t** arguments, UINT32 count,
                            IDxcIncludeHandler* includeHandler, const Guid& iid, void** result) = 0;
    virtual HRESULT Disassemble(const DxcBuffer* object, const Guid& iid, void** result) = 0;

protected:
    ~IDxcCompiler3() = default;
};

// Only the first four methods; the binding calls nothing after CreateBlob.
struct IDxcUtils : IUnknown {
    virtual HRESULT CreateBlobFromBlob(IDxcBlob* blob, UINT32 offset, UINT32 length,
                                       IDxcBlob** result) = 0;
    virtual HRESULT CreateBlobFromPinned(const void* data, UINT32 size, UINT32 codePage,
                                         IDxcBlobEncoding** result) = 0;
    virtual HRESULT MoveToBlob(const void* data, IMalloc* allocator, UINT32 size, UINT32 codePage,
                               IDxcBlobEncoding** result) = 0;
    virtual HRESULT CreateBlob(const void* data, UINT32 size, UINT32 codePage,
                               IDxcBlobEncoding** result) = 0;

protected:
    ~IDxcUtils() = default;
};

struct IDxcValidator : IUnknown {
    virtual HRESULT Validate(IDxcBlob* shader, UINT32 flags, IDxcOperationResult** result) = 0;

protected:
    ~IDxcValidator() = default;
};

struct IDxcVersionInfo : IUnknown {
    virtual HRESULT GetVersion(UINT32* major, UINT32* minor) = 0;
    virtual HRESULT GetFlags(UINT32* flags) = 0;

protected:
    ~IDxcVersionInfo() = default;
};

struct IDxcVersionInfo2 : IDxcVersionInfo {
    // The hash text is allocated with malloc; the caller frees it.
    virtual HRESULT GetCommitInfo(UINT32* commitCount, char** commitHash) = 0;

protected:
    ~IDxcVersionInfo2() = default;
};

// Owns one reference on an interface and releases it when it goes.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* adopted) : ptr_(adopted) {}
    ~ComRef() { reset(); }
    ComRef(ComRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            ptr_ = std::exchange(other.ptr_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    // Out-parameters: the old reference is released first.
    T** put() {
        reset();
        return &ptr_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }

    T* detach() { return std::exchange(ptr_, nullptr); }
    void reset() {
        if (T* old = std::exchange(ptr_, nullptr))
            old->Release();
    }

    // A new reference to another interface of the same object, or empty.
    template <class U>
    ComRef<U> query(const Guid& iid) const {
        void* raw = nullptr;
        if (ptr_ == nullptr || failed(ptr_->QueryInterface(iid, &raw)))
            return {};
        return ComRef<U>(static_cast<U*>(raw));
    }

private:
    T* ptr_ = nullptr;
};

}  // namespace zushaders::dxc
