// The draw every pixel shader comparison replays: one triangle over the whole render area.
#pragma once

#include <cstdint>
#include <vector>

#include "draw/draw_inputs.h"

namespace zushaders::execution {

// Three vertices of one triangle that covers the whole render area, front facing, with the
// interpolator values given at the top-left corner and moving by dx per pixel to the right and
// dy per pixel downwards (the vertices sit 2 width and 2 height pixels away). w is 1, so the
// interpolation is affine. Positions are in the convention of a translated vertex shader's
// oPos (Direct3D clip space, y up).
std::vector<VertexExports> fullScreenTriangle(uint32_t width, uint32_t height,
                                              const Float4 (&topLeft)[20], const Float4 (&dx)[20],
                                              const Float4 (&dy)[20]);

}  // namespace zushaders::execution
