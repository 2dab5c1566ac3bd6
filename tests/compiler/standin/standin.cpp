// A stand-in for the DirectX Shader Compiler library, for tests only. It exports
// DxcCreateInstance with the compiler, utilities and validator classes, and behaves as the
// environment tells it:
//   ZU_STANDIN_MODE      comma-separated switches (see `switchOn` calls below), e.g.
//                        "no-validator,status-fails". "spirv-fails" and "dxil-fails" make only
//                        the compiles for that target report failure; with "vertex-only" as
//                        well, only those of vertex shaders.
//   ZU_STANDIN_MESSAGES  when set, the text of the compiler's error output
//   ZU_STANDIN_LOG       when set, a file to which one line per call is appended (instances
//                        made and released, compile arguments, blobs, validations)
//   ZU_STANDIN_VALIDATOR_LIBRARY  when set, a library loaded when a validator is made, as the
//                        real compiler loads its validator library
//   ZU_STANDIN_RAISE     "N,S": the Nth compile call raises signal S before it returns
#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/dxc_api.h"

using namespace zushaders::dxc;

namespace {

constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001u);

bool switchOn(const char* name) {
    const char* mode = std::getenv("ZU_STANDIN_MODE");
    if (mode == nullptr)
        return false;
    const std::string text = std::string(",") + mode + ",";
    return text.find(std::string(",") + name + ",") != std::string::npos;
}

void logLine(const std::string& line) {
    const char* path = std::getenv("ZU_STANDIN_LOG");
    if (path == nullptr)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// Reference counting shared by every object; the object deletes itself on the last Release.
class Counted {
public:
    virtual ~Counted() = default;
    ULONG addRef() { return ++count_; }
    ULONG release() {
        ULONG left = --count_;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<ULONG> count_{1};
};

#define ZU_STANDIN_COUNTED     \
    ULONG AddRef() override {  \
        return addRef();       \
    }                          \
    ULONG Release() override { \
        return release();      \
    }

template <class T>
HRESULT hand(T* object, void** out) {
    object->AddRef();
    *out = object;
    return kOk;
}

class Blob final : public IDxcBlobUtf8, public Counted {
public:
    // A text blob counts a terminator in its buffer size, as the library's text blobs do.
    Blob(std::string bytes, bool text) : bytes_(std::move(bytes)), text_(text) {}
    ZU_STANDIN_COUNTED
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid == kIidUnknown || iid == kIidBlob || iid == kIidBlobEncoding ||
            (text_ && iid == kIidBlobUtf8))
            return hand(this, out);
        *out = nullptr;
        return kNoInterface;
    }
    void* GetBufferPointer() override { return bytes_.data(); }
    size_t GetBufferSize() override { return bytes_.size() + (text_ ? 1 : 0); }
    HRESULT GetEncoding(BOOL* known, UINT32* codePage) override {
        *known = text_;
        *codePage = text_ ? kCodePageUtf8 : 0;
        return kOk;
    }
    const char* GetStringPointer() override { return bytes_.c_str(); }
    size_t GetStringLength() override { return bytes_.size(); }

private:
    std::string bytes_;
    bool text_;
};

class Result final : public IDxcResult, public Counted {
public:
    Result(HRESULT status, Blob* errors, Blob* object)
        : status_(status), errors_(errors), object_(object) {}
    ~Result() override {
        if (errors_ != nullptr)
            errors_->Release();
        if (object_ != nullptr)
            object_->Release();
    }
    ZU_STANDIN_COUNTED
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid == kIidUnknown || iid == kIidOperationResult || iid == kIidResult)
            return hand(this, out);
        *out = nullptr;
        return kNoInterface;
    }
    HRESULT GetStatus(HRESULT* status) override {
        *status = status_;
        return kOk;
    }
    HRESULT GetResult(IDxcBlob** result) override {
        *result = nullptr;
        return object_ != nullptr ? hand(object_, reinterpret_cast<void**>(result)) : kOk;
    }
    HRESULT GetErrorBuffer(IDxcBlobEncoding** errors) override {
        *errors = nullptr;
        return errors_ != nullptr ? hand(errors_, reinterpret_cast<void**>(errors)) : kOk;
    }
    BOOL HasOutput(OutKind kind) override { return blobOf(kind) != nullptr; }
    HRESULT GetOutput(OutKind kind, const Guid& iid, void** out, IDxcBlobWide** name) override {
        *out = nullptr;
        if (name != nullptr)
            *name = nullptr;
        Blob* blob = blobOf(kind);
        return blob != nullptr ? blob->QueryInterface(iid, out) : kFail;
    }
    UINT32 GetNumOutputs() override {
        return (errors_ != nullptr ? 1u : 0u) + (object_ != nullptr ? 1u : 0u);
    }
    OutKind GetOutputByIndex(UINT32) override { return kOutNone; }
    OutKind PrimaryOutput() override { return object_ != nullptr ? kOutObject : kOutNone; }

private:
    Blob* blobOf(OutKind kind) const {
        return kind == kOutErrors ? errors_ : kind == kOutObject ? object_ : nullptr;
    }
    HRESULT status_;
    Blob* errors_;
    Blob* object_;
};

// Version information answered by the compiler (with the commit) and the validator (without).
// The object's QueryInterface, AddRef and Release override this base's as well.
class Versioned : public IDxcVersionInfo2 {
public:
    Versioned(UINT32 major, UINT32 minor) : major_(major), minor_(minor) {}
    HRESULT GetVersion(UINT32* major, UINT32* minor) override {
        *major = major_;
        *minor = minor_;
        return kOk;
    }
    HRESULT GetFlags(UINT32* flags) override {
        *flags = 0;
        return kOk;
    }
    HRESULT GetCommitInfo(UINT32* count, char** hash) override {
        if (switchOn("commit-fails"))
            return kFail;
        *count = 42;
        *hash = static_cast<char*>(std::malloc(8));
        std::memcpy(*hash, "abc1234", 8);
        return kOk;
    }

private:
    UINT32 major_;
    UINT32 minor_;
};

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// The signal of ZU_STANDIN_RAISE, raised on the compile call it names.
void raiseWhenTold() {
    static std::atomic<int> calls{0};
    const int call = ++calls;
    const char* told = std::getenv("ZU_STANDIN_RAISE");
    int at = 0;
    int number = 0;
    if (told != nullptr && std::sscanf(told, "%d,%d", &at, &number) == 2 && call == at)
        raise(number);
}

class Compiler final : public IDxcCompiler3, public Versioned, public Counted {
public:
    Compiler() : Versioned(1, 8) {}
    ~Compiler() override { logLine("release compiler"); }
    ZU_STANDIN_COUNTED
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        if (iid == kIidUnknown || iid == kIidCompiler3)
            return hand(static_cast<IDxcCompiler3*>(this), out);
        if (switchOn("no-version"))
            return kNoInterface;
        if (iid == kIidVersionInfo || (iid == kIidVersionInfo2 && !switchOn("no-commit")))
            return hand(static_cast<IDxcVersionInfo2*>(this), out);
        return kNoInterface;
    }
    HRESULT Compile(const DxcBuffer* source, const wchar_t** arguments, UINT32 count,
                    IDxcIncludeHandler* includeHandler, const Guid& iid, void** result) override {
        std::string line = "compile encoding=" + std::to_string(source->encoding) +
                           " size=" + std::to_string(source->size) +
                           " include=" + (includeHandler != nullptr ? "set" : "none") +
                           " result=" + (iid == kIidResult ? "IDxcResult" : "other") +
                           " count=" + std::to_string(count) + " args=";
        bool spirv = false;
        bool vertex = false;
        for (UINT32 i = 0; i < count; ++i) {
            const std::string argument = narrow(arguments[i]);
            spirv = spirv || argument == "-spirv";
            vertex = vertex || argument == "vs_6_0";
            line += (i > 0 ? " " : "") + argument;
        }
        logLine(line);
        raiseWhenTold();
        *result = nullptr;
        if (switchOn("compile-fails"))
            return kFail;
        if (switchOn("compile-no-result"))
            return kOk;
        Blob* errors = nullptr;
        if (const char* messages = std::getenv("ZU_STANDIN_MESSAGES"))
            errors = new Blob(messages, true);
        Blob* object = nullptr;
        if (switchOn("empty-object"))
            object = new Blob(std::string(), false);
        else if (!switchOn("no-object"))
            object = new Blob(std::string("DXBC") + std::string(16, '\x5a') + "STANDIN", false);
        const bool targetFails =
            switchOn(spirv ? "spirv-fails" : "dxil-fails") && (vertex || !switchOn("vertex-only"));
        auto* made =
            new Result(switchOn("status-fails") || targetFails ? kFail : kOk, errors, object);
        HRESULT hr = made->QueryInterface(iid, result);
        made->Release();
        return hr;
    }
    HRESULT Disassemble(const DxcBuffer*, const Guid&, void** result) override {
        *result = nullptr;
        return kNotImplemented;
    }
};

class Utils final : public IDxcUtils, public Counted {
public:
    ~Utils() override { logLine("release utils"); }
    ZU_STANDIN_COUNTED
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid == kIidUnknown || iid == kIidUtils)
            return hand(this, out);
        *out = nullptr;
        return kNoInterface;
    }
    HRESULT CreateBlobFromBlob(IDxcBlob*, UINT32, UINT32, IDxcBlob** result) override {
        *result = nullptr;
        return kNotImplemented;
    }
    HRESULT CreateBlobFromPinned(const void*, UINT32, UINT32, IDxcBlobEncoding** result) override {
        *result = nullptr;
        return kNotImplemented;
    }
    HRESULT MoveToBlob(const void*, IMalloc*, UINT32, UINT32, IDxcBlobEncoding** result) override {
        *result = nullptr;
        return kNotImplemented;
    }
    HRESULT CreateBlob(const void* data, UINT32 size, UINT32 codePage,
                       IDxcBlobEncoding** result) override {
        logLine("blob codepage=" + std::to_string(codePage) + " size=" + std::to_string(size));
        *result = nullptr;
        if (switchOn("blob-fails"))
            return kFail;
        *result = new Blob(std::string(static_cast<const char*>(data), size), false);
        return kOk;
    }
};

class Validator final : public IDxcValidator, public Versioned, public Counted {
public:
    Validator() : Versioned(1, 7) {}
    ~Validator() override { logLine("release validator"); }
    ZU_STANDIN_COUNTED
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        *out = nullptr;
        if (iid == kIidUnknown || iid == kIidValidator)
            return hand(static_cast<IDxcValidator*>(this), out);
        if (iid == kIidVersionInfo && !switchOn("no-version"))
            return hand(static_cast<IDxcVersionInfo*>(this), out);
        return kNoInterface;
    }
    HRESULT Validate(IDxcBlob* shader, UINT32 flags, IDxcOperationResult** result) override {
        logLine("validate flags=" + std::to_string(flags) +
                " size=" + std::to_string(shader->GetBufferSize()));
        *result = nullptr;
        if (switchOn("validate-fails"))
            return kFail;
        if (switchOn("validate-no-result"))
            return kOk;
        Blob* messages = nullptr;
        if (switchOn("reject"))
            messages = new Blob("stand-in: the container is not valid", true);
        const bool rejected = switchOn("reject") || switchOn("reject-silent");
        *result = new Result(rejected ? kFail : kOk, messages, nullptr);
        return kOk;
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DxcCreateInstance(const Guid& clsid,
                                                                            const Guid& iid,
                                                                            void** out) {
    *out = nullptr;
    IUnknown* made = nullptr;
    if (clsid == kClsidCompiler) {
        logLine("create compiler");
        if (!switchOn("no-compiler"))
            made = static_cast<IDxcCompiler3*>(new Compiler());
    } else if (clsid == kClsidUtils) {
        logLine("create utils");
        if (!switchOn("no-utils"))
            made = new Utils();
    } else if (clsid == kClsidValidator) {
        logLine("create validator");
        if (const char* library = std::getenv("ZU_STANDIN_VALIDATOR_LIBRARY"))
            dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!switchOn("no-validator"))
            made = static_cast<IDxcValidator*>(new Validator());
    } else {
        logLine("create unknown");
    }
    if (made == nullptr)
        return kFail;
    HRESULT hr = made->QueryInterface(iid, out);
    made->Release();
    return hr;
}
