#include <fmt/format.h>
#include <xxhash.h>

#include "zushaders/container.h"

namespace zushaders {

MicrocodeHash computeMicrocodeHash(const void* data, size_t size) {
    return static_cast<MicrocodeHash>(XXH3_64bits(data, size));
}

std::string formatMicrocodeHash(MicrocodeHash hash) {
    return fmt::format("{:016X}", hash);
}

}  // namespace zushaders
