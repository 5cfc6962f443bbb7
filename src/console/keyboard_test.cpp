/*
 * Drives the keyboard calls with scripted key presses on the headless platform and checks the
 * strings they return, the clock and the painted screen. A script is a list of steps such as
 * waits, keys, typed text and named shots, which take effect as the tested call waits for events.
 * Time is the platform's own clock, so waits can be compared to the microsecond. Screen checks
 * read either a shot stored in mid-edit or the live screen after the call has returned.
 */
#include "console/keyboard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"

using namespace console;

namespace {

// Loads the script and sets the mode the pixel arithmetic below relies on: 80 by 25 cells, each 8
// pixels wide and 14 high.
void start(const std::string& script) {
  headless::begin(script);
  set_screen_mode(ScreenMode::ega_640x350);
}

TEST(PollKey, GivesKeysAsKeyStrings) {
  start("wait 1\nkey Down\nkey Enter\ntype Д\nkey F1\n");
  EXPECT_EQ(poll_key(), "");  // nothing waiting: at once; a poll lets 1 ms pass
  EXPECT_EQ(platform::now(), 1000);
  wait_until_key_waiting();  // the wait step's second passes first
  EXPECT_EQ(platform::now(), 1000000);
  // The length is given because the string starts with the character 0, where a plain literal
  // would end. P is character 80, the scan code of Down; the semicolon below is 59, that of F1.
  EXPECT_EQ(poll_key(), std::string("\0P", 2));
  EXPECT_EQ(poll_key(), "\r");
  EXPECT_EQ(poll_key(), std::string("Д"_cp));
  EXPECT_EQ(poll_key(), std::string("\0;", 2));
}

TEST(WaitKeys, ExtendedKeyLeavesItsScanCodePending) {
  start("key Up\ntype ab\n");
  EXPECT_EQ(wait_keys(1), std::string(1, '\0'));
  EXPECT_EQ(wait_keys(1), "H");  // the pending half, without a key press
  EXPECT_EQ(wait_keys(2), "ab");
  EXPECT_TRUE(headless::script_done());
}

// The pending half lives outside the key buffer and poll_key reads only the buffer, so x overtakes
// the scan code of Down.
TEST(WaitKeys, PendingCharacterIsNotSeenByPollKey) {
  start("key Down\ntype x\n");
  EXPECT_EQ(wait_keys(1), std::string(1, '\0'));
  EXPECT_EQ(poll_key(), "x");
  EXPECT_EQ(wait_keys(1), "P");
}

// The fifth of a tick per second is rounded in whole numbers: 3 seconds give 54 + (6 + 5) / 10 =
// 55, and 2 seconds give 36 + (4 + 5) / 10 = 36.
TEST(PauseSeconds, CountsTimerTicks) {
  EXPECT_EQ(timer_ticks_for(2), 36);
  EXPECT_EQ(timer_ticks_for(1), 18);
  EXPECT_EQ(timer_ticks_for(3), 55);
  EXPECT_EQ(timer_ticks_for(5), 91);
  // The scripted wait outlasts the pause, so the deadline ends it and not a key. The 36 ticks come
  // to 1977317 microseconds, a little under 2 seconds.
  start("wait 10\n");
  pause_seconds(2);
  // 36 ticks of 65536 / 1193180 s.
  EXPECT_EQ(platform::now(), 36LL * 65536 * 1000000 / 1193180);
}

TEST(PauseSeconds, AKeyEndsItAndStaysInTheBuffer) {
  start("wait 0.5\nkey Enter\n");
  pause_seconds(2);
  EXPECT_EQ(platform::now(), 500000);
  EXPECT_EQ(keys_waiting(), 1);
  EXPECT_EQ(poll_key(), "\r");
}

TEST(PauseSeconds, KeyAlreadyWaitingEndsItAtOnce) {
  start("key Enter\nwait 5\n");
  // Brings Enter into the buffer first. The pause then finds the buffer filled and never asks the
  // platform for an event, so the clock stands still.
  wait_until_key_waiting();
  const auto before = platform::now();
  pause_seconds(2);
  EXPECT_EQ(platform::now(), before);
  EXPECT_EQ(poll_key(), "\r");
}

// The comparison is exact, so the small letter does not pass for the capital one. The wait stops
// at the match and leaves Z to be read.
TEST(WaitForKey, DiscardsEverythingButTheKey) {
  start("type ю\nkey Up\ntype P\nkey Enter\ntype Ю\ntype Z\n");
  wait_for_key("Ю"_cp);
  EXPECT_EQ(poll_key(), "Z");
}

// With no steps left the platform reports quit with status 3. Only status 1 becomes a failure;
// other values leave the wait as ProgramExit.
TEST(ScriptEnd, ProgramWaitingForeverEndsWithStatus3) {
  start("");
  try {
    wait_until_key_waiting();
    FAIL() << "the wait should not return";
  } catch (const ProgramExit& e) {
    EXPECT_EQ(e.status, 3);
  }
}

// --- input_line -----------------------------------------------------------------

struct LineCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  const char* script;  // keys, ending with Enter
  const char* item;    // UTF-8
};

class InputLineItems : public ::testing::TestWithParam<LineCase> {};

TEST_P(InputLineItems, ParsesOneItem) {
  const LineCase& c = GetParam();
  start(c.script);
  locate(5, 1);
  const std::string item = input_line("Q");
  std::string expected;
  ASSERT_TRUE(cp866::to_cp866(c.item, expected));
  EXPECT_EQ(item, expected);
  // No step may be left over: the entry was accepted the first time, without a second prompt.
  EXPECT_TRUE(headless::script_done());
}

// Typing overwrites until Ins is pressed: after abc and two Lefts the insertion point is 1, so X
// replaces b. Cases that check blanks inside or after the text open with a quote, as an unquoted
// item loses its outer blanks. That quote counts as a character of the entry: "abc is 4 long, so
// Tab adds 8 - 4 = 4 blanks.
INSTANTIATE_TEST_SUITE_P(
    Entries, InputLineItems,
    ::testing::Values(
        LineCase{"plain", "type Иванов\nkey Enter\n", "Иванов"},
        LineCase{"blanks_around", "type   Д  \nkey Enter\n", "Д"},
        LineCase{"tabs_before", "key Tab\ntype x\nkey Enter\n", "x"},
        LineCase{"empty", "key Enter\n", ""},
        LineCase{"quoted_with_comma", "type \"a, b \"\nkey Enter\n", "a, b "},
        LineCase{"quoted_unclosed", "type \"ab, \nkey Enter\n", "ab, "},
        LineCase{"quote_inside", "type ab\"c\nkey Enter\n", "ab\"c"},
        LineCase{"overwrite", "type abc\nkey Left x2\ntype X\nkey Enter\n", "aXc"},
        LineCase{"insert_mode", "type abc\nkey Left x2\nkey Ins\ntype XY\nkey Enter\n", "aXYbc"},
        LineCase{"backspace", "type abc\nkey Backspace\nkey Enter\n", "ab"},
        LineCase{"backspace_at_start", "type ab\nkey Home\nkey Backspace\nkey Enter\n", "ab"},
        LineCase{"delete", "type abc\nkey Home\nkey Del\nkey Enter\n", "bc"},
        LineCase{"home_end", "type bc\nkey Home\nkey Ins\ntype a\nkey End\ntype d\nkey Enter\n", "abcd"},
        LineCase{"right_at_end_adds_blank", "type \"ab\nkey Right x2\ntype c\nkey Enter\n", "ab  c"},
        LineCase{"right_moves", "type abc\nkey Home\nkey Right\ntype X\nkey Enter\n", "aXc"},
        LineCase{"ctrl_left", "type one two\nkey CtrlLeft\ntype T\nkey Enter\n", "one Two"},
        LineCase{"ctrl_left_twice", "type one two\nkey CtrlLeft x2\ntype O\nkey Enter\n", "One two"},
        LineCase{"ctrl_right", "type one two\nkey Home\nkey CtrlRight\ntype T\nkey Enter\n", "one Two"},
        LineCase{"ctrl_end", "type abcdef\nkey Left x3\nkey CtrlEnd\nkey Enter\n", "abc"},
        LineCase{"esc", "type abc\nkey Esc\ntype z\nkey Enter\n", "z"},
        LineCase{"tab_to_multiple_of_8", "type \"abc\nkey Tab\ntype d\nkey Enter\n", "abc    d"},
        LineCase{"ignored_keys", "type a\nkey F5\nkey Up\nkey PgDn\ntype b\nkey Enter\n", "ab"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(InputLine, PromptQuestionMarkAndTypingPosition) {
  start("type Д\nshot typing\nkey Enter\n");
  set_colors(15, 1);
  locate(12, 20);
  EXPECT_EQ(input_line("Следующий (Д/Н)"_cp), std::string("Д"_cp));
  const headless::Shot& s = headless::shot("typing");
  // The prompt's 15 characters fill columns 20 to 34, which puts the question mark in 35, the
  // blank in 36 and the entry in 37.
  EXPECT_TRUE(probe::shows(s, 12, 20, "Следующий (Д/Н)"_cp, 15));
  EXPECT_EQ(probe::read_cell(s, 12, 35).code, '?');
  EXPECT_EQ(probe::read_cell(s, 12, 36).code, ' ');
  EXPECT_EQ(probe::read_cell(s, 12, 37).code, static_cast<unsigned char>("Д"_cp[0]));
  EXPECT_EQ(probe::read_cell(s, 12, 37).color, 15);
  // After Enter the cursor is at the start of the next row.
  EXPECT_EQ(cursor_row(), 13);
  EXPECT_EQ(cursor_column(), 1);
}

TEST(InputLine, CursorIsAnExclusiveOrBlock) {
  start("type ab\nshot overwrite\nkey Ins\nshot insert\nkey Enter\nshot after\n");
  set_colors(14, 7);
  locate(5, 17);
  input_line("P");
  // Counts the pixels of color 14 in one pixel row of a cell. For row 5, column 22 they start at x
  // = 168, y = 56. A full block gives 8 in all 14 rows, the insert cursor only in the lower 7.
  const auto cell_pixels = [](const headless::Shot& s, int row, int col, int y) {
    int lit = 0;
    for (int x = 0; x < 8; ++x) lit += s.index((col - 1) * 8 + x, (row - 1) * 14 + y) == 14;
    return lit;
  };
  // The cursor stands at column 17 + 3 + 2 = 22, after "ab".
  const headless::Shot& over = headless::shot("overwrite");
  for (int y = 0; y < 14; ++y) EXPECT_EQ(cell_pixels(over, 5, 22, y), 8) << "row " << y;
  const headless::Shot& ins = headless::shot("insert");
  for (int y = 0; y < 7; ++y) EXPECT_EQ(cell_pixels(ins, 5, 22, y), 0) << "row " << y;
  for (int y = 7; y < 14; ++y) EXPECT_EQ(cell_pixels(ins, 5, 22, y), 8) << "row " << y;
  // Drawn twice the cursor restores the cell: nothing is left of it.
  headless::Shot now = probe::screen_shot();
  for (int y = 0; y < 14; ++y) EXPECT_EQ(cell_pixels(now, 5, 22, y), 0);
}

TEST(InputLine, CursorOverACharacterInvertsIt) {
  start("type ab\nkey Left\nshot on_b\nkey Enter\n");
  set_colors(14);
  locate(1, 1);
  input_line("");
  // "? " then "ab": b is in column 4; the cursor block inverts its pixels.
  const headless::Shot& s = headless::shot("on_b");
  const probe::Cell c = probe::read_cell(s, 1, 4);
  EXPECT_NE(c.code, 'b');
  // Reads the live screen after Enter, when the second exclusive or has brought the letter back.
  EXPECT_EQ(probe::read_screen_cell(1, 4).code, 'b');
}

// The item ends at the comma, and the text after it makes parse_item refuse the line.
TEST(InputLine, RefusedEntryAsksAgainOnTheNextRows) {
  start("type a, b\nkey Enter\ntype c\nkey Enter\n");
  set_colors(15, 1);
  locate(12, 20);
  EXPECT_EQ(input_line("X"), "c");
  // Enter gives a new line (row 13); the refusal a new line, the message and
  // a new line; the prompt comes again below it.
  EXPECT_EQ(probe::screen_cells_text(12, 20, 8), "X? a, b ");
  EXPECT_EQ(probe::screen_cells_text(14, 1, 15), "Redo from start");
  EXPECT_EQ(probe::screen_cells_text(15, 1, 4), "X? c");
}

// After the closing quote only blanks may follow: b is refused, two blanks are accepted.
TEST(InputLine, RefusedAfterAClosingQuote) {
  start("type \"a\" b\nkey Enter\ntype \"a\"  \nkey Enter\n");
  locate(1, 1);
  EXPECT_EQ(input_line("X"), "a");
  EXPECT_EQ(probe::screen_cells_text(3, 1, 15), "Redo from start");
}

// The 15 letters are cut to 12, the 4 letters get 8 blanks, and an empty entry becomes 12 blanks.
TEST(InputLine, FixedLengthTarget) {
  start("type ABCDEFGHIJKLMNO\nkey Enter\ntype Иван\nkey Enter\nkey Enter\n");
  locate(5, 17);
  EXPECT_EQ(input_line("N", 12), "ABCDEFGHIJKL");
  EXPECT_EQ(input_line("N", 12), std::string("Иван"_cp) + std::string(8, ' '));
  EXPECT_EQ(input_line("N", 12), std::string(12, ' '));
}

// The prompt takes columns 1 to 3, so 77 characters fit on row 5. Character 77, counted from 0,
// gives 3 + 77 = 80, which is row 6, column 1; the other 13 end there.
TEST(InputLine, LongEntryWrapsOntoTheNextRow) {
  std::string script = "type " + std::string(90, 'x') + "\nkey Enter\n";
  start(script);
  locate(5, 1);
  EXPECT_EQ(input_line("N"), std::string(90, 'x'));
  EXPECT_EQ(probe::screen_cells_text(5, 4, 77), std::string(77, 'x'));
  EXPECT_EQ(probe::screen_cells_text(6, 1, 13), std::string(13, 'x'));
  EXPECT_EQ(cursor_row(), 7);
}

TEST(InputLine, CtrlCBreaksTheProgram) {
  start("type ab\nkey CtrlC\n");
  locate(5, 1);
  try {
    input_line("N");
    FAIL() << "Ctrl+C must end the program";
  } catch (const ProgramFailure& e) {
    EXPECT_STREQ(e.what(), "*Break*");
  }
  // Editing paints cells without moving the text cursor, which is still on row 5 after the prompt,
  // so the new line puts the message on row 6.
  EXPECT_EQ(probe::screen_cells_text(6, 1, 7), "*Break*");
}

}  // namespace
