/*
 * Rebuilds a class's rows from the bytes of a results log and its optional journal, then writes
 * them out as two tables. The log alone decides how many rows there are and in what order; the
 * journal only fills in their missing fields, matched by position and checked by name. Problems
 * found on the way are thrown as TableFailure, which write_tables turns into a message and exit
 * status 1, while a caller of rows_of or read_rows has to catch it.
 */
#include "results/table_files.hpp"

#include <string_view>

#include "results/file_system.hpp"
#include "results/store.hpp"

namespace tables {

namespace {

[[noreturn]] void fail(const std::string& what) { throw TableFailure(what); }

// Messages count from 1 but the journal's sequence field from 0, so index 1 is reported as "2".
std::string number(std::size_t index) { return std::to_string(index + 1); }

// The fields of a journal line: time, focus count and rows; the name's
// CP866 bytes between the quotes. False when the line is not one.
bool journal_fields(std::string_view line, std::size_t index, Row& row, std::string& name) {
  std::string_view field[5];
  // Each of the five fields ends at a single blank, so two blanks in a row make an empty field and
  // refuse the line. What remains is the quoted name, which may hold blanks itself.
  for (std::string_view& f : field) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || blank == 0) return false;
    f = line.substr(0, blank);
    line.remove_prefix(blank + 1);
  }
  // Compared as text, so "01" does not pass for 1.
  if (field[0] != std::to_string(index)) return false;
  // Exactly 14 bytes: 12 of the name and two quotes. A CR before the line end would make 15 and be
  // refused.
  if (line.size() != static_cast<std::size_t>(results::name_length) + 2 || line.front() != '"' || line.back() != '"')
    return false;
  // Nine digits reach at most 999999999, which fits a 32-bit int, so the std::stoi below cannot
  // throw.
  if (field[3].size() > 9 || field[3].find_first_not_of("0123456789") != std::string_view::npos) return false;
  if (field[4].size() != static_cast<std::size_t>(results::question_count) ||
      field[4].find_first_not_of("1234") != std::string_view::npos)
    return false;
  row.time = std::string(field[2]);
  row.focus_lost = std::stoi(std::string(field[3]));
  for (std::size_t q = 0; q < field[4].size(); ++q) row.rows[q] = static_cast<std::uint8_t>(field[4][q] - '0');
  name = std::string(line.substr(1, results::name_length));
  return true;
}

}  // namespace

std::vector<Row> rows_of(const std::string& log, const std::string& journal, const std::string& log_file) {
  std::vector<results::LoggedRecord> records;
  try {
    records = results::decode_log(log);
  } catch (const results::StoreFailure& failure) {
    fail(log_file + ": " + (failure.error == results::log_cut_short ? "the last record is cut short"
                                                                    : std::string(failure.what())));
  }
  std::vector<Row> rows;
  rows.reserve(records.size());
  for (const results::LoggedRecord& r : records) {
    Row row;
    row.name = r.name;
    row.grade = r.grade;
    row.trail = r.trail;
    rows.push_back(std::move(row));
  }
  if (journal.empty()) return rows;

  // Each record has its line, in order; a line the log has no record for
  // (the server was stopped between the two) adds nothing.
  const std::string journal_file = log_file + journal_ending;
  std::size_t at = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A last line without its line end counts as absent, even if its text is complete.
    const std::size_t end = journal.find('\n', at);
    if (end == std::string::npos)
      fail(journal_file + ": record " + number(i) + " of " + log_file + " has no line in it");
    std::string name;
    if (!journal_fields(std::string_view(journal).substr(at, end - at), i, rows[i], name))
      fail(journal_file + ": строка " + number(i) + " повреждена");
    if (name != rows[i].name)
      fail(journal_file + ": line " + number(i) + " does not match record " + number(i) + " of " + log_file);
    at = end + 1;
  }
  return rows;
}

std::vector<Row> read_rows(const std::string& path) {
  std::string log, journal;
  int error = 0;
  if (!results::files::read_whole_file(path, log, error)) fail(path + ": " + results::files::reason(error));
  const std::string journal_path = path + journal_ending;
  if (results::files::exists(journal_path) && !results::files::read_whole_file(journal_path, journal, error))
    fail(journal_path + ": " + results::files::reason(error));
  return rows_of(log, journal, path);
}

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  int error = 0;
  const results::files::Handle file = results::files::create(path, error);
  if (file == results::files::no_file) fail(path + ": " + results::files::reason(error));
  // The reason is read from error after the handle is closed; close_quietly is not given error, so
  // the first failure is the one reported.
  if (!results::files::write_all(file, bytes, error) || !results::files::sync(file, error)) {
    results::files::close_quietly(file);
    fail(path + ": " + results::files::reason(error));
  }
  if (!results::files::close(file, error)) fail(path + ": " + results::files::reason(error));
}

}  // namespace

int write_tables(const std::string& path, std::ostream& out, std::ostream& err) {
  try {
    const std::vector<Row> rows = read_rows(path);
    // Both tables are built in memory before either file is created, so a failure to make the
    // workbook leaves no CSV behind. If writing the workbook fails, the new CSV stays.
    const std::string csv = class_csv(rows);
    const std::string xlsx = class_xlsx(rows);
    write_file(path + ".csv", csv);
    write_file(path + ".xlsx", xlsx);
  } catch (const TableFailure& failure) {
    err << "modeltest: " << failure.what() << "\n";
    return 1;
  }
  out << path << ".csv\n" << path << ".xlsx\n";
  return 0;
}

}  // namespace tables
