/*
 * Runs whole_characters over a table of pieces that end inside or just after characters of one to
 * four bytes.
 */
#include "console/utf8_pieces.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8Pieces, ACharacterCutByTheEndWaitsAndAWholeOneGoes) {
  struct Case {
    std::string piece;
    std::size_t whole;
  };
  const std::string ru = "П";      // 2 bytes
  const std::string euro = "€";    // 3 bytes
  const std::string face = "😀";   // 4 bytes
  // Ru plus two bytes of euro is 4 bytes: the scan steps back over one continuation byte to the
  // lead, needs 3, has 2, and returns 2.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a" + ru, 3},
      {"a" + ru.substr(0, 1), 1},
      {ru + euro.substr(0, 1), 2},
      {ru + euro.substr(0, 2), 2},
      {ru + euro, 5},
      {"x" + face.substr(0, 1), 1},
      {"x" + face.substr(0, 2), 1},
      {"x" + face.substr(0, 3), 1},
      {"x" + face, 5},
      {"Доступ запрещён", std::string("Доступ запрещён").size()},
      // Not UTF-8: nothing to wait for.
      {"\x80\x80\x80\x80\x80", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    // EXPECT, not ASSERT, so one failing row doesn't hide the later ones.
    EXPECT_EQ(whole_characters(c.piece.data(), c.piece.size()), c.whole);
  }
}
