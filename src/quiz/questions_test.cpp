/*
 * Checks the question bank against a second, hand-kept copy of its texts, rows and right answers,
 * then asks the questions on the headless screen and compares what is drawn with the same copy.
 * The bank tests need no screen; the AskQuestion tests call start() first to load the keys and
 * draw the frame. A change to a question's wording, layout or right option therefore has to be
 * made both in the bank and in the tables here. The last test covers grading together with the
 * clearing of the screen.
 */
#include "quiz/questions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "quiz/grading.hpp"
#include "quiz/question_scene.hpp"
#include "quiz/test_screen.hpp"
#include "support/screen_probe.hpp"

using namespace quiz;

namespace {

// The kind also decides where and how a line is expected on the screen: column 5 in colour 14 for
// a question, column 9 in colour 2 for an option.
enum class Kind { question, option };

// The length is kept beside the text on purpose: many lines end in a blank that is easily lost in
// editing, and the number then no longer agrees.
struct Line {
  int question;      // 1..16
  int row;
  Kind kind;
  int length;        // characters, blanks included
  const char* utf8;  // the text as it must appear
};

// Every line of every question, in the order drawn.
const Line expected_lines[] = {
    {1, 3, Kind::question, 14, "Модель - это: "},
    {1, 13, Kind::option, 50, "1. Фантастический образ реальной действительности."},
    {1, 15, Kind::option, 52, "2. Материальный или абстрактный заменитель объекта, "},
    {1, 16, Kind::option, 42, "   отражающий существенные характеристики."},
    {1, 17, Kind::option, 43, "3. Описание изучаемого объекта средствами ."},
    {1, 18, Kind::option, 30, "   изобразительного искусства."},
    {1, 19, Kind::option, 49, "4. Информация о несущественных свойствах объекта."},
    {2, 3, Kind::question, 62, "Процесс построения модели человеком как правило предполагает: "},
    {2, 13, Kind::option, 46, "1. Описание всех свойств исследуемого объекта."},
    {2, 15, Kind::option, 45, "2. Выделение свойств объекта безотносительно "},
    {2, 16, Kind::option, 27, "   к целям решаемой задачи."},
    {2, 17, Kind::option, 50, "3. Выделение наиболее существенных с точки зрения "},
    {2, 18, Kind::option, 35, "   решаемой задачи свойств объекта."},
    {2, 19, Kind::option, 56, "4. Описание всех пространственно-временных характеристик"},
    {2, 20, Kind::option, 22, "   изучаемого объекта."},
    {3, 3, Kind::question, 42, "К числу математических моделей относится: "},
    {3, 13, Kind::option, 24, "1. Милицейский протокол."},
    {3, 15, Kind::option, 31, "2. Правила дорожного движения. "},
    {3, 17, Kind::option, 50, "3. Формула нахожденя корней квадратного уравнения."},
    {3, 19, Kind::option, 31, "4. Инструкция по сборке мебели."},
    {4, 3, Kind::question, 50, "К информационным моделям, описывающим организацию "},
    {4, 4, Kind::question, 41, "учебного процесса в школе, можно отнести:"},
    {4, 13, Kind::option, 19, "1. Классный журнал."},
    {4, 15, Kind::option, 22, "2. Расписание уроков. "},
    {4, 17, Kind::option, 25, "3. Список учащихся школы."},
    {4, 19, Kind::option, 31, "4. Перечень школьных учебников."},
    {5, 3, Kind::question, 52, "Табличная информационная модель представляет собой: "},
    {5, 13, Kind::option, 44, "1. Набор графиков, рисунков, схем, диаграмм."},
    {5, 15, Kind::option, 36, "2. Описание иерархической структуры "},
    {5, 16, Kind::option, 34, "   строения моделируемого объекта."},
    {5, 17, Kind::option, 32, "3. Систему математических фомул."},
    {5, 19, Kind::option, 46, "4. Описание объектов (или их свойств) в виде  "},
    {5, 20, Kind::option, 48, "   совокупности значений, размещаемых в таблице."},
    {6, 3, Kind::question, 29, "Отметь ИСТИННОЕ высказывание:"},
    {6, 13, Kind::option, 57, "1. Непосредственное наблюдение - это хранение информации."},
    {6, 15, Kind::option, 56, "2. Чтение справочной литературы - это поиск информации. "},
    {6, 17, Kind::option, 59, "3. Запрос к информаионным системам - это защита информации."},
    {6, 19, Kind::option, 43, "4. Построение графической модели явления - "},
    {6, 20, Kind::option, 23, "   передача информации."},
    {7, 3, Kind::question, 42, "Рисунки, карты, чертежи, диаграммы, схемы "},
    {7, 4, Kind::question, 27, "графики представляют собой:"},
    {7, 13, Kind::option, 35, "1. Табличные информационные модели."},
    {7, 15, Kind::option, 26, "2. Математические модели. "},
    {7, 17, Kind::option, 22, "3. Графические модели."},
    {7, 19, Kind::option, 38, "4. Иерархические информаионные модели."},
    {8, 3, Kind::question, 62, "Описание глобальной компьютерной сети Интернет с виде системы "},
    {8, 4, Kind::question, 41, "взаимодействия следует рассматривать как:"},
    {8, 13, Kind::option, 20, "1. Табличную модель."},
    {8, 15, Kind::option, 26, "2. Математическую модель. "},
    {8, 17, Kind::option, 22, "3. Графические модели."},
    {8, 19, Kind::option, 18, "4. Сетевую модель."},
    {9, 3, Kind::question, 61, "Файловая система персонального компьютера наиболее адекватно "},
    {9, 4, Kind::question, 26, "может быть описана в виде:"},
    {9, 13, Kind::option, 20, "1. Табличной модели."},
    {9, 15, Kind::option, 25, "2. Иерархической модели. "},
    {9, 17, Kind::option, 22, "3. Графической модели."},
    {9, 19, Kind::option, 18, "4. Сетевой модели."},
    {10, 3, Kind::question, 55, "В биологии классификация представителей животного мира "},
    {10, 4, Kind::question, 19, "представляет собой:"},
    {10, 13, Kind::option, 20, "1. Табличной модели."},
    {10, 15, Kind::option, 25, "2. Иерархической модели. "},
    {10, 17, Kind::option, 22, "3. Графической модели."},
    {10, 19, Kind::option, 18, "4. Сетевой модели."},
    {11, 3, Kind::question, 50, "Расписание движения поездов может рассматриваться "},
    {11, 4, Kind::question, 11, "как пример:"},
    {11, 13, Kind::option, 20, "1. Табличной модели."},
    {11, 15, Kind::option, 25, "2. Иерархической модели. "},
    {11, 17, Kind::option, 22, "3. Графической модели."},
    {11, 19, Kind::option, 19, "4. Натурной модели."},
    {12, 3, Kind::question, 43, "Географическую карту следует рассматривать "},
    {12, 4, Kind::question, 17, "скорее всего как:"},
    {12, 13, Kind::option, 40, "1. Математическую информационную модель."},
    {12, 15, Kind::option, 37, "2. Вербальную информационную модель. "},
    {12, 17, Kind::option, 37, "3. Графическую информационную модель."},
    {12, 19, Kind::option, 35, "4. Табличную информационную модель."},
    {13, 3, Kind::question, 56, "К числу самых первых графических информационных моделей "},
    {13, 4, Kind::question, 14, "можно отнести:"},
    {13, 13, Kind::option, 27, "1. Карты поверхности Земли."},
    {13, 15, Kind::option, 23, "2. Наскальные росписи. "},
    {13, 17, Kind::option, 25, "3. Книги с иллюстрациями."},
    {13, 19, Kind::option, 9, "4. Иконы."},
    {14, 3, Kind::question, 64, "Построение модели исходных данных; построение модели результата "},
    {14, 4, Kind::question, 64, "разработка алгоритма; написание программы; отладка и исполнение "},
    {14, 5, Kind::question, 54, "программы; анализ и интерпретация результатов - это:  "},
    {14, 13, Kind::option, 39, "1. Разработка алгоритма решения задачи."},
    {14, 15, Kind::option, 30, "2. Анализ существующих задач. "},
    {14, 17, Kind::option, 44, "3. Этапы решения задач с помощью компьютера."},
    {14, 19, Kind::option, 29, "4. Список команд исполнителю."},
    {15, 3, Kind::question, 51, "В качестве примера МОДЕЛИ ПОВЕДЕНИЯ можно назвать: "},
    {15, 13, Kind::option, 25, "1. Список учащихся школы."},
    {15, 15, Kind::option, 29, "2. План эвауации при пожаре. "},
    {15, 17, Kind::option, 28, "3. Чертежи школьного здания."},
    {15, 19, Kind::option, 54, "4. Правила техники безопасности в компьютерном классе."},
    {16, 3, Kind::question, 65, "Компьютерное имитационое моделирование ядерного врыва позволяет: "},
    {16, 13, Kind::option, 58, "1. Экспериментально проверить влияние высокой температуры."},
    {16, 14, Kind::option, 36, "   и облучения на природные объекты."},
    {16, 15, Kind::option, 61, "2. Получить достоверную информацию о влиянии ядерного взрыва "},
    {16, 16, Kind::option, 43, "   на растения и животных в зоне облучения."},
    {16, 17, Kind::option, 48, "3. Уменьшить стоимость исследований и обеспечить"},
    {16, 18, Kind::option, 22, "   безопасность людей."},
    {16, 19, Kind::option, 47, "4. Получить достоверные данные о влиянии взрыва"},
    {16, 20, Kind::option, 21, "   на здоровье людей."},
};

// The marker row of the right option for questions 1 to 16, kept apart from the bank so that the
// two can disagree. Row r stands for option (r - 11) / 2: the first entry, 15, is option 2.
constexpr int right_rows[16] = {15, 17, 17, 15, 19, 15, 17, 19, 15, 15, 13, 17, 15, 17, 19, 17};

// Converts a table text to CP866, the encoding of the bank. A character that cannot be converted
// is reported with its text but does not stop the test; EXPECT is used because ASSERT cannot
// appear in a function that returns a value.
std::string cp(const char* utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

// Keeps the order of the table, so the result can be compared with the bank's lines index by
// index.
std::vector<Line> expected_for(int question, Kind kind) {
  std::vector<Line> out;
  for (const Line& l : expected_lines)
    if (l.question == question && l.kind == kind) out.push_back(l);
  return out;
}

void expect_lines(const std::vector<TextLine>& actual, const std::vector<Line>& expected) {
  // A different number of lines ends this helper before the loop could index past the shorter
  // list. ASSERT returns only from the helper, so the caller goes on to the next check.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(expected[i].row));
    EXPECT_EQ(actual[i].row, expected[i].row);
    // CP866 uses one byte for each character, so the size in bytes is the length in characters.
    EXPECT_EQ(static_cast<int>(actual[i].text.size()), expected[i].length);
    EXPECT_EQ(std::string(actual[i].text), cp(expected[i].utf8));
  }
}

TEST(QuestionBank, EveryTextLetterForLetterWithItsLength) {
  const QuestionBank& bank = question_bank();
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE("question " + std::to_string(n));
    const Question& q = bank[n - 1];
    expect_lines(q.question_lines, expected_for(n, Kind::question));
    expect_lines(q.option_lines, expected_for(n, Kind::option));
    EXPECT_EQ(q.right_row, right_rows[n - 1]);
  }
}

TEST(QuestionBank, TableLengthsMatchTheirTexts) {
  // Guards the table above: a lost trailing blank shows up here.
  for (const Line& l : expected_lines) {
    SCOPED_TRACE(l.utf8);
    EXPECT_EQ(static_cast<int>(cp(l.utf8).size()), l.length);
  }
}

TEST(QuestionBank, LayoutOfQuestionAndOptionLines) {
  for (const Question& q : question_bank()) {
    ASSERT_GE(q.question_lines.size(), 1u);
    ASSERT_LE(q.question_lines.size(), 3u);
    // Question lines take consecutive rows from 3, so three lines end on row 5.
    for (std::size_t i = 0; i < q.question_lines.size(); ++i)
      EXPECT_EQ(q.question_lines[i].row, 3 + static_cast<int>(i));
    int option = 0;
    int previous_row = 0;
    for (const TextLine& l : q.option_lines) {
      // An odd row starts a new option and an even row continues the one above. Option 2 must
      // start on row 11 + 2 * 2 = 15, the row where the marker stops for it.
      if (l.row % 2 == 1) {
        ++option;
        EXPECT_EQ(l.row, 11 + 2 * option);
        EXPECT_EQ(std::string(l.text.substr(0, 3)), std::to_string(option) + ". ");
      } else {
        // The previous row starts at 0, so a continuation line placed before option 1 fails here:
        // an even row cannot equal 1.
        EXPECT_EQ(l.row, previous_row + 1);
        EXPECT_EQ(std::string(l.text.substr(0, 3)), "   ");
      }
      previous_row = l.row;
    }
    EXPECT_EQ(option, 4);
  }
}

TEST(QuestionBank, QuestionsSharingOptionsHoldTheSameTexts) {
  const QuestionBank& bank = question_bank();
  // Takes the question's number from 1 and copies the texts into strings of its own, so the lists
  // can be shortened below without touching the bank.
  const auto texts = [&](int n) {
    std::vector<std::string> out;
    for (const TextLine& l : bank[n - 1].option_lines) out.emplace_back(l.text);
    return out;
  };
  EXPECT_EQ(texts(9), texts(10));
  // Question 11 differs from 9 and 10 only in its last option. That line is checked by itself and
  // then removed from both lists, leaving the first three options to compare.
  std::vector<std::string> eleven = texts(11);
  std::vector<std::string> nine = texts(9);
  EXPECT_EQ(eleven.back(), "4. Натурной модели."_cp);
  eleven.pop_back();
  nine.pop_back();
  EXPECT_EQ(eleven, nine);
}

// --- asking a question on the live screen ---------------------------------------

class AskQuestion : public ::testing::Test {
 protected:
  void start(const std::string& script) {
    headless::begin(script);
    console::set_screen_mode(console::ScreenMode::ega_640x350);
    draw_test_frame();
  }
};

bool same_pixels(const headless::Shot& a, const headless::Shot& b) {
  // The dimensions are compared as well as the pixels, since the same run of pixels could belong
  // to pictures of different shapes.
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

TEST_F(AskQuestion, DrawsEveryQuestionAndLeavesOnlyTheFrame) {
  for (int n = 1; n <= 16; ++n) {
    SCOPED_TRACE("question " + std::to_string(n));
    // Each question gets a fresh script and a fresh frame, so marks left by one question cannot
    // spoil the comparison for the next.
    start("shot asked\nkey Enter\n");
    // The bare frame has to be captured before the question is drawn; it is the reference for the
    // picture after the wipe.
    const headless::Shot frame = probe::screen_shot("frame");
    const Question& q = question_bank()[n - 1];
    const std::uint8_t chosen = ask_question(q);
    const headless::Shot& asked = headless::shot("asked");

    for (const Kind kind : {Kind::question, Kind::option}) {
      const int column = kind == Kind::question ? 5 : 9;
      const int color = kind == Kind::question ? 14 : 2;
      for (const Line& l : expected_for(n, kind)) {
        const std::string text = cp(l.utf8);
        EXPECT_EQ(probe::cells_text(asked, l.row, column, l.length), text) << "row " << l.row;
        for (int i = 0; i < l.length; ++i) {
          const probe::Cell c = probe::read_cell(asked, l.row, column + i);
          // Blanks inside a text have no lit pixels, so their colour is expected to read as 0 and
          // not as the line's colour.
          EXPECT_EQ(c.color, text[i] == ' ' ? 0 : color) << "row " << l.row << " column " << column + i;
        }
      }
    }
    EXPECT_EQ(probe::cells_text(asked, 13, 6, 2), "=>");
    EXPECT_EQ(probe::read_cell(asked, 13, 6).color, 12);
    EXPECT_EQ(q.right_row, right_rows[n - 1]);
    // The script presses Enter alone, so the marker is still on row 13 and the option is 1,
    // whichever option is right.
    EXPECT_EQ(chosen, 1);

    // Answered with option 1 and wiped: the bare frame again.
    const headless::Shot after = probe::screen_shot("after");
    // Compared with a plain condition so that the picture is saved only when it differs; the
    // failure is recorded and the loop goes on to the remaining questions.
    if (!same_pixels(after, frame)) {
      ADD_FAILURE() << "question " << n << " left marks on the screen: "
                    << probe::save_for_inspection(after, "ask_question_after_" + std::to_string(n));
    }
  }
}

TEST_F(AskQuestion, SameOptionForEveryQuestion) {
  struct Case {
    int option;
    float score;
  };
  // The scores are how often each row occurs in right_rows: 13 once, 15 six times, 17 six times
  // and 19 three times, which makes 16 in all.
  const Case cases[] = {{1, 1}, {2, 6}, {3, 6}, {4, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + std::to_string(c.option));
    std::string script;
    for (int n = 0; n < 16; ++n) {
      // The marker starts on the first option for every question, so option 3 needs two Downs each
      // time and option 1 needs none.
      if (c.option > 1) script += "key Down x" + std::to_string(c.option - 1) + "\n";
      script += "key Enter\n";
    }
    start(script);
    const results::Answers answers = ask_questions();
    for (const std::uint8_t a : answers) EXPECT_EQ(a, c.option);
    const Graded g = grade_answers(answers);
    EXPECT_EQ(g.score, c.score);
    ASSERT_EQ(g.trail.size(), 16u);
    std::string trail;
    // The expected trail comes from the table and not from the bank: for option 3 the row is 11 +
    // 2 * 3 = 17, and every question whose right row is 17 gets a "+".
    for (const int row : right_rows) trail += row == 11 + 2 * c.option ? '+' : '-';
    EXPECT_EQ(g.trail, trail);
  }
}

TEST_F(AskQuestion, EnterDuringThePauseAnswersTheNextQuestionWithOptionOne) {
  // Question 1 gets option 2 (right); the Enter that ends its pause stays in
  // the buffer and chooses option 1 of question 2 (wrong) at once.
  start("key Down\nkey Enter\nkey Enter\n");
  EXPECT_EQ(ask_question(question_bank()[0]), 2);
  // The pause ends on a key but does not take it, so the second Enter is still there for the next
  // question.
  EXPECT_EQ(console::keys_waiting(), 1);
  EXPECT_EQ(ask_question(question_bank()[1]), 1);
  EXPECT_TRUE(headless::script_done());
}

TEST(GradeTest, GradesAndClearsTheScreen) {
  // Right up to question 13, then the option below the right one.
  results::Answers answers{};
  for (int i = 0; i < 16; ++i) {
    const int right = (right_rows[i] - 11) / 2;
    // Gives a wrong option that stays within 1..4: 2 becomes 3, and 4 wraps to 1. With 13 right
    // answers the mark is 4, as 12 to 14 earn it.
    answers[i] = static_cast<std::uint8_t>(i < 13 ? right : right % 4 + 1);
  }
  headless::begin("");
  console::set_screen_mode(console::ScreenMode::ega_640x350);
  // Text is drawn away from the top left corner first, so that both the blank screen and the
  // cursor's return to row 1, column 1 are the work of grade_test.
  console::set_colors(14, 1);
  console::locate(10, 30);
  console::print_text("ЗАЧЕТ"_cp);
  const Graded g = grade_test(answers);
  EXPECT_EQ(g.grade, 4.0f);
  const console::Canvas c = console::screen_canvas();
  // ASSERT stops at the first lit pixel; with EXPECT a screen left uncleared could report a
  // failure for each of its many lit pixels.
  for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(c.pixels[i], 0) << "pixel " << i;
  EXPECT_EQ(console::cursor_row(), 1);
  EXPECT_EQ(console::cursor_column(), 1);
}

}  // namespace
