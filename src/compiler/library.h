// The process-wide compiler entry, shared by the loader and the sources that make instances.
#pragma once

#include "compiler/dxc_api.h"
#include "zushaders/compiler.h"

namespace zushaders::detail {

// The interfaces behind one ShaderCompiler; any of them may be empty. Members are released in
// the reverse order of their declaration, so the validator goes first and the compiler last.
struct CompilerObjects {
    dxc::ComRef<dxc::IDxcCompiler3> compiler;
    dxc::ComRef<dxc::IDxcUtils> utilities;
    dxc::ComRef<dxc::IDxcValidator> validator;

    static const CompilerObjects& of(const ShaderCompiler& owner) { return *owner.objects_; }
};

// Where a compiler folder may hold the library, in the order they are looked at.
inline constexpr const char* kCompilerLibrarySubfolders[] = {"", "lib", "bin", "bin/x64"};

// Null until a load succeeds.
dxc::CreateInstanceFunction compilerEntry();

// A new instance of the class through the entry (by default the loaded compiler's), or empty
// when there is no entry or the library cannot make one.
template <class T>
dxc::ComRef<T> createInstance(const dxc::Guid& clsid, const dxc::Guid& iid,
                              dxc::CreateInstanceFunction entry = compilerEntry()) {
    void* raw = nullptr;
    if (entry == nullptr || dxc::failed(entry(clsid, iid, &raw)))
        return {};
    return dxc::ComRef<T>(static_cast<T*>(raw));
}

}  // namespace zushaders::detail
