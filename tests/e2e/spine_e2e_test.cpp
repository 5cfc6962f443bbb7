// Whole turns of the program on the headless platform: the results file and
// the test screen as the student sees it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"

namespace {

// --- building the scripts -------------------------------------------------------
// Everything a script does for one student and for the teacher is built here,
// so that a change in the road of a turn needs changes in these functions only.

// One student's turn up to the written record: the name (UTF-8, may be
// empty), the space bar after the rules, a key after each title word, then
// the 16 answers (option numbers), with an optional shot while question 1
// waits for its answer.
std::string student_turn(const std::string& name, const int (&options)[16], bool shot_at_question_1 = false) {
  std::string s;
  if (!name.empty()) s += "type " + name + "\n";
  s += "key Enter\n";
  s += "key Space\n";
  s += "key Space\nkey Space\n";
  if (shot_at_question_1) s += "shot q1\n";
  s += e2e::answer_lines(options);
  s += "key Space\n";  // from the mark 5 to the reward; thrown away after other marks
  return s;
}

// The teacher's key and the answer to "Следующий (Д/Н)".
std::string teacher_reply(const std::string& reply_utf8) {
  return "type Ю\ntype " + reply_utf8 + "\nkey Enter\n";
}

// The teacher's exit key on the roster screen.
std::string roster_exit() { return "type Щ\n"; }

std::string one_student_run(const int (&options)[16], bool shot_at_question_1 = false,
                            const std::string& name = "ИВАНОВ") {
  return student_turn(name, options, shot_at_question_1) + teacher_reply("Н") + roster_exit();
}

// A record as the log holds it; `name` is the CP866 name as entered.
std::string record(std::string_view name, char grade, const std::string& trail) {
  std::string padded(name);
  padded.resize(12, ' ');
  return "\"" + padded + "\"," + std::string(1, grade) + ",\"" + trail + "\"\r\n";
}

// --- the results file -----------------------------------------------------------

TEST(Spine, AllRightGivesFiveAndSixteenPluses) {
  const e2e::Outcome out = e2e::run_program_with(one_student_run(e2e::right_options));
  EXPECT_EQ(out.status, 0) << out.message;
  ASSERT_TRUE(out.zachet_exists);
  EXPECT_EQ(out.zachet, "\"\x88\x82\x80\x8D\x8E\x82      \",5,\"++++++++++++++++\"\r\n");
  EXPECT_EQ(out.zachet.size(), 37u);
  EXPECT_TRUE(headless::script_done());
}

TEST(Spine, NamesAreStoredAsTwelveCharacters) {
  struct Case {
    const char* typed;
    std::string stored;
  };
  const Case cases[] = {
      {"", std::string(12, ' ')},
      {"Ли", std::string("Ли          "_cp)},
      {"АБВГДЕЖЗИЙКЛМНО", std::string("АБВГДЕЖЗИЙКЛ"_cp)},
      {"\"Петров, Иван\"", std::string("Петров, Иван"_cp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const e2e::Outcome out = e2e::run_program_with(one_student_run(e2e::right_options, false, c.typed));
    EXPECT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.zachet, record(c.stored, '5', "++++++++++++++++"));
  }
}

struct Pattern {
  const char* what;
  int options[16];
  char grade;
  const char* trail;
};

// A wrong option for question i: the one after the right one.
constexpr int w(int i) { return e2e::right_options[i] % 4 + 1; }
constexpr int r(int i) { return e2e::right_options[i]; }

const Pattern patterns[] = {
    {"fifteen right",
     {r(0), r(1), r(2), r(3), r(4), r(5), r(6), r(7), r(8), r(9), r(10), r(11), r(12), r(13), r(14), w(15)},
     '5', "+++++++++++++++-"},
    {"fourteen right",
     {w(0), r(1), r(2), r(3), r(4), r(5), r(6), r(7), r(8), r(9), r(10), r(11), r(12), r(13), r(14), w(15)},
     '4', "-++++++++++++++-"},
    {"twelve right",
     {r(0), r(1), w(2), r(3), r(4), w(5), r(6), r(7), w(8), r(9), r(10), r(11), w(12), r(13), r(14), r(15)},
     '4', "++-++-++-+++-+++"},
    {"eleven right",
     {w(0), w(1), w(2), w(3), w(4), r(5), r(6), r(7), r(8), r(9), r(10), r(11), r(12), r(13), r(14), r(15)},
     '3', "-----+++++++++++"},
    {"nine right",
     {r(0), w(1), r(2), w(3), r(4), w(5), r(6), w(7), r(8), w(9), r(10), w(11), r(12), w(13), r(14), r(15)},
     '3', "+-+-+-+-+-+-+-++"},
    {"eight right",
     {r(0), w(1), r(2), w(3), r(4), w(5), r(6), w(7), r(8), w(9), r(10), w(11), r(12), w(13), r(14), w(15)},
     '2', "+-+-+-+-+-+-+-+-"},
    {"none right",
     {w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7), w(8), w(9), w(10), w(11), w(12), w(13), w(14), w(15)},
     '2', "----------------"},
    {"always option 1", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, '2', "----------+-----"},
    {"always option 2", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, '2', "+--+-+--++--+---"},
};

TEST(Spine, AnswerPatternsGiveTheirGradesAndTrails) {
  for (const Pattern& p : patterns) {
    SCOPED_TRACE(p.what);
    const e2e::Outcome out = e2e::run_program_with(one_student_run(p.options));
    EXPECT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.zachet, record("ИВАНОВ"_cp, p.grade, p.trail));
  }
}

TEST(Spine, TwoStudentsStartFromNothingEach) {
  const int all_one[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  const std::string script = student_turn("ИВАНОВ", e2e::right_options) + teacher_reply("Д") +
                             student_turn("ПЕТРОВ", all_one) + teacher_reply("Н") + roster_exit();
  const e2e::Outcome out = e2e::run_program_with(script);
  EXPECT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(out.zachet, record("ИВАНОВ"_cp, '5', "++++++++++++++++") +
                            record("ПЕТРОВ"_cp, '2', "----------+-----"));
}

TEST(Spine, RepliesOtherThanCapitalDeEndTheRun) {
  for (const char* reply : {"д", "Н", "Да", "Y"}) {
    SCOPED_TRACE(reply);
    const e2e::Outcome out =
        e2e::run_program_with(student_turn("ИВАНОВ", e2e::right_options) + teacher_reply(reply) + roster_exit());
    EXPECT_EQ(out.status, 0) << out.message;
    EXPECT_EQ(out.zachet, record("ИВАНОВ"_cp, '5', "++++++++++++++++"));
    EXPECT_TRUE(headless::script_done());
  }
}

TEST(Spine, OtherKeysDoNotReplaceTheTeachersKey) {
  // Keys before "Ю" are thrown away; the run still ends after "Н".
  const std::string script = student_turn("ИВАНОВ", e2e::right_options) + "key Enter\nkey Space\ntype ю\n" +
                             teacher_reply("Н") + roster_exit();
  const e2e::Outcome out = e2e::run_program_with(script);
  EXPECT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(out.zachet, record("ИВАНОВ"_cp, '5', "++++++++++++++++"));
}

// --- the screen at question 1 --------------------------------------------------------

struct Expected {
  int code;
  int color;
};

// The empty test screen, cell by cell (a blank reads back with colour 0).
Expected frame_cell(int row, int column) {
  const auto box = [](int row, int column, int top, int bottom, int left, int right, int color) -> Expected {
    int code;
    if (column == left || column == right) {
      if (row == top) code = column == left ? 0xC9 : 0xBB;
      else if (row == bottom) code = column == left ? 0xC8 : 0xBC;
      else code = column == left ? 0xCC : 0xB9;
    } else {
      code = row == top || row == bottom ? '=' : ' ';
    }
    return {code, code == ' ' ? 0 : color};
  };
  if (row >= 2 && row <= 11) return box(row, column, 2, 11, 1, 80, 3);
  if (row >= 12 && row <= 22 && column >= 2 && column <= 76) return box(row, column, 12, 22, 2, 76, 12);
  return {0xB0, 3};
}

TEST(Spine, TestScreenAtQuestionOne) {
  const e2e::Outcome out = e2e::run_program_with(one_student_run(e2e::right_options, true));
  ASSERT_EQ(out.status, 0) << out.message;
  const headless::Shot& shot = headless::shot("q1");
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 350);

  Expected screen[26][81];
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) screen[row][column] = frame_cell(row, column);
  const auto put = [&](int row, int column, std::string_view text, int color) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const int code = static_cast<unsigned char>(text[i]);
      screen[row][column + static_cast<int>(i)] = {code, code == ' ' ? 0 : color};
    }
  };
  put(3, 5, "Модель - это: "_cp, 14);
  put(13, 9, "1. Фантастический образ реальной действительности."_cp, 2);
  put(15, 9, "2. Материальный или абстрактный заменитель объекта, "_cp, 2);
  put(16, 9, "   отражающий существенные характеристики."_cp, 2);
  put(17, 9, "3. Описание изучаемого объекта средствами ."_cp, 2);
  put(18, 9, "   изобразительного искусства."_cp, 2);
  put(19, 9, "4. Информация о несущественных свойствах объекта."_cp, 2);
  put(13, 6, "=>", 12);

  int differences = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const probe::Cell got = probe::read_cell(shot, row, column);
      const Expected& want = screen[row][column];
      if (got.code != want.code || got.color != want.color) {
        if (++differences <= 5)
          ADD_FAILURE() << "cell (" << row << ", " << column << "): code " << got.code << " colour "
                        << got.color << ", expected code " << want.code << " colour " << want.color;
      }
    }
  }
  if (differences) ADD_FAILURE() << differences << " cells differ; " << probe::save_for_inspection(shot, "spine_q1");

  // The colours as the student sees them: black background, cyan frame,
  // light red lower box and marker, yellow question, green options.
  EXPECT_EQ(shot.palette[0], 0x000000u);
  EXPECT_EQ(shot.palette[3], 0x00AAAAu);
  EXPECT_EQ(shot.palette[12], 0xFF5555u);
  EXPECT_EQ(shot.palette[14], 0xFFFF55u);
  EXPECT_EQ(shot.palette[2], 0x00AA00u);
}

}  // namespace
