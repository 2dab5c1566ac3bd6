/*
 * Builds the oversized triangle whose interpolators follow a given start value and per-pixel
 * steps.
 */
#include "draw/full_screen.h"

namespace zushaders::execution {

std::vector<VertexExports> fullScreenTriangle(uint32_t width, uint32_t height,
                                              const Float4 (&topLeft)[20], const Float4 (&dx)[20],
                                              const Float4 (&dy)[20]) {
    // (-1, 1) is the top-left corner; the far vertices sit one render size beyond the right
    // and bottom edges.
    const Float4 positions[3] = {
        {-1.0f, 1.0f, 0.5f, 1.0f}, {3.0f, 1.0f, 0.5f, 1.0f}, {-1.0f, -3.0f, 0.5f, 1.0f}};
    // Pixel distances of the vertices from the top-left corner, in the order of positions. At
    // width 16 the clip range of 2 spans 16 pixels, so x = 3, 4 units from -1, lies 32 pixels
    // away: 2 * width.
    const float steps[3][2] = {{0.0f, 0.0f}, {2.0f * width, 0.0f}, {0.0f, 2.0f * height}};
    std::vector<VertexExports> vertices(3);
    for (uint32_t v = 0; v < 3; ++v) {
        vertices[v].position = positions[v];
        for (uint32_t slot = 0; slot < 20; ++slot) {
            for (uint32_t c = 0; c < 4; ++c)
                vertices[v].interpolators[slot][c] =
                    topLeft[slot][c] + dx[slot][c] * steps[v][0] + dy[slot][c] * steps[v][1];
        }
    }
    return vertices;
}

}  // namespace zushaders::execution
