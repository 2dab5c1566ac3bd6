// Shader record: building, WBRL serialization and the bounded reader.
#include "zushaders/record.h"

namespace zushaders {

uint64_t inputFingerprint(const ShaderContainer&) {
    return 0;
}

ShaderRecord buildShaderRecord(const ShaderContainer&, const ShaderBindings&, uint64_t) {
    return {};
}

std::vector<uint8_t> serializeShaderRecord(const ShaderRecord&) {
    return {};
}

bool readShaderRecord(const void*, uint64_t, ShaderRecord&) {
    return false;
}

}  // namespace zushaders
