/*
 * Drives choose_answer with scripted key presses and checks the row it gives back, the marker's
 * cells and colours, the message, the pause and the key buffer. Tests call start() before
 * choose_answer(), because it loads the script, sets the screen mode and draws the frame the
 * marker moves in. Pictures named by "shot" lines in a script show the screen in the middle of a
 * choice, while the probe's screen functions read what is left after it.
 */
#include "quiz/answer_selection.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"
#include "quiz/question_scene.hpp"
#include "quiz/test_screen.hpp"

using namespace console;
using namespace quiz;

namespace {

constexpr int option_rows[] = {13, 15, 17, 19};

class ChooseAnswer : public ::testing::Test {
 protected:
  // Loads the keys and shows the empty test screen the marker is drawn on.
  void start(const std::string& script) {
    headless::begin(script);
    set_screen_mode(ScreenMode::ega_640x350);
    draw_test_frame();
  }

  // The rows of column 6 that show the marker now.
  static std::string marker_rows() {
    // Rows are joined into one string, so a single comparison catches a missing marker ("") as
    // well as a stale one ("13 15 " instead of "15 ").
    std::string rows;
    for (const int r : option_rows) {
      if (probe::screen_cells_text(r, 6, 2) == "=>") rows += std::to_string(r) + " ";
    }
    return rows;
  }
};

struct MarkerCase {
  const char* name;
  const char* script;
  int chosen_row;
};

// Each arrow moves the marker two rows: Down x4 goes 15, 17, 19, then 21, which is past the last
// row and becomes 13. Capital P and H move it because only the last character of a key is
// compared; lowercase letters and the Cyrillic Р have other codes.
const MarkerCase marker_cases[] = {
    {"enter first", "key Enter\n", 13},
    {"down once", "key Down\nkey Enter\n", 15},
    {"down twice", "key Down x2\nkey Enter\n", 17},
    {"down three times", "key Down x3\nkey Enter\n", 19},
    {"down four times wraps to the first", "key Down x4\nkey Enter\n", 13},
    {"up first wraps to the last", "key Up\nkey Enter\n", 19},
    {"up twice", "key Up x2\nkey Enter\n", 17},
    {"up four times", "key Up x4\nkey Enter\n", 13},
    {"down then up", "key Down x2\nkey Up\nkey Enter\n", 15},
    {"capital P moves down", "type P\nkey Enter\n", 15},
    {"capital H moves up", "type H\nkey Enter\n", 19},
    {"other keys are ignored",
     "key Left\nkey Right\nkey PgDn\nkey PgUp\nkey Home\nkey Esc\nkey Space\nkey Tab\n"
     "type p\ntype h\ntype 1\ntype Р\nkey F1\nkey Enter\n",
     13},
    {"other keys between arrows", "key Down\ntype x\nkey Left\nkey Down\nkey Enter\n", 17},
};

TEST_F(ChooseAnswer, MarkerRowTable) {
  for (const MarkerCase& c : marker_cases) {
    SCOPED_TRACE(c.name);
    start(c.script);
    EXPECT_EQ(choose_answer(), c.chosen_row);
    EXPECT_TRUE(headless::script_done());
    EXPECT_EQ(marker_rows(), std::to_string(c.chosen_row) + " ");
    // Accepting an answer leaves the marker on the screen in colour 12; only the message is
    // printed in 15.
    EXPECT_EQ(probe::read_screen_cell(c.chosen_row, 6).color, 12);
    EXPECT_EQ(probe::read_screen_cell(c.chosen_row, 7).color, 12);
  }
}

TEST_F(ChooseAnswer, MarkerStartsAtTheFirstOption) {
  start("shot waiting\nkey Enter\n");
  choose_answer();
  const headless::Shot& s = headless::shot("waiting");
  EXPECT_EQ(probe::cells_text(s, 13, 6, 2), "=>");
  EXPECT_EQ(probe::read_cell(s, 13, 6).color, 12);
  for (const int r : {15, 17, 19}) EXPECT_EQ(probe::cells_text(s, r, 6, 2), "  ") << r;
}

TEST_F(ChooseAnswer, WrapErasesTheMarkerAtTheLastRow) {
  // The fourth Down reaches 21, blanks row 19 and wraps to 13; the Up reaches 11, blanks row 13
  // and wraps to 19.
  start("key Down x3\nshot at19\nkey Down\nshot wrapped\nkey Up\nshot back\nkey Enter\n");
  choose_answer();
  const auto rows_in = [](const headless::Shot& s) {
    std::string rows;
    for (const int r : option_rows)
      if (probe::cells_text(s, r, 6, 2) == "=>") rows += std::to_string(r) + " ";
    return rows;
  };
  EXPECT_EQ(rows_in(headless::shot("at19")), "19 ");
  EXPECT_EQ(rows_in(headless::shot("wrapped")), "13 ");
  EXPECT_EQ(rows_in(headless::shot("back")), "19 ");
}

// After every move, down and up and round both ends, the marker's two cells
// show "=>" on its row only: both cells it left are blank again.
TEST_F(ChooseAnswer, AMovedMarkerLeavesBothItsCellsBlank) {
  // The rows visited are 15, 17, 19, 13, 15, then 13, 19, 17, 15, 13, 19, and 13 again, so both
  // ends are crossed in both directions.
  const char* moves[] = {"Down", "Down", "Down", "Down", "Down", "Up", "Up", "Up", "Up", "Up", "Up", "Down"};
  std::string script = "shot move0\n";
  int n = 0;
  for (const char* m : moves) script += std::string("key ") + m + "\nshot move" + std::to_string(++n) + "\n";
  start(script + "key Enter\n");
  choose_answer();
  int row = 13;
  for (int k = 0; k <= n; ++k) {
    if (k > 0) {
      const bool down = std::string(moves[k - 1]) == "Down";
      // The expected row is worked out here from the move alone; move0 is the picture before any
      // key, so it keeps row 13.
      row = down ? (row == 19 ? 13 : row + 2) : (row == 13 ? 19 : row - 2);
    }
    const headless::Shot& s = headless::shot("move" + std::to_string(k));
    for (const int r : option_rows)
      EXPECT_EQ(probe::cells_text(s, r, 6, 2), r == row ? "=>" : "  ") << "after move " << k << ", row " << r;
  }
}

TEST_F(ChooseAnswer, ErasingLeavesTheFrameIntact) {
  start("key Down x4\nkey Up x4\nkey Enter\n");
  choose_answer();
  // Column 5 and 8 beside the marker keep the blank inside the lower box.
  for (int r = 13; r <= 21; ++r) {
    EXPECT_EQ(probe::read_screen_cell(r, 2).code, 0xCC) << r;
    EXPECT_EQ(probe::read_screen_cell(r, 5).code, ' ') << r;
    EXPECT_EQ(probe::read_screen_cell(r, 8).code, ' ') << r;
  }
}

TEST_F(ChooseAnswer, TheSameMessageWhicheverRowIsChosen) {
  const char* scripts[] = {"key Enter\n", "key Down\nkey Enter\n", "key Up\nkey Enter\n"};
  std::string first_message;
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    start(script);
    choose_answer();
    // The message is 13 characters long and fills columns 25 to 37; column 38 is checked below to
    // show that nothing follows it.
    const std::string message = probe::screen_cells_text(21, 25, 13);
    EXPECT_EQ(message, "Ответ принят!"_cp);
    EXPECT_EQ(probe::read_screen_cell(21, 25).color, 15);
    EXPECT_EQ(probe::screen_cells_text(21, 38, 1), " ");
    if (first_message.empty()) first_message = message;
    EXPECT_EQ(message, first_message);
  }
}

// The virtual clock in seconds.
double seconds_now() { return static_cast<double>(platform::now()) / 1e6; }

TEST_F(ChooseAnswer, PauseLastsTwoSecondsWithoutAKey) {
  start("key Enter\n");
  const platform::Micros before = platform::now();
  // The Enter is taken at once; nearly all the time is the pause.
  choose_answer();
  // This comes to 1977317 microseconds, a little under two seconds, so the lower bound must not be
  // a round 2000000. The LL keeps the product, about 2.4e12, from overflowing a 32-bit int.
  const platform::Micros pause = 36LL * 65536 * 1'000'000 / 1193180;  // 36 timer ticks
  EXPECT_GE(platform::now() - before, pause);
  EXPECT_LT(platform::now() - before, pause + 50'000);
  EXPECT_EQ(keys_waiting(), 0);
}

TEST_F(ChooseAnswer, KeyDuringThePauseEndsItAndStaysInTheBuffer) {
  start("key Enter\nwait 0.5\nkey Down\n");
  const double before = seconds_now();
  choose_answer();
  EXPECT_GE(seconds_now() - before, 0.5);
  EXPECT_LT(seconds_now() - before, 0.55);
  ASSERT_EQ(keys_waiting(), 1);
  // The length is given because the arrow's string begins with a null character, at which a plain
  // C string would end.
  EXPECT_EQ(poll_key(), std::string("\0P", 2));
}

TEST_F(ChooseAnswer, ArrowLeftInTheBufferMovesTheNextMarkerAtOnce) {
  start("key Enter\nkey Down\nkey Enter\n");
  EXPECT_EQ(choose_answer(), 13);  // option 1
  EXPECT_EQ(choose_answer(), 15);  // the Down from the pause, then Enter: option 2
}

}  // namespace
