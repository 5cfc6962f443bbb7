/*
 * Turns a class's entries into what the teacher is shown. Counting, CSV and XLSX are left to the
 * tables code, which gets the entries as rows from table_rows(); the JSON is built here. The
 * single student and the question list go through the same helpers as the whole class, so their
 * JSON has the same shape either way.
 */
#include "classroom/classes/class_summary.hpp"

#include <nlohmann/json.hpp>

#include "classroom/classes/program_link.hpp"

namespace classroom {

std::vector<tables::Row> table_rows(const std::vector<Entry>& entries) {
  std::vector<tables::Row> rows;
  rows.reserve(entries.size());
  // The values are matched to the row's fields by position, so their order here must follow
  // tables::Row.
  for (const Entry& e : entries) rows.push_back({e.name, e.grade, e.trail, e.rows, e.focus_lost, e.time});
  return rows;
}

std::array<QuestionCount, results::question_count> count_questions(const std::vector<Entry>& entries) {
  return tables::count_questions(table_rows(entries));
}

namespace {

nlohmann::json student_of(const Entry& e) {
  return {{"name", tables::shown_name(e.name)},
          {"grade", static_cast<int>(e.grade)},
          {"trail", e.trail},
          {"time", tables::shown_time(e.time)},
          {"focusLost", e.focus_lost}};
}

// When nobody chose a wrong option, most_chosen_wrong is 0 and the count is read from the unused
// slot chosen[0].
nlohmann::json questions_of(const std::vector<Entry>& entries) {
  nlohmann::json question_list = nlohmann::json::array();
  const auto table = count_questions(entries);
  for (std::size_t q = 0; q < results::question_count; ++q)
    question_list.push_back({{"right", table[q].right},
                             {"rightOption", right_options()[q]},
                             {"wrongOption", table[q].most_chosen_wrong},
                             {"wrongCount", table[q].chosen[table[q].most_chosen_wrong]}});
  return question_list;
}

// Compact, with UTF-8 left unescaped. Invalid bytes become U+FFFD; the default handler would throw
// and lose the whole answer.
std::string text_of(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

std::string student_json(const Entry& e) { return text_of(student_of(e)); }

std::string questions_json(const std::vector<Entry>& entries) { return text_of(questions_of(entries)); }

std::string class_json(const std::vector<Entry>& entries, int started) {
  nlohmann::json students = nlohmann::json::array();
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) students.push_back(student_of(*e));
  const int finished = static_cast<int>(entries.size());
  // `started` is never below `finished`: 0 pages reported and 1 result give 1.
  return text_of(nlohmann::json{{"finished", finished},
                                {"started", std::max(started, finished)},
                                {"students", students},
                                {"questions", questions_of(entries)}});
}

std::string class_csv(const std::vector<Entry>& entries) { return tables::class_csv(table_rows(entries)); }

// Callers handle only LogFailure, so the tables' own exception is passed on as one with its text.
std::string class_xlsx(const std::vector<Entry>& entries) {
  try {
    return tables::class_xlsx(table_rows(entries));
  } catch (const tables::TableFailure& failure) {
    throw LogFailure(failure.what());
  }
}

}  // namespace classroom
