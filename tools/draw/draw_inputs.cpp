/*
 * Computes the sizes and float offsets of a texture's tightly packed mip chain, where the total is
 * simply the offset of the level one past the last.
 */
#include "draw/draw_inputs.h"

#include <algorithm>

namespace zushaders::execution {

uint32_t TextureImage::layers() const {
    switch (kind) {
        case TextureKind::TextureCube:
            return 6;
        case TextureKind::Texture2DArray:
            return depth;
        case TextureKind::Texture2D:
        case TextureKind::Texture3D:
            break;
    }
    return 1;
}

uint32_t TextureImage::levelWidth(uint32_t level) const {
    return std::max(1u, width >> level);
}

uint32_t TextureImage::levelHeight(uint32_t level) const {
    return std::max(1u, height >> level);
}

uint32_t TextureImage::levelDepth(uint32_t level) const {
    if (kind == TextureKind::Texture3D)
        return std::max(1u, depth >> level);
    return layers();
}

// A 4 x 2 2D texture has level 2 at 4*2*4 + 2*1*4 = 40 floats. Starting the product with size_t
// keeps it from wrapping at 32 bits.
size_t TextureImage::levelOffset(uint32_t level) const {
    size_t offset = 0;
    for (uint32_t l = 0; l < level; ++l)
        offset += size_t{levelWidth(l)} * levelHeight(l) * levelDepth(l) * 4;
    return offset;
}

size_t TextureImage::floatCount() const {
    return levelOffset(mipLevels);
}

}  // namespace zushaders::execution
