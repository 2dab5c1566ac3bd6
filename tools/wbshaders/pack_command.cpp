#include "commands.h"
#include "compiler_link.h"
#include "options.h"
#include "pack_batch.h"
#include "workers.h"

namespace wbshaders {

int packCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    PackOptions options;
    if (!parsePackOptions(args, defaultWorkerCount(), options, err))
        return 2;
    // Packing always compiles, so the compiler is loaded before the folder is even listed.
    std::string message;
    if (!loadCompiler(options.compilerFolder, message)) {
        std::fprintf(err, "DXC: %s\n", message.c_str());
        return 1;
    }
    return packBatch(options, out, err);
}

}  // namespace wbshaders
