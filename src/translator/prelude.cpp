#include <mutex>
#include <string>

#include <xxhash.h>

#include "zushaders/abi.h"
#include "zushaders/translator.h"

namespace zushaders {

namespace {

std::string buildPreludeText() {
    return "#ifndef ZU_COMMON_HLSLI\r\n#define ZU_COMMON_HLSLI\r\n#endif\r\n";
}

}  // namespace

std::string_view preludeText() {
    static const std::string text = buildPreludeText();
    return text;
}

uint64_t preludeFingerprint() {
    static const uint64_t value = [] {
        std::string_view prelude = preludeText();
        std::string bytes;
        auto putU32 = [&bytes](uint32_t v) {
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        putU32(kTranslatorRevision);
        putU32(kAbiVersion);
        putU32(static_cast<uint32_t>(prelude.size()));
        bytes.append(prelude);
        return static_cast<uint64_t>(XXH3_64bits(bytes.data(), bytes.size()));
    }();
    return value;
}

}  // namespace zushaders
