// Host side of the binding and constant model that every translated shader's prelude declares.
#pragma once

#include <cstdint>

namespace zushaders {

// Bumped whenever the binding model changes on either side.
inline constexpr uint32_t kAbiVersion = 2;

}  // namespace zushaders
