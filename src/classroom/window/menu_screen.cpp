/*
 * Turns a Screen into CP866 rows and paints the whole picture anew on each call, keeping no state
 * between calls. Text is converted first and cut afterwards, so that a cut counts characters and
 * not UTF-8 bytes. draw takes its middle rows from text_rows_of, then works out again how many
 * came from lines to choose their colours.
 */
#include "classroom/window/menu_screen.hpp"

#include "console/cp866.hpp"
#include "console/screen.hpp"

namespace menu_window {

namespace {

constexpr int heading_color = 14;  // yellow
constexpr int text_color = 7;      // grey
constexpr int notice_color = 12;   // light red
constexpr int keys_color = 15;     // white

std::string in_cp866(const std::string& utf8) {
  std::string out;
  cp866::to_cp866(utf8, out);
  return out;
}

// A line cut into rows of row_width characters (CP866: one byte each).
std::vector<std::string> rows_of(const std::string& utf8) {
  const std::string text = in_cp866(utf8);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < text.size(); at += row_width) rows.push_back(text.substr(at, row_width));
  // An empty line still takes one row, which keeps blank lines and lets draw call front() on an
  // empty heading.
  if (rows.empty()) rows.emplace_back();
  return rows;
}

void put(int row, const std::string& cp866_text, int color) {
  console::set_colors(color);
  console::locate(row, 1);
  console::print_text(cp866_text, console::Ending::none);
}

}  // namespace

std::vector<std::string> text_rows_of(const Screen& screen) {
  std::vector<std::string> rows;
  for (const std::string& line : screen.lines)
    for (std::string& row : rows_of(line)) rows.push_back(std::move(row));
  std::vector<std::vector<std::string>> notices;
  std::size_t notice_rows = 0;
  for (const std::string& notice : screen.notices) {
    notices.push_back(rows_of(notice));
    notice_rows += notices.back().size();
  }
  // Whole notices are dropped, never part of one: with 17 line rows and notices of 1, 2 and 1
  // rows, 21 becomes 20, then 18, and only the last notice stays.
  std::size_t first = 0;
  while (first < notices.size() && rows.size() + notice_rows > static_cast<std::size_t>(text_rows))
    notice_rows -= notices[first++].size();
  for (std::size_t i = first; i < notices.size(); ++i)
    for (std::string& row : notices[i]) rows.push_back(std::move(row));
  // Still too long only when the lines alone overflow; their last rows are then lost.
  if (rows.size() > static_cast<std::size_t>(text_rows)) rows.resize(text_rows);
  return rows;
}

void draw(const Screen& screen) {
  if (console::screen_mode() != console::ScreenMode::ega_640x350)
    console::set_screen_mode(console::ScreenMode::ega_640x350);
  console::set_colors(text_color, 0);
  console::clear_screen();
  put(1, rows_of(screen.heading).front(), heading_color);
  const std::vector<std::string> rows = text_rows_of(screen);
  std::size_t line_rows = 0;
  for (const std::string& line : screen.lines) line_rows += rows_of(line).size();
  // At most 19 rows from row 3 end at row 21, clear of the keys on 23 and 24.
  for (std::size_t i = 0; i < rows.size(); ++i)
    put(3 + static_cast<int>(i), rows[i], i < line_rows ? text_color : notice_color);
  if (screen.asking) {
    put(23, in_cp866("Остановить сервер? Урок не будет закончен: следующий запуск его продолжит."), keys_color);
    put(24, in_cp866("Д - остановить, Н - нет (Д/Н)"), keys_color);
  } else {
    put(23, in_cp866("Enter - открыть страницу учителя в браузере"), keys_color);
    put(24, in_cp866(screen.server_running ? "Esc - остановить сервер" : "Esc - закрыть это окно"), keys_color);
  }
  console::set_colors(text_color);
  console::show_screen();
}

}  // namespace menu_window
