// What the teacher sees of a class: the roster as JSON for the teacher's
// page, the table of the 16 questions (how many answered each right, which
// wrong option was chosen most), and the class as CSV and XLSX (made by
// results/tables.hpp, which the desktop program writes as well).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "classroom/stores/class_log.hpp"
#include "results/record.hpp"
#include "results/tables.hpp"

namespace classroom {

using QuestionCount = tables::QuestionCount;

// The class's entries as the tables' rows.
std::vector<tables::Row> table_rows(const std::vector<Entry>& entries);

std::array<QuestionCount, results::question_count> count_questions(const std::vector<Entry>& entries);

// The class for the teacher's page: {"finished", "started", "students":
// [newest first], "questions": [...]}; names in UTF-8.
std::string class_json(const std::vector<Entry>& entries, int started);
// Its parts as JSON text: one student of "students", and "questions".
std::string student_json(const Entry& e);
std::string questions_json(const std::vector<Entry>& entries);
// One row a student in the order of the log, then the table of questions;
// UTF-8 with a byte order mark, so that spreadsheets read the Cyrillic right.
std::string class_csv(const std::vector<Entry>& entries);
// The same as an XLSX workbook of two sheets; throws LogFailure when it
// cannot be made.
std::string class_xlsx(const std::vector<Entry>& entries);

}  // namespace classroom
