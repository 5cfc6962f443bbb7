#include "run/failure_screen.hpp"

#include <algorithm>
#include <string_view>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "panels/bevel_panel.hpp"
#include "results/failure_reason.hpp"

using namespace console;
using namespace panels;

namespace run {

namespace {

// The panel of the message, inside the screen frame.
constexpr BevelPanel FailurePanel{
    {40, 45}, {600, 320}, {45, 50}, {595, 315},
    {{{{45, 50}, {40, 45}}, {{595, 315}, {600, 320}}, {{40, 320}, {45, 315}}, {{595, 50}, {600, 45}}}},
    {300, 47}, {42, 100}, {597, 100}, {300, 317}};

std::string_view what_failed(const results::StoreFailure& failure) {
  // The file is there and sound: the teacher only has to close the other
  // window.
  if (failure.error == results::another_copy_running)
    return "Тест уже запущен в этой папке: закройте другое окно теста."_cp;
  switch (failure.step) {
    case results::StoreStep::start:
      return failure.log_existed ? "Не удалось записать файл результатов."_cp
                                 : "Не удалось создать файл результатов."_cp;
    case results::StoreStep::keep:
      return "Не удалось сохранить результаты прошлого запуска; файл результатов не тронут."_cp;
    case results::StoreStep::write:
      return "Не удалось записать результат. Результат последнего ученика не сохранён."_cp;
    case results::StoreStep::read:
      return "Не удалось прочитать файл результатов."_cp;
  }
  return {};
}

// Splits `text` at blanks into lines of at most `width` characters.
std::vector<std::string> wrapped(std::string_view text, int width) {
  std::vector<std::string> lines(1);
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    std::string& line = lines.back();
    if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(width)) {
      lines.emplace_back(word);
    } else {
      if (!line.empty()) line += ' ';
      line += word;
    }
    at = end + 1;
  }
  // A word longer than a line is cut.
  for (std::string& line : lines)
    if (line.size() > static_cast<std::size_t>(width)) line.resize(width);
  return lines;
}

std::string in_cp866(const std::string& utf8) {
  std::string out;
  cp866::to_cp866(utf8, out);
  return out;
}

// `text` fitted into `width` characters, its start cut off when too long.
std::string last_chars(std::string text, int width) {
  if (text.size() <= static_cast<std::size_t>(width)) return text;
  return "..." + text.substr(text.size() - static_cast<std::size_t>(width - 3));
}

// A folder's line (its label and path) over lines of at most `width`
// characters. A line is broken after a separator when that keeps at least
// half of it, else at its last character.
std::vector<std::string> path_lines(std::string_view text, int width) {
  const std::size_t most = static_cast<std::size_t>(width);
  std::vector<std::string> lines;
  while (text.size() > most) {
    std::size_t cut = most;
    const std::size_t separator = text.substr(0, most).find_last_of("/\\");
    if (separator != std::string_view::npos && separator + 1 >= most / 2) cut = separator + 1;
    lines.emplace_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  lines.emplace_back(text);
  return lines;
}

// The folder's line in at most `most` lines: when it needs more, the lines
// of its start are kept up to the last one, which holds its end after
// "...". In one line, its start and end are both kept.
std::vector<std::string> folder_lines(const std::string& text, int width, int most) {
  std::vector<std::string> lines = path_lines(text, width);
  if (lines.size() <= static_cast<std::size_t>(most)) return lines;
  const std::size_t room = static_cast<std::size_t>(width) - 3;
  if (most <= 1) {
    const std::size_t head = room / 2;
    return {text.substr(0, head) + "..." + text.substr(text.size() - (room - head))};
  }
  lines.resize(static_cast<std::size_t>(most) - 1);
  // What those lines leave did not fit in one line, so its last `room`
  // characters are none of theirs.
  lines.push_back("..." + text.substr(text.size() - room));
  return lines;
}

void print_lines(int& row, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    locate(row++, FailureFirstColumn);
    print_text(line, Ending::none);
  }
}

}  // namespace

FailureMessage failure_message(const results::StoreFailure& failure, const std::string& folder, int width,
                               int rows) {
  FailureMessage m;
  m.file = last_chars(std::string("Файл результатов: "_cp) + in_cp866(failure.file), width);
  m.what = wrapped(what_failed(failure), width);
  if (const auto reason = results::failure_reason(failure.error)) {
    m.reason = wrapped(std::string("Причина: "_cp) + std::string(reason->words), width);
    m.advice = wrapped(std::string("Что делать: "_cp) + std::string(reason->advice), width);
  } else {
    // The system's own words, after the file's name in the message.
    const std::string message = failure.what();
    const std::size_t colon = message.rfind(": ");
    const std::string words = colon == std::string::npos ? message : message.substr(colon + 2);
    m.reason = wrapped(std::string("Причина: "_cp) + in_cp866(words) + ".", width);
    m.advice = wrapped("Что делать: сообщите об этой ошибке администратору компьютера."_cp, width);
  }
  // The file, a blank line, what failed, the reason, a blank line and the
  // advice: the folder has the rows left.
  const int others = 3 + static_cast<int>(m.what.size() + m.reason.size() + m.advice.size());
  m.folder = folder_lines(std::string("Папка: "_cp) + in_cp866(folder), width, std::max(1, rows - others));
  return m;
}

void show_failure_screen(const results::StoreFailure& failure, const std::string& place) {
  const FailureMessage m = failure_message(failure, place, FailureWidth);
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(4, 7);
  clear_screen();
  draw_bevel_panel(ScreenFrame);
  draw_bevel_panel(FailurePanel);
  int row = FailureFirstRow;
  set_colors(4);
  locate(row, FailureFirstColumn + (FailureWidth - 15) / 2);
  print_text("ТЕСТ ОСТАНОВЛЕН"_cp, Ending::none);
  row += 2;
  set_colors(1);
  print_lines(row, {m.file});
  print_lines(row, m.folder);
  ++row;
  set_colors(4);
  print_lines(row, m.what);
  print_lines(row, m.reason);
  ++row;
  set_colors(1);
  print_lines(row, m.advice);
  set_colors(5);
  locate(21, FailureFirstColumn + (FailureWidth - 42) / 2);
  print_text("Нажмите любую клавишу, программа закроется."_cp, Ending::none);
  // Keys pressed before the failure are not the teacher's answer to it.
  while (keys_waiting() > 0) poll_key();
  platform::awaiting(platform::Awaiting::space);
  wait_until_key_waiting();
  poll_key();
}

}  // namespace run
