// Checks that a pack serves a container the way a host would look it up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zushaders/compiler.h"
#include "zushaders/pack.h"

namespace zutest {

// Loads the entry under the container's content hash and compares it with a fresh parse and
// translation: the same record and stage, and an object that begins with the target's magic
// ("DXBC" or the SPIR-V magic number).
::testing::AssertionResult packServesContainer(const zushaders::PackReader& reader,
                                               const std::vector<uint8_t>& container,
                                               zushaders::CompileTarget target);

}  // namespace zutest
