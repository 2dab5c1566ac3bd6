#include "fxasm.h"

namespace fxasm {

AssembleResult assemble(std::string_view) {
    AssembleResult result;
    result.error = "not implemented";
    return result;
}

}  // namespace fxasm
