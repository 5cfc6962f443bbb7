#include "results/tables.hpp"

#ifdef _WIN32
#include <windows.h>

#include "console/utf8_wide.hpp"
#else
#include <unistd.h>
#endif
#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "console/cp866.hpp"
#include "quiz/questions.hpp"

namespace tables {

namespace {

std::string grade_text(float grade) { return std::to_string(static_cast<int>(grade)); }

// Whether a spreadsheet may take the text for a formula: its first
// character after any blanks is = + - or @, or it starts with a tab or a
// line end (which a spreadsheet drops before looking).
bool looks_like_formula(const std::string& text) {
  if (!text.empty() && (text[0] == '\t' || text[0] == '\r' || text[0] == '\n')) return true;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const char c = text[first];
  return c == '=' || c == '+' || c == '-' || c == '@';
}

// The CSV's separator: Excel splits a double-clicked .csv at the list
// separator of the regional settings, which is ";" wherever the decimal
// mark is a comma (Russian among them). A "sep=" line would name it, but
// Excel then reads the file without its byte order mark (the Cyrillic
// garbled), so there is none.
constexpr char separator = ';';

// A CSV field as RFC 4180 has it: in quotes only when it holds the
// separator, a quote or a line end, or has blanks at an end (which a
// spreadsheet could trim); quotes inside doubled.
std::string csv_field(const std::string& text) {
  const bool quoted = text.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos ||
                      (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t'));
  if (!quoted) return text;
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A name a spreadsheet would take for a formula gets an apostrophe before
// it (the guard spreadsheet users know): no name begins so.
std::string csv_name(const std::string& name) { return csv_field(looks_like_formula(name) ? "'" + name : name); }

// A trail always begins with "+" or "-", which a spreadsheet takes for a
// formula. A WORD JOINER (U+2060) goes before it: a character of no width
// that every renderer leaves unseen (it is default-ignorable), so the cell
// shows the trail alone, as text, and never starts with a formula
// character whatever the trail holds.
std::string csv_trail(const std::string& trail) { return csv_field("\xE2\x81\xA0" + trail); }

// The headings of the two tables, the same in the CSV and the workbook:
// the class (then a column per question, "В1".."В16") and the questions.
const char* const class_heading[] = {"№", "Имя", "Оценка", "Ответы", "Время", "Уходы со страницы"};
constexpr std::size_t class_columns = std::size(class_heading);
const char* const question_heading[] = {"Вопрос", "Ответили верно", "Верный вариант", "Чаще всего выбран неверный",
                                        "Сколько раз"};
constexpr std::size_t question_columns = std::size(question_heading);

std::string question_column(std::size_t q) { return "В" + std::to_string(q + 1); }

constexpr std::size_t questions = results::question_count;

bool known(std::uint8_t option) { return option >= 1 && option <= 4; }

// The workbook's date of creation: the latest result's time (taken as the
// clock reads it, without a zone), so that the same rows make the same
// bytes whenever and wherever they are written; 0 (the moment it is made)
// when no row has a time.
std::time_t created_of(const std::vector<Row>& rows) {
  std::string latest;
  for (const Row& e : rows)
    if (e.time > latest) latest = e.time;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (std::sscanf(latest.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6 || y < 1970 ||
      mo < 1 || mo > 12 || d < 1 || d > 31)
    return 0;
  // Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
  const int years = y - (mo <= 2);
  const int era = years / 400;
  const int of_era = years - era * 400;
  const int of_year = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  const long long days = static_cast<long long>(era) * 146097 + of_cycle - 719468;
  return static_cast<std::time_t>(days * 86400 + h * 3600 + mi * 60 + sec);
}

// A new empty file of the workbook's own in the temporary folder, by its
// UTF-8 path.
#ifdef _WIN32
std::string temporary_file() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"mtc", 0, name))
    throw TableFailure("class.xlsx: cannot make a temporary file");
  return utf8_from_wide(name);
}

// `wide` in the ANSI code page, when every character of it has a place there.
std::optional<std::string> in_ansi_code_page(const std::wstring& wide) {
  BOOL lost = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, &lost);
  if (n <= 0 || lost) return std::nullopt;
  std::string text(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), -1, text.data(), n, nullptr, &lost);
  if (lost) return std::nullopt;
  text.pop_back();  // the terminating zero
  return text;
}

// The name of an existing file as libxlsxwriter's Windows build opens it:
// with the C runtime's fopen, which reads a name in the ANSI code page
// (CP1251 on a Russian Windows), not in UTF-8. The temporary folder is in
// the user's profile, named as the user is, often in Cyrillic. A name the
// code page cannot spell is given in its short (8.3) form.
std::string name_for_the_library(const std::string& utf8) {
  const std::wstring wide = std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
  if (auto ansi = in_ansi_code_page(wide)) return *ansi;
  std::wstring shortened(MAX_PATH + 1, L'\0');
  const DWORD n = GetShortPathNameW(wide.c_str(), shortened.data(), MAX_PATH + 1);
  if (n > 0 && n <= MAX_PATH) {
    shortened.resize(n);
    if (auto ansi = in_ansi_code_page(shortened)) return *ansi;
  }
  return utf8;  // left to fail with the library's own reason
}

void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
}
#else
std::string temporary_file() {
  const char* tmp_root = std::getenv("TMPDIR");
  std::string path = std::string(tmp_root && *tmp_root ? tmp_root : "/tmp") + "/modeltest-class-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) throw TableFailure("class.xlsx: cannot make a temporary file");
  ::close(fd);
  return path;
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

// libxlsxwriter takes the file's name as the system's calls do.
std::string name_for_the_library(const std::string& path) { return path; }
#endif

}  // namespace

std::string shown_name(const std::string& cp866_name) {
  std::string name = cp866::to_utf8(cp866_name);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string shown_time(const std::string& iso) {
  std::string t = iso;
  for (char& c : t)
    if (c == 'T') c = ' ';
  return t;
}

std::array<QuestionCount, results::question_count> count_questions(const std::vector<Row>& rows) {
  std::array<QuestionCount, questions> table{};
  const auto& right = quiz::right_options();
  for (const Row& e : rows)
    for (std::size_t q = 0; q < questions; ++q) {
      const int option = e.rows[q];
      if (!known(e.rows[q])) {
        if (q < e.trail.size() && e.trail[q] == '+') ++table[q].right;
        continue;
      }
      ++table[q].chosen[option];
      if (option == right[q]) ++table[q].right;
    }
  for (std::size_t q = 0; q < questions; ++q) {
    int best = 0;
    for (int option = 1; option <= 4; ++option) {
      if (option == right[q] || table[q].chosen[option] == 0) continue;
      if (best == 0 || table[q].chosen[option] > table[q].chosen[best]) best = option;
    }
    table[q].most_chosen_wrong = best;
  }
  return table;
}

std::string class_csv(const std::vector<Row>& rows) {
  std::ostringstream out;
  out << "\xEF\xBB\xBF";
  const char sep = separator;
  for (std::size_t c = 0; c < class_columns; ++c) {
    if (c) out << sep;
    out << csv_field(class_heading[c]);
  }
  for (std::size_t q = 0; q < questions; ++q) out << sep << csv_field(question_column(q));
  out << "\r\n";
  std::size_t n = 0;
  for (const Row& e : rows) {
    out << ++n << sep << csv_name(shown_name(e.name)) << sep << grade_text(e.grade) << sep << csv_trail(e.trail)
        << sep << csv_field(shown_time(e.time)) << sep;
    if (e.focus_lost >= 0) out << e.focus_lost;
    for (const std::uint8_t r : e.rows) {
      out << sep;
      if (known(r)) out << static_cast<int>(r);
    }
    out << "\r\n";
  }
  out << "\r\n";
  for (std::size_t c = 0; c < question_columns; ++c) {
    if (c) out << sep;
    out << csv_field(question_heading[c]);
  }
  out << "\r\n";
  const auto table = count_questions(rows);
  for (std::size_t q = 0; q < questions; ++q) {
    const int wrong = table[q].most_chosen_wrong;
    out << q + 1 << sep << table[q].right << sep << static_cast<int>(quiz::right_options()[q]) << sep
        << (wrong ? std::to_string(wrong) : "") << sep << (wrong ? table[q].chosen[wrong] : 0) << "\r\n";
  }
  return out.str();
}

std::string class_xlsx(const std::vector<Row>& rows) {
  // libxlsxwriter writes a file: one of its own in the temporary folder,
  // read back and removed.
  const std::string path = temporary_file();
  lxw_workbook* book = workbook_new(name_for_the_library(path).c_str());
  if (!book) {
    remove_file(path);
    throw TableFailure("class.xlsx: cannot start the workbook");
  }
  lxw_doc_properties properties{};
  properties.created = created_of(rows);
  workbook_set_properties(book, &properties);
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);

  lxw_worksheet* sheet = workbook_add_worksheet(book, "Класс");
  for (lxw_col_t c = 0; c < class_columns; ++c) worksheet_write_string(sheet, 0, c, class_heading[c], bold);
  for (lxw_col_t q = 0; q < questions; ++q)
    worksheet_write_string(sheet, 0, class_columns + q, question_column(q).c_str(), bold);
  lxw_row_t row = 1;
  for (const Row& e : rows) {
    worksheet_write_number(sheet, row, 0, row, nullptr);
    worksheet_write_string(sheet, row, 1, shown_name(e.name).c_str(), nullptr);
    worksheet_write_number(sheet, row, 2, e.grade, nullptr);
    worksheet_write_string(sheet, row, 3, e.trail.c_str(), nullptr);
    worksheet_write_string(sheet, row, 4, shown_time(e.time).c_str(), nullptr);
    if (e.focus_lost >= 0) worksheet_write_number(sheet, row, 5, e.focus_lost, nullptr);
    for (lxw_col_t q = 0; q < questions; ++q)
      if (known(e.rows[q])) worksheet_write_number(sheet, row, class_columns + q, e.rows[q], nullptr);
    ++row;
  }
  // Every column as wide as its heading or its widest cell: the number,
  // the name (12 letters), the mark, the trail (16), the time, the focus
  // count's heading, and a question's option.
  worksheet_set_column(sheet, 0, 0, 5, nullptr);
  worksheet_set_column(sheet, 1, 1, 16, nullptr);
  worksheet_set_column(sheet, 2, 2, 8, nullptr);
  worksheet_set_column(sheet, 3, 4, 20, nullptr);
  worksheet_set_column(sheet, 5, 5, 19, nullptr);
  worksheet_set_column(sheet, class_columns, class_columns + questions - 1, 5, nullptr);

  lxw_worksheet* question_sheet = workbook_add_worksheet(book, "Вопросы");
  for (lxw_col_t c = 0; c < question_columns; ++c)
    worksheet_write_string(question_sheet, 0, c, question_heading[c], bold);
  const auto table = count_questions(rows);
  for (lxw_row_t q = 0; q < questions; ++q) {
    worksheet_write_number(question_sheet, q + 1, 0, q + 1, nullptr);
    worksheet_write_number(question_sheet, q + 1, 1, table[q].right, nullptr);
    worksheet_write_number(question_sheet, q + 1, 2, quiz::right_options()[q], nullptr);
    const int wrong = table[q].most_chosen_wrong;
    if (wrong) {
      worksheet_write_number(question_sheet, q + 1, 3, wrong, nullptr);
      worksheet_write_number(question_sheet, q + 1, 4, table[q].chosen[wrong], nullptr);
    }
  }
  worksheet_set_column(question_sheet, 0, 4, 22, nullptr);

  const lxw_error error = workbook_close(book);
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  in.close();
  remove_file(path);
  if (error != LXW_NO_ERROR) throw TableFailure(std::string("class.xlsx: ") + lxw_strerror(error));
  return bytes.str();
}

}  // namespace tables
