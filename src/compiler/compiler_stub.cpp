// Placeholder so that the library links while the compiler binding is being written.
#include "zushaders/compiler.h"

namespace zushaders {

bool loadCompilerLibrary(const std::string&, std::string* error) {
    if (error != nullptr)
        *error = "compiler support is not built yet";
    return false;
}
bool isCompilerLibraryLoaded() {
    return false;
}
std::string compilerVersion() {
    return {};
}
std::string compilerDescription() {
    return {};
}
ShaderCompiler::ShaderCompiler() = default;
ShaderCompiler::~ShaderCompiler() = default;
CompileResult compileHlsl(ShaderCompiler&, const std::string&, ShaderStage, CompileTarget) {
    CompileResult result;
    result.messages = "DXC is not loaded";
    return result;
}
bool isSignedDxil(const std::vector<uint8_t>&) {
    return false;
}
bool validateDxil(ShaderCompiler&, const std::vector<uint8_t>&, std::string* error) {
    if (error != nullptr)
        *error = "no DXIL validator";
    return false;
}
bool validateSpirv(const std::string&, const std::vector<uint8_t>&, std::string*) {
    return false;
}

}  // namespace zushaders
