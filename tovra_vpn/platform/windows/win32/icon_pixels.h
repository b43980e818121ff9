#pragma once

// The portable half of reading an icon: which sizes are taken and where the
// transparency comes from. Shared by the Win32 code and its tests here.

#include <cstdint>
#include <vector>

namespace tovra::win32 {

inline constexpr int kMaxIconSide = 512;

// Both sides within 1..512.
bool iconSizeAccepted(int width, int height);

// When every alpha byte of `colour` (BGRA) is 0 the icon carries no alpha:
// a pixel becomes opaque where the mask's first byte is 0 (or there is no
// mask, or the mask is too short) and transparent elsewhere. An icon with any
// alpha keeps it.
void applyMaskAlpha(std::vector<std::uint8_t>& colour, const std::vector<std::uint8_t>* mask, int width, int height);

}  // namespace tovra::win32
