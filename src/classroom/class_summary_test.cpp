#include "classroom/class_summary.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "console/cp866.hpp"
#include "support/program_run.hpp"

namespace classroom {
namespace {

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
  EXPECT_NE(csv.find("\r\n1,\"Анна\",5,\"'++++++++++++++++\",\"2025-01-02 10:00:00\",0,2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n2,\"'=cmd|x\",5,"), std::string::npos) << csv;
  // The table of questions: question 1 right once, option 3 chosen once.
  EXPECT_NE(csv.find("\r\n1,1,2,3,1\r\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n2,2,3,,0\r\n"), std::string::npos) << csv;
}

TEST(ClassSummary, XlsxIsAWorkbookWithBothSheets) {
  const std::string xlsx = class_xlsx({entry("Анна", all_right(), 5)});
  ASSERT_GT(xlsx.size(), 1000u);
  EXPECT_EQ(xlsx.substr(0, 2), "PK");
  EXPECT_NE(xlsx.find("xl/worksheets/sheet2.xml"), std::string::npos);
}

}  // namespace
}  // namespace classroom
