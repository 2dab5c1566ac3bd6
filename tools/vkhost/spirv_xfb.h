// A small SPIR-V rewriter that makes a vertex shader's outputs capturable by transform feedback
// (VK_EXT_transform_feedback) without changing what the shader computes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zushaders::vkhost {

// Where each export lands in one captured vertex of buffer 0 (bytes).
inline constexpr uint32_t kXfbPositionOffset = 0;
inline constexpr uint32_t kXfbSlotOffset = 16;   // slot n at 16 + 16 n, for the 20 slots
inline constexpr uint32_t kXfbClipOffset = 336;  // six floats
inline constexpr uint32_t kXfbPointSizeOffset = 360;
inline constexpr uint32_t kXfbStride = 368;

// Adds the TransformFeedback capability, the Xfb execution mode on the vertex entry point, and
// XfbBuffer 0 / XfbStride / Offset on every Output variable that is the position, an
// interpolator slot (Location 0-19), the clip distances or the point size. Other outputs are
// left uncaptured. Fails with a message on words that are not a vertex shader module it can
// read.
bool addTransformFeedback(const std::vector<uint32_t>& module, std::vector<uint32_t>& patched,
                          std::string* error);

// Bit n set for every Output variable at Location n (0-31) of the module; 0 for words that are
// not a module. For a pixel shader: the colour targets it writes.
uint32_t outputLocationMask(const std::vector<uint32_t>& module);

}  // namespace zushaders::vkhost
