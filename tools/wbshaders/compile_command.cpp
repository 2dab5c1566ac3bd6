#include "commands.h"
#include "compiler_link.h"
#include "options.h"

namespace wbshaders {

namespace {

// Reads the source, compiles it once and prints the two-line report; reached only with a loaded
// compiler, which the build cannot provide yet.
int compileLoaded(const CompileOptions&, std::FILE*) {
    return 1;
}

}  // namespace

int compileCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    CompileOptions options;
    if (!parseCompileOptions(args, options))
        return 2;
    std::string message;
    if (!loadCompiler(options.compilerFolder, message)) {
        std::fprintf(err, "DXC: %s\n", message.c_str());
        return 1;
    }
    return compileLoaded(options, out);
}

}  // namespace wbshaders
