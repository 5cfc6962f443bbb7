// Whole runs of the program through the script driver: the title scene, the
// title animation and the roster as the students and the teacher see them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"
#include "run/roster.hpp"
#include "title/title_scene.hpp"

using namespace panels;
using namespace run;
using namespace title;

namespace {

// Plays whole scripted runs through the headless platform and checks them in two ways: the results
// log as exact text, and the picture in named shots taken at chosen waits. The scripts type
// student names in UTF-8, while the log and the screen probes are compared in CP866, so expected
// texts are converted first. One test follows a single student from a stored script. The other
// builds its script and its expected records from the same student generator, so the keys sent,
// the log and the roster pages must agree. Shots are looked up by name after the run has ended.
std::string cp(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

// Samples single pixels instead of comparing the whole panel. The corner points of the outer and
// inner outlines must have colour 4. The seed points must lie in filled bevels, 15 on the top and
// left and 8 on the right and bottom, which makes the panel look raised.
void expect_panel(const headless::Shot& s, const BevelPanel& p, const char* what) {
  SCOPED_TRACE(what);
  for (const console::Point q : {p.outer_from, p.outer_to, p.inner_from, p.inner_to})
    EXPECT_EQ(s.index(q.x, q.y), 4) << q.x << "," << q.y;
  EXPECT_EQ(s.index(p.seed_top.x, p.seed_top.y), 15);
  EXPECT_EQ(s.index(p.seed_left.x, p.seed_left.y), 15);
  EXPECT_EQ(s.index(p.seed_right.x, p.seed_right.y), 8);
  EXPECT_EQ(s.index(p.seed_bottom.x, p.seed_bottom.y), 8);
}

// Both y0 and y1 are included, so 38 to 58 covers 21 pixel rows. Each comparison adds 0 or 1.
int count_index(const headless::Shot& s, int index, int y0, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < s.width; ++x) n += s.index(x, y) == index;
  return n;
}

TEST(TitleAndRosterRun, OneStudentFromTheNameEntryToTheRoster) {
  const e2e::Outcome out = e2e::run_program_with(e2e::read_script("full_turn.txt"));
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_TRUE(headless::script_done());
  // The name is padded to 12 characters inside the quotes. Thirteen pluses and three minuses give
  // the mark 4.
  EXPECT_EQ(out.zachet, cp("\"ИВАНОВ      \",4,\"+++++++++++++---\"\r\n"));

  // Before the name: the frame and the name panel, the prompt in yellow.
  const headless::Shot& start = headless::shot("title_start");
  expect_panel(start, ScreenFrame, "frame");
  expect_panel(start, NamePanel, "name panel");
  EXPECT_EQ(start.index(120, 40), 7);
  EXPECT_EQ(start.index(84, 95), 7);  // the message panel is not drawn yet
  // The prompt is 25 characters long from column 17, so the typed name begins at column 42, where
  // the next check looks for it.
  EXPECT_TRUE(probe::shows(start, 5, 17, cp("Привет, как тебя зовут ? "), 14));
  EXPECT_TRUE(probe::shows(headless::shot("title_name_typed"), 5, 42, cp("ИВАНОВ"), 14));

  // Waiting for the space bar: the greeting with the name and the rules.
  const headless::Shot& rules = headless::shot("title_rules");
  expect_panel(rules, ScreenFrame, "frame");
  expect_panel(rules, NamePanel, "name panel");
  expect_panel(rules, MessagePanel, "message panel");
  EXPECT_TRUE(probe::shows(rules, 5, 42, cp("ИВАНОВ"), 14));
  EXPECT_TRUE(probe::shows(rules, 9, 20, cp("Будем знакомы, "), 1));
  // The greeting shows the name with its padding: 12 characters from column 35 end before column
  // 47, nine blanks follow, and the exclamation mark stands at 56 however short the name is.
  EXPECT_TRUE(probe::shows(rules, 9, 35, cp("ИВАНОВ      "), 4));
  EXPECT_TRUE(probe::shows(rules, 9, 47, "         "));
  EXPECT_TRUE(probe::shows(rules, 9, 56, "!", 1));
  EXPECT_TRUE(probe::shows(rules, 11, 14, cp("В проверочной работе необходимо выполнить 16 заданий."), 1));
  EXPECT_TRUE(probe::shows(rules, 13, 14, cp("Нужный ответ выбери с помощью стрелки"), 1));
  EXPECT_TRUE(probe::shows(rules, 14, 14, cp("и нажами клавишу ENTER."), 1));
  EXPECT_TRUE(probe::shows(rules, 18, 30, cp("Желаю успеха!"), 4));

  // Each title word after its scan: the word in red at the bottom of a black
  // screen, its copies above it, nothing left of the title scene.
  const char* words[2] = {"Моделирование  ", "и формализация."};
  const char* shots[2] = {"title_word_1", "title_word_2"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(shots[i]);
    const headless::Shot& w = headless::shot(shots[i]);
    EXPECT_TRUE(probe::shows(w, 25, 1, cp(words[i]), 4));
    // Pixel index 0 is black only if palette entry 0 is, so both are checked. The point (120, 40)
    // had colour 7 in the title scene, so 0 there shows that the scene was cleared.
    EXPECT_EQ(w.palette[0], 0u);
    EXPECT_EQ(w.index(0, 0), 0);
    EXPECT_EQ(w.index(120, 40), 0);
    // The three bands tell the copies apart by colour and height. Only their presence is tested,
    // not their exact shape.
    EXPECT_GT(count_index(w, 12, 38, 58), 0);    // the doubled copy
    EXPECT_GT(count_index(w, 4, 121, 165), 0);   // the copy of blocks
    EXPECT_GT(count_index(w, 10, 254, 298), 0);  // the copy of rings
  }
  // The checks above would also pass for two identical pictures, apart from the word in row 25.
  EXPECT_NE(headless::shot("title_word_1").pixels, headless::shot("title_word_2").pixels);

  // The roster: frame, panel, heading, the one record, the closing text.
  const headless::Shot& roster = headless::shot("roster");
  expect_panel(roster, ScreenFrame, "frame");
  expect_panel(roster, RosterPanel, "roster panel");
  EXPECT_TRUE(probe::shows(roster, 5, 23, cp("           ЗАЧЕТНАЯ РАБОТА"), 1));
  EXPECT_TRUE(probe::shows(roster, 6, 23, cp("ИВАНОВ      "), 5));
  EXPECT_TRUE(probe::shows(roster, 6, 35, "        "));
  EXPECT_TRUE(probe::shows(roster, 6, 43, " 4 ", 5));
  EXPECT_TRUE(probe::shows(roster, 6, 46, "+++++++++++++---", 5));
  // With one record, the row below it must be blank over all 54 text columns, 20 to 73.
  EXPECT_TRUE(probe::shows(roster, 7, 20, std::string(54, ' ')));
  EXPECT_TRUE(probe::shows(roster, 20, 30, cp("Пригласи преподавателя"), 5));
  // A roster that fits on one page has no page line in row 22.
  EXPECT_TRUE(probe::shows(roster, 22, 20, std::string(54, ' ')));
}

// --- a class of 30 -----------------------------------------------------------------

struct Student {
  std::string name;  // CP866, 12 characters
  int grade;
  std::string trail;
};

// Student k (1..30) answers the first `right` questions right and the rest
// wrong, for the marks 4, 3 and 2 in turn.
Student student(int k) {
  // Student 1 gets 10 right and the mark 3, student 2 gets 5 and a 2, student 3 gets 13 and a 4,
  // and then the cycle repeats. Nobody reaches a 5, so no script needs the extra space bar that
  // follows that mark.
  const int right = k % 3 == 0 ? 13 : k % 3 == 1 ? 10 : 5;
  // The leading zero keeps each typed name at nine characters, which turn_script relies on when it
  // cuts off the padding.
  std::string name = cp("УЧЕНИК ") + (k < 10 ? "0" : "") + std::to_string(k);
  name.resize(12, ' ');
  return {name, right >= 12 ? 4 : right >= 9 ? 3 : 2,
          std::string(static_cast<std::size_t>(right), '+') + std::string(static_cast<std::size_t>(16 - right), '-')};
}

// Builds the keys for one turn from the same record the log is checked against. `another` chooses
// the reply that lets the next student in.
std::string turn_script(int k, bool another) {
  const Student s = student(k);
  int options[16];
  for (int q = 0; q < 16; ++q) {
    const int r = e2e::right_options[q];
    // A wrong answer is option 1, or option 2 where 1 is the right one, so it can never match by
    // accident.
    options[q] = s.trail[q] == '+' ? r : (r == 1 ? 2 : 1);
  }
  // The first space bar leaves the rules and the other two end the title words.
  std::string script = "type " + cp866::to_utf8(s.name.substr(0, 9)) + "\nkey Enter\nkey Space\nkey Space\nkey Space\n";
  script += e2e::answer_lines(options);
  script += "type Ю\ntype " + std::string(another ? "Д" : "Н") + "\nkey Enter\n";
  return script;
}

TEST(TitleAndRosterRun, ARosterOfThirtyStudentsShowsEveryOneOverThreePages) {
  constexpr int class_size = 30;
  std::string script;
  // Only the last student's turn answers "Н", which leads on to the roster.
  for (int k = 1; k <= class_size; ++k) script += turn_script(k, k < class_size);
  // The third PgDn is pressed on the last page and must change nothing. Two PgUp presses then lead
  // from page 3 back to page 1.
  script += "shot page1\nkey PgDn\nshot page2\nkey PgDn\nshot page3\nkey PgDn\nshot page3_again\n"
            "key PgUp\nkey PgUp\nshot page1_again\ntype Щ\n";
  const e2e::Outcome out = e2e::run_program_with(script);
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_TRUE(headless::script_done());

  std::string log;
  for (int k = 1; k <= class_size; ++k) {
    const Student s = student(k);
    log += "\"" + s.name + "\"," + std::to_string(s.grade) + ",\"" + s.trail + "\"\r\n";
  }
  EXPECT_EQ(out.zachet, log);

  const char* pages[3] = {"page1", "page2", "page3"};
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(pages[p]);
    const headless::Shot& s = headless::shot(pages[p]);
    expect_panel(s, ScreenFrame, "frame");
    expect_panel(s, RosterPanel, "roster panel");
    // Nothing covers the panel's edges.
    int broken = 0;
    // Counts bad pixels along the top and bottom edges, so damage gives one failure with a number
    // instead of hundreds of messages.
    for (int x = 150; x <= 590; ++x) broken += (s.index(x, 50) != 4) + (s.index(x, 320) != 4);
    EXPECT_EQ(broken, 0);
    EXPECT_TRUE(probe::shows(s, 5, 23, cp("           ЗАЧЕТНАЯ РАБОТА"), 1));
    for (int i = 0; i < 14; ++i) {
      // Fourteen records fill rows 6 to 19. On the third page p is 2, so rows 6 and 7 hold
      // students 29 and 30 and the other twelve must be blank.
      const int k = 14 * p + i + 1;
      const int row = 6 + i;
      SCOPED_TRACE("row " + std::to_string(row));
      if (k > class_size) {
        EXPECT_TRUE(probe::shows(s, row, 20, std::string(54, ' ')));
        continue;
      }
      const Student st = student(k);
      EXPECT_TRUE(probe::shows(s, row, 23, st.name, 5));
      EXPECT_TRUE(probe::shows(s, row, 35, "        "));
      EXPECT_TRUE(probe::shows(s, row, 43, " " + std::to_string(st.grade) + " ", 5));
      EXPECT_TRUE(probe::shows(s, row, 46, st.trail, 5));
    }
    EXPECT_TRUE(probe::shows(s, 20, 30, cp("Пригласи преподавателя"), 5));
    EXPECT_TRUE(probe::shows(s, 21, 20, std::string(54, ' ')));
    const std::string line = cp("Страница ") + std::to_string(p + 1) + cp(" из 3   PgDn - дальше, PgUp - назад");
    // Centres the line in the 54 columns from column 20. It has 45 characters, so (54 - 45) / 2
    // gives 4 and it starts at column 24. The size is a character count only because the text is
    // already CP866, one byte each.
    const int column = 20 + (54 - static_cast<int>(line.size())) / 2;
    EXPECT_TRUE(probe::shows(s, 22, column, line, 1));
  }
  // Comparing all pixels also catches remains of another page that the text probes would miss.
  EXPECT_EQ(headless::shot("page3").pixels, headless::shot("page3_again").pixels);
  EXPECT_EQ(headless::shot("page1").pixels, headless::shot("page1_again").pixels);
}

}  // namespace
