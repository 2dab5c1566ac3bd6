// The tool's link to the shader compiler library, loaded once before any compilation.
#pragma once

#include <string>

#include "zushaders/compiler.h"

namespace wbshaders {

// Loads the compiler named by --dxc (a folder or the library file), or without one the first
// the library's compiler search finds. Returns false with the message to print after "DXC: ".
bool loadCompiler(const std::string& compilerFolder, std::string& message);

// Where the loaded compiler came from; empty before a load.
zushaders::CompilerFound loadedCompiler();

class CompileCache;

// The line under a batch's banner: which DXC library is in use and where it came from, and the
// compile cache folder in use or that the cache is off.
std::string batchSourcesLine(bool compilerLoaded, const CompileCache& cache);

}  // namespace wbshaders
