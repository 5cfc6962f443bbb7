#include "console/keyboard.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "console/errors.hpp"
#include "console/screen.hpp"

namespace console {
namespace {

std::deque<platform::KeyPress> buffer;
std::optional<char> pending;  // second half of an extended key, for wait_keys
std::uint64_t waits_begun = 0;

constexpr std::size_t longest_entry = 255;

void take_event(const platform::Event& ev) {
  if (ev.kind == platform::EventKind::key) {
    buffer.push_back(ev.key);
  } else if (ev.kind == platform::EventKind::quit) {
    // The platform says the run is over (a closed window, a signal, the
    // end of a script): status 1 is a failure with its reason.
    if (ev.status == 1) fail(ev.message);
    throw ProgramExit{ev.status, ev.message};
  }
}

// Collects key presses until one is waiting (or, with a deadline, until the
// deadline passes). Shows the screen first: a wait is when the user looks.
void wait_for_keys_until(platform::Micros deadline) {
  ++waits_begun;
  show_screen();
  while (buffer.empty()) {
    const platform::Event ev = platform::wait_event(deadline, true);
    take_event(ev);
    if (ev.kind == platform::EventKind::timeout && platform::now() >= deadline) return;
  }
}

platform::KeyPress next_key_press() {
  wait_until_key_waiting();
  const platform::KeyPress k = buffer.front();
  buffer.pop_front();
  return k;
}

KeyString key_string(platform::KeyPress k) {
  if (k.ch != 0) return KeyString(1, static_cast<char>(k.ch));
  return KeyString{'\0', static_cast<char>(k.scan)};
}

// --- input_line's editing -----------------------------------------------------

// Where the entry stands on the screen: the cell of its first character, and
// the line being edited.
struct Entry {
  int row = 1;
  int column = 1;
  std::string text;
  std::size_t pos = 0;  // insertion point
  bool insert = false;
};

// The row and column of character i of the entry; scrolls the text window
// when the entry runs past row 24.
void cell_of(Entry& e, std::size_t i, int& row, int& column) {
  const int w = screen_columns();
  const long linear = static_cast<long>(e.column - 1) + static_cast<long>(i);
  row = e.row + static_cast<int>(linear / w);
  column = static_cast<int>(linear % w) + 1;
  while (row > 24 && e.row > 1) {
    // The entry grows past the text window: scroll, as a new line would.
    locate(24, 1);
    new_line();
    --e.row;
    --row;
  }
  if (row > 25) row = 25;
}

void draw_entry_from(Entry& e, std::size_t from, std::size_t old_length) {
  const std::size_t end = std::max(e.text.size(), old_length);
  for (std::size_t i = from; i < end; ++i) {
    int row, column;
    cell_of(e, i, row, column);
    const char ch = i < e.text.size() ? e.text[i] : ' ';
    paint_cell(row, column, static_cast<std::uint8_t>(ch), text_color());
  }
}

void toggle_cursor(Entry& e) {
  int row, column;
  cell_of(e, e.pos, row, column);
  xor_cell_block(row, column, text_color(), e.insert);
}

bool is_blank(char c) { return c == ' '; }

// Applies one key to the entry; true when Enter ends the editing.
bool edit(Entry& e, platform::KeyPress k) {
  const std::size_t old_length = e.text.size();
  std::size_t redraw_from = e.text.size();
  const auto insert_at = [&](std::size_t at, std::string_view s) {
    const std::size_t room = longest_entry - e.text.size();
    s = s.substr(0, std::min(room, s.size()));
    e.text.insert(at, s);
    redraw_from = std::min(redraw_from, at);
    return s.size();
  };
  if (k.ch == keys::enter) return true;
  if (k.ch == 0) {
    switch (k.scan) {
      case keys::scan::left:
        if (e.pos > 0) --e.pos;
        break;
      case keys::scan::right:
        if (e.pos == e.text.size()) insert_at(e.pos, " ");
        if (e.pos < e.text.size()) ++e.pos;
        break;
      case keys::scan::home:
        e.pos = 0;
        break;
      case keys::scan::end:
        e.pos = e.text.size();
        break;
      case keys::scan::ctrl_left:
        while (e.pos > 0 && is_blank(e.text[e.pos - 1])) --e.pos;
        while (e.pos > 0 && !is_blank(e.text[e.pos - 1])) --e.pos;
        break;
      case keys::scan::ctrl_right:
        while (e.pos < e.text.size() && !is_blank(e.text[e.pos])) ++e.pos;
        while (e.pos < e.text.size() && is_blank(e.text[e.pos])) ++e.pos;
        break;
      case keys::scan::ctrl_end:
        e.text.resize(e.pos);
        redraw_from = e.pos;
        break;
      case keys::scan::insert:
        e.insert = !e.insert;
        break;
      case keys::scan::del:
        if (e.pos < e.text.size()) {
          e.text.erase(e.pos, 1);
          redraw_from = e.pos;
        }
        break;
      default:
        break;
    }
  } else if (k.ch == keys::ctrl_c) {
    // Ctrl+C: the break ends the program.
    show_screen();
    new_line();
    print_text("*Break*");
    show_screen();
    fail("*Break*");
  } else if (k.ch == keys::backspace) {
    if (e.pos > 0) {
      --e.pos;
      e.text.erase(e.pos, 1);
      redraw_from = e.pos;
    }
  } else if (k.ch == keys::escape) {
    e.text.clear();
    e.pos = 0;
    redraw_from = 0;
  } else if (k.ch == keys::tab) {
    const std::size_t n = 8 - e.pos % 8;
    e.pos += insert_at(e.pos, std::string(n, ' '));
  } else if (k.ch >= 32) {
    const char ch = static_cast<char>(k.ch);
    if (e.insert || e.pos == e.text.size()) {
      e.pos += insert_at(e.pos, std::string_view(&ch, 1));
    } else {
      e.text[e.pos] = ch;
      redraw_from = e.pos;
      ++e.pos;
    }
  }
  if (redraw_from < std::max(e.text.size(), old_length)) draw_entry_from(e, redraw_from, old_length);
  return false;
}

// Parses the entered line as one item; false when more than one item follows.
bool parse_item(const std::string& line, std::string& item) {
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  if (i < line.size() && line[i] == '"') {
    const std::size_t close = line.find('"', i + 1);
    if (close == std::string::npos) {
      item = line.substr(i + 1);
      return true;
    }
    item = line.substr(i + 1, close - i - 1);
    i = close + 1;
  } else {
    std::size_t end = line.find(',', i);
    if (end == std::string::npos) end = line.size();
    std::size_t last = end;
    while (last > i && line[last - 1] == ' ') --last;
    item = line.substr(i, last - i);
    i = end;
  }
  while (i < line.size() && line[i] == ' ') ++i;
  return i == line.size();
}

}  // namespace

void wait_until_key_waiting() { wait_for_keys_until(platform::forever); }

void pump_keyboard_until(platform::Micros deadline) {
  ++waits_begun;
  for (;;) {
    const platform::Event ev = platform::wait_event(deadline, false);
    take_event(ev);
    if (ev.kind == platform::EventKind::timeout && platform::now() >= deadline) return;
  }
}

std::uint64_t keyboard_waits() { return waits_begun; }

int keys_waiting() { return static_cast<int>(buffer.size()); }

KeyString poll_key() {
  if (buffer.empty()) {
    show_screen();
    take_event(platform::wait_event(platform::now(), true));
  }
  if (buffer.empty()) return {};
  const platform::KeyPress k = buffer.front();
  buffer.pop_front();
  return key_string(k);
}

std::string wait_keys(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (pending) {
      out.push_back(*pending);
      pending.reset();
      continue;
    }
    const platform::KeyPress k = next_key_press();
    if (k.ch != 0) {
      out.push_back(static_cast<char>(k.ch));
    } else {
      out.push_back('\0');
      pending = static_cast<char>(k.scan);
    }
  }
  return out;
}

int timer_ticks_for(int seconds) {
  // 18.2 ticks a second: 18n plus n/5 rounded to the nearest whole number.
  return 18 * seconds + (seconds * 2 + 5) / 10;
}

void pause_seconds(int n) {
  if (n < 0) illegal_function_call();
  if (n == 0) {
    wait_until_key_waiting();
    return;
  }
  // One tick of the system timer is 65536 periods of the 1193180 Hz clock.
  const std::int64_t ticks = timer_ticks_for(n);
  const platform::Micros deadline = platform::now() + ticks * 65536 * 1'000'000 / 1193180;
  wait_for_keys_until(deadline);
}

std::string input_line(std::string_view prompt, std::optional<int> fixed_length) {
  for (;;) {
    // The prompt, with the wrap rule of print_text but without its fit check.
    for (const char ch : prompt) {
      if (cursor_column() == screen_columns() + 1) new_line();
      draw_char_at_cursor(static_cast<std::uint8_t>(ch));
    }
    for (const char ch : std::string_view("? ")) {
      if (cursor_column() == screen_columns() + 1) new_line();
      draw_char_at_cursor(static_cast<std::uint8_t>(ch));
    }
    if (cursor_column() == screen_columns() + 1) new_line();
    Entry e;
    e.row = cursor_row();
    e.column = cursor_column();
    for (;;) {
      toggle_cursor(e);
      const platform::KeyPress k = next_key_press();
      toggle_cursor(e);
      if (edit(e, k)) break;
    }
    // The cursor goes after the entry, then to a new line.
    int row = e.row, column = e.column;
    if (!e.text.empty()) {
      cell_of(e, e.text.size() - 1, row, column);
      ++column;
    }
    set_cursor(row, column);
    new_line();
    std::string item;
    if (parse_item(e.text, item)) {
      if (fixed_length) item.resize(static_cast<std::size_t>(*fixed_length), ' ');
      return item;
    }
    new_line();
    print_text("Redo from start");
  }
}

void wait_for_key(std::string_view key) {
  for (;;) {
    wait_until_key_waiting();
    if (poll_key() == key) return;
  }
}

void set_caps_lock() { platform::set_caps_lock(); }

void reset_keyboard() {
  buffer.clear();
  pending.reset();
}

}  // namespace console
