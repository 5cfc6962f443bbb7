// The class as a table a spreadsheet opens: one row a student, then the
// table of the 16 questions (how many answered each right, which wrong
// option was chosen most), as CSV and as an XLSX workbook of two sheets.
// The classroom server gives them as its downloads; the desktop program
// writes them beside a results file (modeltest --tables FILE).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "results/record.hpp"

namespace tables {

// One student's row. What a results file alone does not hold (a desktop
// run has no journal) is unknown and its cell stays empty: a row of 0, a
// focus count below 0, an empty time.
struct Row {
  std::string name;  // CP866, results::name_length bytes
  float grade = 0;
  std::string trail;
  results::Answers rows{};
  int focus_lost = -1;
  std::string time;  // local time, YYYY-MM-DDTHH:MM:SS
};

struct QuestionCount {
  int right = 0;                  // students who chose the right option
  std::array<int, 5> chosen{};    // students per option 1..4 (index 0 unused)
  int most_chosen_wrong = 0;      // the wrong option chosen most (the lowest on a tie), 0 when none
};

// A question whose chosen option is unknown counts as right when the
// student's trail has "+" for it.
std::array<QuestionCount, results::question_count> count_questions(const std::vector<Row>& rows);

// The name as a person reads it: UTF-8, without the blanks that pad it.
std::string shown_name(const std::string& cp866_name);
// The time as shown: the date and the time with a blank between them.
std::string shown_time(const std::string& iso);

// The CSV: UTF-8 with a byte order mark, so that spreadsheets (Excel on a
// Russian Windows too) read the Cyrillic right; fields separated by ";",
// the list separator of Russian regional settings, so that a double-click
// opens it in columns; CR LF line ends.
std::string class_csv(const std::vector<Row>& rows);

// A failure to make the workbook or to read or write a table's files.
struct TableFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The workbook; throws TableFailure when it cannot be made.
std::string class_xlsx(const std::vector<Row>& rows);

}  // namespace tables
