// The class's rows from a results file and its journal, and the cells a
// results file alone cannot fill.
#include "results/table_files.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "console/cp866.hpp"
#include "support/program_run.hpp"
#include "support/tables_reading.hpp"

namespace {

using namespace tables_reading;

std::string cp(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

// A record of the log: the name padded to 12 characters.
std::string record(const std::string& utf8_name, int grade, const std::string& trail) {
  std::string name = cp(utf8_name);
  name.resize(12, ' ');
  return "\"" + name + "\"," + std::to_string(grade) + ",\"" + trail + "\"\r\n";
}

std::string journal_line(int seq, const std::string& utf8_name, const std::string& rows, int focus = 0) {
  std::string name = cp(utf8_name);
  name.resize(12, ' ');
  return std::to_string(seq) + " 0b7e7d0a-0000-4000-8000-00000000000" + std::to_string(seq) +
         " 2025-03-04T09:1" + std::to_string(seq) + ":00 " + std::to_string(focus) + " " + rows + " \"" + name +
         "\"\n";
}

const std::string all_right = "2332423422132343";
const std::string first_wrong = "1332423422132343";

TEST(ClassTables, TheJournalAddsTimeFocusAndRowsToEachRecord) {
  const std::string log = record("Анна", 5, "++++++++++++++++") + record("Борис", 5, "-+++++++++++++++");
  const std::string journal = journal_line(0, "Анна", all_right, 2) + journal_line(1, "Борис", first_wrong) +
                              journal_line(2, "Вера", all_right);  // its record never reached the log
  const std::vector<tables::Row> rows = tables::rows_of(log, journal, "zachet");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(tables::shown_name(rows[0].name), "Анна");
  EXPECT_EQ(rows[0].grade, 5);
  EXPECT_EQ(rows[0].focus_lost, 2);
  EXPECT_EQ(rows[0].time, "2025-03-04T09:10:00");
  EXPECT_EQ(rows[1].rows[0], 1);
  EXPECT_EQ(rows[1].rows[15], 3);
  EXPECT_EQ(rows[1].trail, "-+++++++++++++++");
  EXPECT_EQ(rows[1].focus_lost, 0);
}

TEST(ClassTables, AJournalThatIsNotTheLogsOrALogCutShortIsRefused) {
  const std::string log = record("Анна", 5, "++++++++++++++++") + record("Борис", 5, "-+++++++++++++++");
  const std::string anna = journal_line(0, "Анна", all_right);
  struct Case {
    const char* what;
    std::string log, journal, message;
  };
  const Case cases[] = {
      {"a record without its line", log, anna, "kept.journal: record 2 of kept has no line in it"},
      {"the line of another student", log, anna + journal_line(1, "Вера", first_wrong),
       "kept.journal: line 2 does not match record 2 of kept"},
      {"a line out of order", log, anna + journal_line(2, "Борис", first_wrong), "kept.journal: строка 2 повреждена"},
      {"a row that is no option", log, anna + journal_line(1, "Борис", "5332423422132343"),
       "kept.journal: строка 2 повреждена"},
      {"too few rows", log, anna + journal_line(1, "Борис", "133242342213234"), "kept.journal: строка 2 повреждена"},
      {"a line without its name", log, anna + "1 x 2025-03-04T09:11:00 0 " + first_wrong + "\n",
       "kept.journal: строка 2 повреждена"},
      {"a log cut short", log + "\"Гена", "", "kept: the last record is cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      tables::rows_of(c.log, c.journal, "kept");
      ADD_FAILURE() << "accepted";
    } catch (const tables::TableFailure& failure) {
      EXPECT_EQ(std::string(failure.what()), c.message);
    }
  }
}

// A desktop run's zachet has no journal: the time, the focus count and the
// options chosen are unknown and stay empty, and the questions' table
// counts the right answers from the trails.
TEST(ClassTables, WithoutAJournalTheUnknownCellsStayEmptyAndTheTrailsCount) {
  const std::vector<tables::Row> rows =
      tables::rows_of(record("Анна", 5, "++++++++++++++++") + record("Борис", 3, "-+-+++++++++++--"), "", "zachet");
  ASSERT_EQ(rows.size(), 2u);
  const auto csv = parse_csv(tables::class_csv(rows).substr(3));
  ASSERT_EQ(csv.size(), 2u + 1 + 2 + 16);
  std::vector<std::string> boris = {"2", "Борис", "3", "\u2060-+-+++++++++++--", "", ""};
  boris.resize(22, "");
  EXPECT_EQ(csv[2], boris);
  // Question 1: right once (Анна); question 3 once; question 16 once. No
  // wrong option is known.
  EXPECT_EQ(csv[5], (std::vector<std::string>{"1", "1", "2", "", "0"}));
  EXPECT_EQ(csv[6], (std::vector<std::string>{"2", "2", "3", "", "0"}));
  EXPECT_EQ(csv[7], (std::vector<std::string>{"3", "1", "3", "", "0"}));
  EXPECT_EQ(csv[20], (std::vector<std::string>{"16", "1", "3", "", "0"}));

  auto files = unzip(tables::class_xlsx(rows));
  const auto students = cells_of(files["xl/worksheets/sheet1.xml"], files["xl/sharedStrings.xml"]);
  std::vector<std::string> boris_cells = {"2", "Борис", "3", "-+-+++++++++++--", "", ""};
  boris_cells.resize(22, "");
  EXPECT_EQ(sheet_row(students, 3, 22), boris_cells);
  EXPECT_EQ(students.count("F3"), 0u);
  EXPECT_EQ(students.count("G3"), 0u);
  const auto questions = cells_of(files["xl/worksheets/sheet2.xml"], files["xl/sharedStrings.xml"]);
  EXPECT_EQ(sheet_row(questions, 2, 5), (std::vector<std::string>{"1", "1", "2", "", ""}));
  EXPECT_EQ(sheet_row(questions, 3, 5), (std::vector<std::string>{"2", "2", "3", "", ""}));
}

// The workbook is dated by its latest result, not by the moment it is
// made: the same rows give the same bytes later, or on another server.
// A name a spreadsheet would take for a formula gets an apostrophe
// before it, also behind blanks; any other name is written as it is.
TEST(ClassTables, ANameThatLooksLikeAFormulaGetsAnApostropheEvenBehindBlanks) {
  const struct {
    std::string name;  // as typed, at most 12 characters
    bool guarded;
  } names[] = {
      {"=1+2", true},   {" =1+2", true},  {"   +7", true},  {"  -x", true},     {" @SUM(A1)", true},
      {"\t=1", true},   {"\r1", true},    {"\tAnna", true}, {"Anna", false},    {" Anna", false},
      {"A=1+2", false}, {"1-2", false},   {"'x", false},    {"Борис", false},   {"", false},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    std::string cp866;
    ASSERT_TRUE(cp866::to_cp866(c.name, cp866));
    cp866.resize(12, ' ');
    tables::Row row;
    row.name = cp866;
    row.grade = 5;
    row.trail = std::string(16, '+');
    const auto csv = parse_csv(tables::class_csv({row}).substr(3));
    ASSERT_GE(csv.size(), 2u);
    ASSERT_GE(csv[1].size(), 2u);
    const std::string shown = tables::shown_name(cp866);
    EXPECT_EQ(csv[1][1], (c.guarded ? "'" : "") + shown);
  }
}

// The CSV as Excel with Russian regional settings reads a double-clicked
// file: the byte order mark, then fields split at ";" (no "sep=" line,
// which would make Excel drop the mark), a field in quotes only where it
// needs them. No cell starts with what a spreadsheet takes for a formula,
// and a trail's cell is the trail behind nothing but the invisible word
// joiner.
TEST(ClassTables, TheCsvSplitsAtSemicolonsAndNoCellStartsAFormula) {
  const struct {
    std::string name, trail, shown;
  } students[] = {
      {"A;B", "++++++++++++++++", "A;B"},       {"Sid\"s", "-+++++++++++++++", "Sid\"s"},
      {" Anna", "+-+-+-+-+-+-+-+-", " Anna"},   {"=1+2", "----------------", "'=1+2"},
      {"@SUM(A1)", "+++-++++++++++++", "'@SUM(A1)"}, {"1,5", "--++++++++++++++", "1,5"},
  };
  std::vector<tables::Row> rows;
  for (const auto& s : students) {
    tables::Row row;
    row.name = cp(s.name);
    row.name.resize(12, ' ');
    row.grade = 4;
    row.trail = s.trail;
    row.focus_lost = 1;
    row.time = "2025-03-04T09:10:00";
    rows.push_back(row);
  }
  const std::string csv = tables::class_csv(rows);
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.substr(3, 4), "sep=");
  // Only the fields with the separator or a quote in them, or a blank at
  // an end, are quoted.
  EXPECT_NE(csv.find("\r\n1;\"A;B\";4;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n2;\"Sid\"\"s\";4;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n3;\" Anna\";4;"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\n6;1,5;4;"), std::string::npos) << csv;
  const auto table = parse_csv(csv.substr(3));
  ASSERT_EQ(table.size(), 1u + std::size(students) + 1 + 1 + 16);
  for (std::size_t i = 0; i < std::size(students); ++i) {
    SCOPED_TRACE(students[i].name);
    const auto& row = table[i + 1];
    ASSERT_EQ(row.size(), 22u);
    EXPECT_EQ(row[1], students[i].shown);
    EXPECT_EQ(row[3], "\u2060" + students[i].trail);
    EXPECT_EQ(row[4], "2025-03-04 09:10:00");
    for (const std::string& field : row)
      if (!field.empty()) EXPECT_EQ(std::string("=+-@\t\r\n").find(field.front()), std::string::npos) << field;
  }
  for (std::size_t r = std::size(students) + 3; r < table.size(); ++r) EXPECT_EQ(table[r].size(), 5u);
}

// Every column of both sheets has a width of its own.
TEST(ClassTables, EveryColumnOfTheWorkbookHasAWidth) {
  const std::vector<tables::Row> rows = tables::rows_of(record("Анна", 5, "++++++++++++++++"), "", "zachet");
  auto files = unzip(tables::class_xlsx(rows));
  for (const auto& [sheet, columns] : {std::pair{"xl/worksheets/sheet1.xml", 22}, std::pair{"xl/worksheets/sheet2.xml", 5}}) {
    SCOPED_TRACE(sheet);
    const std::string& xml = files[sheet];
    std::vector<bool> wide(columns + 1, false);
    for (std::size_t at = xml.find("<col "); at != std::string::npos; at = xml.find("<col ", at + 1)) {
      const std::string tag = xml.substr(at, xml.find('>', at) - at);
      const auto attribute = [&](const std::string& name) {
        const std::size_t from = tag.find(" " + name + "=\"");
        return from == std::string::npos ? std::string() : tag.substr(from + name.size() + 3,
                                                                      tag.find('"', from + name.size() + 3) - from - name.size() - 3);
      };
      if (attribute("customWidth") != "1" || attribute("width").empty()) continue;
      for (int c = std::stoi(attribute("min")); c <= std::stoi(attribute("max")) && c <= columns; ++c) wide[c] = true;
    }
    for (int c = 1; c <= columns; ++c) EXPECT_TRUE(wide[c]) << "column " << c << " has no width";
  }
}

TEST(ClassTables, TheSameRowsMakeTheSameWorkbookAtAnyMoment) {
  const std::string log = record("Анна", 5, "++++++++++++++++") + record("Борис", 5, "-+++++++++++++++");
  // The later result is the first row: the date is the latest, not the last.
  const std::string journal = journal_line(0, "Анна", all_right).replace(53, 2, "59") + journal_line(1, "Борис", first_wrong);
  const std::vector<tables::Row> rows = tables::rows_of(log, journal, "zachet");
  ASSERT_EQ(rows[0].time, "2025-03-04T09:59:00");
  const std::string first = tables::class_xlsx(rows);
  // Into the next second of the clock.
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::this_thread::sleep_until(second + std::chrono::milliseconds(1050));
  EXPECT_EQ(tables::class_xlsx(rows), first);
  auto files = unzip(first);
  EXPECT_NE(files["docProps/core.xml"].find("<dcterms:created xsi:type=\"dcterms:W3CDTF\">2025-03-04T09:59:00Z<"),
            std::string::npos)
      << files["docProps/core.xml"];
}

}  // namespace
