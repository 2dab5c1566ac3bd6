#include "compiler_link.h"

#include "compile_cache.h"

namespace wbshaders {

bool loadCompiler(const std::string& compilerFolder, std::string& message) {
    return zushaders::findAndLoadCompiler(compilerFolder, nullptr, &message);
}

zushaders::CompilerFound loadedCompiler() {
    zushaders::CompilerFound found;
    if (zushaders::isCompilerLibraryLoaded())
        zushaders::findAndLoadCompiler("", &found, nullptr);
    return found;
}

std::string batchSourcesLine(bool compilerLoaded, const CompileCache& cache) {
    std::string line;
    if (compilerLoaded) {
        const zushaders::CompilerFound found = loadedCompiler();
        line += "DXC library " + found.library + " (from " + found.origin + "); ";
    }
    line += cache.isOpen() ? "compile cache " + cache.folder().string() : "compile cache off";
    return line;
}

}  // namespace wbshaders
