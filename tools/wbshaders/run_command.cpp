#include "commands.h"
#include "compiler_link.h"
#include "options.h"
#include "run_batch.h"
#include "workers.h"

namespace wbshaders {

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
