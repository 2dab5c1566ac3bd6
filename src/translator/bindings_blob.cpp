#include "zushaders/translator.h"

namespace zushaders {

std::vector<uint8_t> serializeBindings(const ShaderBindings&) { return {}; }
bool deserializeBindings(const void*, size_t, ShaderBindings& out) {
    out = ShaderBindings{};
    return false;
}

}  // namespace zushaders
