#include "pack_check.h"

#include <cstring>

#include "zushaders/container.h"
#include "zushaders/record.h"
#include "zushaders/translator.h"

namespace zutest {

::testing::AssertionResult packServesContainer(const zushaders::PackReader& reader,
                                               const std::vector<uint8_t>& container,
                                               zushaders::CompileTarget target) {
    const uint64_t key = zushaders::containerContentHash(container.data(), container.size());
    zushaders::ShaderEntry entry;
    if (!reader.load(key, entry))
        return ::testing::AssertionFailure() << "no entry under key " << std::hex << key;
    const zushaders::ContainerParseResult parsed =
        zushaders::parseShaderContainer(container.data(), container.size());
    if (!parsed.ok)
        return ::testing::AssertionFailure() << "parse: " << parsed.error;
    const zushaders::TranslationResult translated =
        zushaders::translateShader(parsed.container, false);
    if (!translated.ok)
        return ::testing::AssertionFailure() << "translate: " << translated.error;
    if (entry.stage != parsed.container.stage)
        return ::testing::AssertionFailure() << "the entry's stage differs from the container's";
    if (!(entry.record == zushaders::buildShaderRecord(parsed.container, translated, key)))
        return ::testing::AssertionFailure() << "the record differs from one built afresh";
    const char* magic = target == zushaders::CompileTarget::Dxil ? "DXBC" : "\x03\x02\x23\x07";
    if (entry.object.size() < 4 || std::memcmp(entry.object.data(), magic, 4) != 0)
        return ::testing::AssertionFailure() << "the object does not begin with the target's magic";
    return ::testing::AssertionSuccess();
}

}  // namespace zutest
