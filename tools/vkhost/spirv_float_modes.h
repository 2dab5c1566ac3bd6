// Takes the float-preservation mode out of a SPIR-V module, so that the same shader can be run
// the way a translation layer that never declares the mode hands it to the device (vkd3d's
// SPIR-V from DXIL, for one). A device may then fold inf - inf, x * 0, x + 0 and the like.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zushaders::vkhost {

// True when some entry point of the module declares SignedZeroInfNanPreserve.
bool hasFloatPreservation(const std::vector<uint32_t>& module);

// Copies the module without any SignedZeroInfNanPreserve execution mode and without the
// capability of that name; the SPV_KHR_float_controls extension goes too when no float-controls
// capability is left. A module with neither the mode nor that capability comes back unchanged. Fails with a message on
// words that are not a module it can read.
bool removeFloatPreservation(const std::vector<uint32_t>& module, std::vector<uint32_t>& stripped,
                             std::string* error);

}  // namespace zushaders::vkhost
