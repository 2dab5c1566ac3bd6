// The tool's link to the shader compiler library, loaded once before any compilation.
#pragma once

#include <string>

namespace wbshaders {

// Loads the compiler from the folder (empty: the loader's default search). Returns false with
// the loader's message when it cannot be loaded.
bool loadCompiler(const std::string& compilerFolder, std::string& message);

}  // namespace wbshaders
