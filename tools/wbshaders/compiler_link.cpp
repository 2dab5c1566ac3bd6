#include "compiler_link.h"

namespace wbshaders {

// Compiler support is not part of the build yet; every command that needs it stops here.
bool loadCompiler(const std::string&, std::string& message) {
    message = "compiler support is not built yet";
    return false;
}

}  // namespace wbshaders
