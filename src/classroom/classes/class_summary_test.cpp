#include "classroom/classes/class_summary.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "console/cp866.hpp"
#include "support/program_run.hpp"
#include "support/tables_reading.hpp"

namespace classroom {
namespace {

using namespace tables_reading;

Entry entry(const std::string& utf8_name, const std::array<std::uint8_t, 16>& rows, float grade, int focus = 0) {
  Entry e;
  std::string name;
  cp866::to_cp866(utf8_name, name);
  e.name = name + std::string(12 - name.size(), ' ');
  e.rows = rows;
  e.grade = grade;
  e.trail.clear();
  for (int q = 0; q < 16; ++q) e.trail += rows[q] == e2e::right_options[q] ? '+' : '-';
  e.focus_lost = focus;
  e.time = "2025-01-02T10:00:00";
  return e;
}

std::array<std::uint8_t, 16> all_right() {
  std::array<std::uint8_t, 16> r{};
  for (int q = 0; q < 16; ++q) r[q] = static_cast<std::uint8_t>(e2e::right_options[q]);
  return r;
}

TEST(ClassSummary, CountsRightAnswersAndTheWrongOptionChosenMost) {
  auto a = all_right();
  auto b = all_right();
  auto c = all_right();
  // Question 1 (right: 2): a chose 1, b chose 4, c chose 4. Question 16
  // (right: 3): a and b chose 1 and 2, a tie, the lower option wins.
  a[0] = 1, b[0] = 4, c[0] = 4;
  a[15] = 1, b[15] = 2;
  const auto table = count_questions({entry("A", a, 5), entry("B", b, 5), entry("C", c, 5)});
  EXPECT_EQ(table[0].right, 0);
  EXPECT_EQ(table[0].most_chosen_wrong, 4);
  EXPECT_EQ(table[0].chosen[4], 2);
  EXPECT_EQ(table[15].right, 1);
  EXPECT_EQ(table[15].most_chosen_wrong, 1);
  for (int q = 1; q < 15; ++q) {
    EXPECT_EQ(table[q].right, 3) << q;
    EXPECT_EQ(table[q].most_chosen_wrong, 0) << q;
  }
}

TEST(ClassSummary, TheTeachersPageGetsTheNewestFirstInUtf8) {
  auto rows = all_right();
  rows[2] = 1;
  const std::string json = class_json({entry("Анна", all_right(), 5), entry("Борис", rows, 5, 4)}, 7);
  const auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["finished"], 2);
  EXPECT_EQ(j["started"], 7);
  ASSERT_EQ(j["students"].size(), 2u);
  EXPECT_EQ(j["students"][0]["name"], "Борис");
  EXPECT_EQ(j["students"][0]["focusLost"], 4);
  EXPECT_EQ(j["students"][0]["trail"], "++-+++++++++++++");
  EXPECT_EQ(j["students"][0]["time"], "2025-01-02 10:00:00");
  EXPECT_EQ(j["students"][1]["name"], "Анна");
  EXPECT_EQ(j["questions"][2]["right"], 1);
  EXPECT_EQ(j["questions"][2]["wrongOption"], 1);
  EXPECT_EQ(j["questions"][2]["rightOption"], e2e::right_options[2]);
  // Fewer pages than results (a page that never said it was open).
  EXPECT_EQ(nlohmann::json::parse(class_json({entry("A", rows, 5)}, 0))["started"], 1);
}

TEST(ClassSummary, CsvIsUtf8WithTheRowsAndNoFormulas) {
  auto rows = all_right();
  rows[0] = 3;
  const std::string csv = class_csv({entry("Анна", all_right(), 5), entry("=cmd|x", rows, 5, 2)});
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // Separated by ";", quoted only where needed, the trail behind a word
  // joiner (U+2060), a formula's name behind an apostrophe.
  EXPECT_NE(csv.find("\r\n1;Анна;5;\u2060++++++++++++++++;2025-01-02 10:00:00;0;2;3;3;2;4;2;3;4;2;2;1;3;2;3;4;3\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n2;'=cmd|x;5;"), std::string::npos) << csv;
  // The table of questions: question 1 right once, option 3 chosen once.
  EXPECT_NE(csv.find("\r\n1;1;2;3;1\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n2;2;3;;0\r\n"), std::string::npos) << csv;
}

// --- reading the files back ------------------------------------------------------

std::vector<std::string> class_heading() {
  std::vector<std::string> h = {"№", "Имя", "Оценка", "Ответы", "Время", "Уходы со страницы"};
  for (int q = 1; q <= 16; ++q) h.push_back("В" + std::to_string(q));
  return h;
}

const std::vector<std::string> question_heading = {"Вопрос", "Ответили верно", "Верный вариант",
                                                   "Чаще всего выбран неверный", "Сколько раз"};

std::vector<std::string> row_of(int n, const std::string& name, const std::string& grade, const std::string& trail,
                                const std::string& focus, const std::array<std::uint8_t, 16>& rows) {
  std::vector<std::string> r = {std::to_string(n), name, grade, trail, "2025-01-02 10:00:00", focus};
  for (const std::uint8_t x : rows) r.push_back(std::to_string(x));
  return r;
}

// Two students whose columns cannot stand for each other: marks 4 and 2,
// focus counts 7 and 3, and a name with a double quote.
struct TwoStudents {
  std::array<std::uint8_t, 16> anna, quote;
  std::vector<Entry> entries;
};
TwoStudents two_students() {
  TwoStudents t;
  t.anna = all_right();
  for (int q = 0; q < 3; ++q) t.anna[q] = static_cast<std::uint8_t>(t.anna[q] % 4 + 1);
  t.quote = all_right();
  for (int q = 0; q < 10; ++q) t.quote[q] = static_cast<std::uint8_t>(t.quote[q] % 4 + 1);
  t.entries = {entry("Анна", t.anna, 4, 7), entry("Sid\"s", t.quote, 2, 3)};
  return t;
}

TEST(ClassSummary, CsvReadsBackWithEachColumnInItsPlace) {
  const TwoStudents t = two_students();
  const std::string csv = class_csv(t.entries);
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // The heading as it always was, byte for byte.
  EXPECT_EQ(csv.substr(3, csv.find("\r\n") - 3),
            "№;Имя;Оценка;Ответы;Время;Уходы со страницы;В1;В2;В3;В4;В5;В6;В7;В8;В9;В10;В11;В12;В13;В14;В15;В16");
  const auto rows = parse_csv(csv.substr(3));
  ASSERT_EQ(rows.size(), 3u + 1 + 1 + 16);
  EXPECT_EQ(rows[0], class_heading());
  // A trail starts with what a spreadsheet takes for a formula: a word
  // joiner before it.
  EXPECT_EQ(rows[1], row_of(1, "Анна", "4", "\u2060---+++++++++++++", "7", t.anna));
  EXPECT_EQ(rows[2], row_of(2, "Sid\"s", "2", "\u2060----------++++++", "3", t.quote));
  EXPECT_EQ(rows[3], std::vector<std::string>{""});
  EXPECT_EQ(rows[4], question_heading);
  // Question 1: nobody right (option 2), option 3 chosen twice; question 4
  // right once (option 2), option 3 chosen once; question 16 right twice.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"1", "0", "2", "3", "2"}));
  EXPECT_EQ(rows[8], (std::vector<std::string>{"4", "1", "2", "3", "1"}));
  EXPECT_EQ(rows[20], (std::vector<std::string>{"16", "2", "3", "", "0"}));
}

TEST(ClassSummary, XlsxUnpacksToBothSheetsWithEachColumnInItsPlace) {
  const TwoStudents t = two_students();
  auto files = unzip(class_xlsx(t.entries));
  ASSERT_TRUE(files.count("xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(files.count("xl/worksheets/sheet2.xml"));
  ASSERT_TRUE(files.count("xl/sharedStrings.xml"));
  EXPECT_NE(files["xl/workbook.xml"].find("name=\"Класс\""), std::string::npos);
  EXPECT_NE(files["xl/workbook.xml"].find("name=\"Вопросы\""), std::string::npos);
  const auto students = cells_of(files["xl/worksheets/sheet1.xml"], files["xl/sharedStrings.xml"]);
  EXPECT_EQ(sheet_row(students, 1, 22), class_heading());
  // A trail is text as it is here (no apostrophe: a cell is no formula).
  EXPECT_EQ(sheet_row(students, 2, 22), row_of(1, "Анна", "4", "---+++++++++++++", "7", t.anna));
  EXPECT_EQ(sheet_row(students, 3, 22), row_of(2, "Sid\"s", "2", "----------++++++", "3", t.quote));
  EXPECT_EQ(students.count("A4"), 0u);
  const auto questions = cells_of(files["xl/worksheets/sheet2.xml"], files["xl/sharedStrings.xml"]);
  EXPECT_EQ(sheet_row(questions, 1, 5), question_heading);
  EXPECT_EQ(sheet_row(questions, 2, 5), (std::vector<std::string>{"1", "0", "2", "3", "2"}));
  EXPECT_EQ(sheet_row(questions, 5, 5), (std::vector<std::string>{"4", "1", "2", "3", "1"}));
  // No wrong option chosen: those two cells stay empty.
  EXPECT_EQ(sheet_row(questions, 17, 5), (std::vector<std::string>{"16", "2", "3", "", ""}));
}

TEST(ClassSummary, XlsxIsAWorkbookWithBothSheets) {
  const std::string xlsx = class_xlsx({entry("Анна", all_right(), 5)});
  ASSERT_GT(xlsx.size(), 1000u);
  EXPECT_EQ(xlsx.substr(0, 2), "PK");
  EXPECT_NE(xlsx.find("xl/worksheets/sheet2.xml"), std::string::npos);
}

}  // namespace
}  // namespace classroom
