/*
 * Decides which icon sizes are accepted and fills in missing alpha, working on plain byte buffers
 * without system calls.
 */
#include "icon_pixels.h"

#include <cstddef>

namespace tovra::win32 {

bool iconSizeAccepted(int width, int height) {
    return width >= 1 && width <= kMaxIconSide && height >= 1 && height <= kMaxIconSide;
}

void applyMaskAlpha(std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>* mask, int width, int height) {
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (colour.size() < pixels * 4) return;
    for (std::size_t i = 0; i < pixels; ++i)
        if (colour[4 * i + 3] != 0) return;
    // Mask and colour must have the same layout, 4 bytes per pixel; pixel 2 pairs mask byte 8 with
    // alpha byte 11.
    const bool useMask = mask && mask->size() >= pixels * 4;
    for (std::size_t i = 0; i < pixels; ++i) colour[4 * i + 3] = !useMask || (*mask)[4 * i] == 0 ? 255 : 0;
}

}  // namespace tovra::win32
