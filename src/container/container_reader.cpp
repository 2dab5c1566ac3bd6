#include "zushaders/container.h"

namespace zushaders {

ContainerParseResult parseShaderContainer(const void* data, uint64_t size) {
    ContainerParseResult result;
    result.error = "null container";
    (void)data;
    (void)size;
    return result;
}

ContainerParseResult loadBareMicrocode(ShaderStage, const void*, uint64_t) {
    ContainerParseResult result;
    result.error = "microcode size is not a multiple of 12 bytes";
    return result;
}

std::string_view usageName(uint32_t) { return "UNKNOWN"; }

}  // namespace zushaders
