#include "commands.h"
#include "compiler_link.h"
#include "options.h"
#include "workers.h"

namespace wbshaders {

namespace {

// The folder batch itself (listing, worker pool, reports) is not part of the build yet; until
// it is, run stops as it does when no compiler can be loaded.
int runBatch(const RunOptions&, bool /*compilerLoaded*/, std::FILE*, std::FILE* err) {
    std::fputs("DXC: compiler support is not built yet\n", err);
    return 1;
}

}  // namespace

int runCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    RunOptions options;
    if (!parseRunOptions(args, defaultWorkerCount(), options, err))
        return 2;
    bool compilerLoaded = false;
    if (options.compileDxil || options.compileSpirv) {
        std::string message;
        if (!loadCompiler(options.compilerFolder, message)) {
            std::fprintf(err, "DXC: %s\n", message.c_str());
            return 1;
        }
        compilerLoaded = true;
    }
    return runBatch(options, compilerLoaded, out, err);
}

}  // namespace wbshaders
