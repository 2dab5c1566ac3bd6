#include <string>

#include "commands.h"
#include "compiler_link.h"
#include "file_io.h"
#include "options.h"
#include "zushaders/compiler.h"

namespace wbshaders {

namespace {

// Compiles the source once and prints the compiler's messages and the outcome.
int compileLoaded(const CompileOptions& options, std::FILE* out, std::FILE* err) {
    std::string readError;
    const std::vector<uint8_t> bytes = readWholeFile(options.sourceFile, &readError);
    if (!readError.empty()) {
        std::fprintf(err, "%s\n", readError.c_str());
        return 1;
    }
    const std::string source(bytes.begin(), bytes.end());
    zushaders::ShaderCompiler compiler;
    const zushaders::CompileResult result =
        zushaders::compileHlsl(compiler, source, options.stage, options.target);
    std::fprintf(out, "%s\n%s: %zu bytes\n", result.messages.c_str(), result.ok ? "ok" : "ERROR",
                 result.object.size());
    return result.ok ? 0 : 1;
}

}  // namespace

int compileCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CompileOptions options;
    if (!parseCompileOptions(args, options)) {
        std::fputs("compile <file.hlsl> <vs|ps> [--spirv] [--dxc <dir>]\n", err);
        return 2;
    }
    std::string message;
    if (!loadCompiler(options.compilerFolder, message)) {
        std::fprintf(err, "DXC: %s\n", message.c_str());
        return 1;
    }
    return compileLoaded(options, out, err);
}

}  // namespace wbshaders
