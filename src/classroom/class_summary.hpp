// What the teacher sees of a class: the roster as JSON for the teacher's
// page, the table of the 16 questions (how many answered each right, which
// wrong option was chosen most), and the class as CSV and XLSX.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "classroom/class_log.hpp"
#include "results/record.hpp"

namespace classroom {

struct QuestionCount {
  int right = 0;                  // students who chose the right option
  std::array<int, 5> chosen{};    // students per option 1..4 (index 0 unused)
  int most_chosen_wrong = 0;      // the wrong option chosen most (the lowest on a tie), 0 when none
};

std::array<QuestionCount, results::question_count> count_questions(const std::vector<Entry>& entries);

// The class for the teacher's page: {"finished", "started", "students":
// [newest first], "questions": [...]}; names in UTF-8.
std::string class_json(const std::vector<Entry>& entries, int started);
// One row a student in the order of the log, then the table of questions;
// UTF-8 with a byte order mark, so that spreadsheets read the Cyrillic right.
std::string class_csv(const std::vector<Entry>& entries);
// The same as an XLSX workbook of two sheets; throws LogFailure when it
// cannot be made.
std::string class_xlsx(const std::vector<Entry>& entries);

}  // namespace classroom
