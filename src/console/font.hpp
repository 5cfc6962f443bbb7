// The 8x14 and 8x8 glyphs of all 256 CP866 codes, embedded at build time.
// Each glyph row is one byte, the leftmost pixel in the highest bit.
#pragma once

#include <cstdint>

namespace console {

extern const std::uint8_t font_8x14[256][14];
extern const std::uint8_t font_8x8[256][8];

// The glyph of `code` in the given cell height (14 or 8).
inline const std::uint8_t* glyph(std::uint8_t code, int height) {
  return height == 14 ? font_8x14[code] : font_8x8[code];
}

}  // namespace console
