// UTF-8 written in pieces: where a piece may be cut so that no character is
// split (the rest waits for the next piece).
#pragma once

#include <cstddef>

// How many of the `size` bytes at `text` make whole UTF-8 characters: a
// character cut by the end of the piece is left for its other bytes.
inline std::size_t whole_characters(const char* text, std::size_t size) {
  std::size_t lead = size;
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    const auto byte = static_cast<unsigned char>(text[lead - 1]);
    if ((byte & 0xC0) != 0x80) {  // a character's first byte
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > back + 1 ? lead - 1 : size;
    }
    --lead;
  }
  return size;  // no first byte in reach: not UTF-8, written as it is
}
