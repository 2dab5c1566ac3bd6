// One HLSL compilation through the calling thread's compiler instance.
#include <string>
#include <vector>

#include "compiler/library.h"
#include "zushaders/compiler.h"

namespace zushaders {

namespace {

// The compiler's arguments, in the order the compiler is given them.
std::vector<const wchar_t*> wideCompileArguments(ShaderStage stage, CompileTarget target) {
    const bool vertex = stage == ShaderStage::Vertex;
    std::vector<const wchar_t*> args = {L"-T",           vertex ? L"vs_6_0" : L"ps_6_0",
                                        L"-E",           L"main",
                                        L"-HV",          L"2021",
                                        L"-O3",          L"-Gis",
                                        L"-Qstrip_debug"};
    if (target == CompileTarget::Spirv) {
        args.insert(args.end(), {L"-spirv", L"-fspv-target-env=vulkan1.2", L"-fvk-use-dx-layout"});
        if (vertex)
            args.push_back(L"-fvk-invert-y");
    } else {
        args.push_back(L"-Qstrip_reflect");
    }
    return args;
}

// The compiler's error and warning text, or empty.
std::string messagesOf(dxc::IDxcResult& result) {
    if (!result.HasOutput(dxc::kOutErrors))
        return {};
    dxc::ComRef<dxc::IDxcBlobUtf8> text;
    if (dxc::failed(
            result.GetOutput(dxc::kOutErrors, dxc::kIidBlobUtf8, text.putVoid(), nullptr)) ||
        !text)
        return {};
    const char* chars = text->GetStringPointer();
    const size_t length = text->GetStringLength();
    if (chars == nullptr || length == 0)
        return {};
    return std::string(chars, length);
}

// The object bytes; false when the compiler gave no object output.
bool objectOf(dxc::IDxcResult& result, std::vector<uint8_t>& object) {
    if (!result.HasOutput(dxc::kOutObject))
        return false;
    dxc::ComRef<dxc::IDxcBlob> blob;
    if (dxc::failed(result.GetOutput(dxc::kOutObject, dxc::kIidBlob, blob.putVoid(), nullptr)) ||
        !blob)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
    const size_t size = blob->GetBufferSize();
    if (bytes != nullptr)
        object.assign(bytes, bytes + size);
    return true;
}

}  // namespace

std::vector<std::string> compileArguments(ShaderStage stage, CompileTarget target) {
    std::vector<std::string> narrow;
    for (const wchar_t* arg : wideCompileArguments(stage, target)) {
        std::string text;
        for (; *arg != L'\0'; ++arg)
            text += static_cast<char>(*arg);  // every argument is plain ASCII
        narrow.push_back(std::move(text));
    }
    return narrow;
}

CompileResult compileHlsl(ShaderCompiler& compiler, const std::string& source, ShaderStage stage,
                          CompileTarget target) {
    CompileResult out;
    if (!compiler.hasCompiler()) {
        out.messages = "DXC is not loaded";
        return out;
    }
    dxc::IDxcCompiler3* instance = detail::CompilerObjects::of(compiler).compiler.get();
    std::vector<const wchar_t*> args = wideCompileArguments(stage, target);
    const dxc::DxcBuffer buffer = {source.data(), source.size(), dxc::kCodePageUtf8};

    dxc::ComRef<dxc::IDxcResult> result;
    const dxc::HRESULT called =
        instance->Compile(&buffer, args.data(), static_cast<dxc::UINT32>(args.size()), nullptr,
                          dxc::kIidResult, result.putVoid());
    if (dxc::failed(called) || !result) {
        out.messages = "DXC Compile call failed";
        return out;
    }
    out.messages = messagesOf(*result.get());

    dxc::HRESULT status = dxc::kFail;
    const bool statusRead = !dxc::failed(result->GetStatus(&status));
    if (!statusRead || dxc::failed(status)) {
        // A rejected source always says why; a failure without a word is the call's own
        // (memory, a broken build), not the source's.
        out.completed = statusRead && !out.messages.empty();
        return out;
    }
    if (!objectOf(*result.get(), out.object)) {
        out.messages += "no object produced";
        return out;
    }
    out.ok = !out.object.empty();
    out.completed = out.ok;
    return out;
}

}  // namespace zushaders
