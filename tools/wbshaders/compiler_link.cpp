#include "compiler_link.h"

#include "zushaders/compiler.h"

namespace wbshaders {

bool loadCompiler(const std::string& compilerFolder, std::string& message) {
    return zushaders::loadCompilerLibrary(compilerFolder, &message);
}

}  // namespace wbshaders
