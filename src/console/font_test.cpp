#include "console/font.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "console/cp866.hpp"

using console::glyph;

namespace {

std::uint8_t code_of(std::string_view cp) { return static_cast<std::uint8_t>(cp[0]); }

int lit_in_row(const std::uint8_t* g, int y) { return __builtin_popcount(g[y]); }

class FontSizes : public ::testing::TestWithParam<int> {};

TEST_P(FontSizes, EveryVisibleCodeHasPixelsAndBlanksHaveNone) {
  const int h = GetParam();
  for (int code = 0; code < 256; ++code) {
    int lit = 0;
    for (int y = 0; y < h; ++y) lit += lit_in_row(glyph(static_cast<std::uint8_t>(code), h), y);
    if (code == 0 || code == 0x20 || code == 0xFF)
      EXPECT_EQ(lit, 0) << "code " << code;
    else
      EXPECT_GT(lit, 0) << "code " << code;
  }
}

TEST_P(FontSizes, CyrillicCapitalsAreNotBoxPieces) {
  const int h = GetParam();
  for (int letter = 0x80; letter < 0xA0; ++letter) {
    for (int box = 0xB0; box < 0xE0; ++box) {
      EXPECT_NE(std::memcmp(glyph(static_cast<std::uint8_t>(letter), h), glyph(static_cast<std::uint8_t>(box), h), h), 0)
          << "letter " << letter << " looks like box piece " << box;
    }
  }
}

TEST_P(FontSizes, ShadingTilesEvenly) {
  const int h = GetParam();
  const std::uint8_t* g = glyph(code_of("░"_cp), h);
  // Rows repeat with a period of two, and the cell height is even, so a
  // column of cells shows one unbroken pattern; each row repeats after four
  // pixels, so a row of cells joins too.
  ASSERT_EQ(h % 2, 0);
  for (int y = 0; y + 2 < h; ++y) EXPECT_EQ(g[y], g[y + 2]) << "row " << y;
  for (int y = 0; y < h; ++y) EXPECT_EQ(g[y] >> 4, g[y] & 15) << "row " << y;
  EXPECT_NE(g[0], g[1]);
}

TEST_P(FontSizes, DoubleLinePiecesJoinEdgeToEdge) {
  const int h = GetParam();
  const auto g = [h](std::string_view cp) { return glyph(code_of(cp), h); };
  const auto column = [h](const std::uint8_t* gl, int x) {
    unsigned bits = 0;
    for (int y = 0; y < h; ++y) bits = (bits << 1) | ((gl[y] >> (7 - x)) & 1);
    return bits;
  };
  // Vertical joins: the bottom row of the upper piece is the top row of the
  // lower one.
  const std::pair<std::string_view, std::string_view> vertical[] = {
      {"╔"_cp, "╠"_cp}, {"╠"_cp, "╠"_cp}, {"╠"_cp, "╚"_cp},
      {"╗"_cp, "╣"_cp}, {"╣"_cp, "╣"_cp}, {"╣"_cp, "╝"_cp}, {"║"_cp, "║"_cp}};
  for (const auto& [upper, lower] : vertical) {
    EXPECT_NE(g(upper)[h - 1], 0);
    EXPECT_EQ(g(upper)[h - 1], g(lower)[0]) << cp866::to_utf8(upper) << " over " << cp866::to_utf8(lower);
  }
  // Horizontal joins: the right column of the left piece is the left column
  // of the right one.
  const std::pair<std::string_view, std::string_view> horizontal[] = {
      {"╔"_cp, "═"_cp}, {"═"_cp, "═"_cp}, {"═"_cp, "╗"_cp}, {"╚"_cp, "═"_cp}, {"═"_cp, "╝"_cp}};
  for (const auto& [left, right] : horizontal) {
    EXPECT_NE(column(g(left), 7), 0u);
    EXPECT_EQ(column(g(left), 7), column(g(right), 0)) << cp866::to_utf8(left) << " beside " << cp866::to_utf8(right);
  }
  // The pieces are double lines: two separate strokes across the middle.
  const std::uint8_t side = g("║"_cp)[h / 2];
  EXPECT_EQ(__builtin_popcount(side), 4) << "║ should be two strokes of two pixels";
}

TEST_P(FontSizes, FullBlockAndHalfBlocksFillTheirPart) {
  const int h = GetParam();
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(glyph(code_of("█"_cp), h)[y], 0xFF);
    EXPECT_EQ(glyph(code_of("▄"_cp), h)[y], y >= h / 2 ? 0xFF : 0x00) << "row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, FontSizes, ::testing::Values(14, 8));

TEST(Cp866Literals, ConvertAtCompileTime) {
  constexpr std::string_view s = "Модель ░╔Ё№"_cp;
  static_assert(s.size() == 11);
  EXPECT_EQ(std::string(s), std::string("\x8C\xAE\xA4\xA5\xAB\xEC \xB0\xC9\xF0\xFC"));
  EXPECT_EQ(cp866::to_utf8(s), "Модель ░╔Ё№");
}

TEST(Cp866Literals, RunTimeConversionRefusesWhatCp866Lacks) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866("Щ, ю!", out));
  EXPECT_EQ(out, "\x99, \xEE!");
  EXPECT_FALSE(cp866::to_cp866("€", out));
  EXPECT_FALSE(cp866::to_cp866("\xD0", out));  // cut short
}

}  // namespace
