/*
 * Converts text between UTF-8 and one-byte CP866, one character at a time; only the way into CP866
 * can fail.
 */
#include "console/cp866.hpp"

namespace cp866 {

bool to_cp866(std::string_view utf8, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    const int code = from_unicode(decode_utf8(utf8, i));
    // A character CP866 lacks or a broken sequence ends the work, with the part before it left in
    // out.
    if (code < 0) return false;
    out.push_back(static_cast<char>(code));
  }
  return true;
}

std::string to_utf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    const char32_t u = code < 0x80 ? code : glyph_unicode[code];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // U+2591 becomes E2 96 91.
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

}  // namespace cp866
