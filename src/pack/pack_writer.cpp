// Pack builder, pack file writer and the replace-by-rename file writer.
#include "zushaders/pack.h"

namespace zushaders {

ShaderPack::ShaderPack(uint32_t target, uint64_t toolchainKey)
    : target_(target), toolchainKey_(toolchainKey) {}

bool ShaderPack::add(uint64_t, ShaderStage, std::span<const uint8_t>, const ShaderRecord&) {
    return false;
}

bool ShaderPack::write(const std::string&, std::string*) const {
    return false;
}

bool writeFileAtomically(const std::string&, std::span<const uint8_t>, std::span<const uint8_t>,
                         std::span<const uint8_t>, std::string*) {
    return false;
}

}  // namespace zushaders
