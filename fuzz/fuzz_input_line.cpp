// input_line fed with any sequence of keys. The first bytes choose the
// screen mode, where the prompt stands, which prompt, and a fixed or free
// target; every further byte is a key press, through a generated script of
// the headless platform:
//   0..30     a named key (Enter, Esc, Backspace, Tab, the arrows, Home, End,
//             the page keys, Ins, Del, Ctrl+Left/Right/End, Ctrl+C, F1..F12)
//   31 c      c < 0x80: the control character c (1..31, but for line feed
//             and carriage return); c >= 0x80: a run of 4 * (c - 0x80) + 1
//             copies of the character of the byte after it, for long lines
//   32..255   that character (127 becomes 128)
// Entries are taken one after another until the keys run out.
//
// Besides crashes and sanitizer reports it stops on: a failure other than
// Ctrl+C's "*Break*"; an item of the wrong length for a fixed target or
// longer than the longest entry; an item holding a control character; a
// text cursor off the screen after an entry; and, for a free target whose
// entry did not scroll or get refused, a screen that does not show the line
// the item came from (blanks, the item, with or without its quotes, then
// blanks only).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/font.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "input_line fuzz: %s\n", what);
  std::abort();
}

const char* const key_names[31] = {
    "Enter", "Space", "Esc",      "Backspace", "Tab",     "Up",       "Down",    "Left",  "Right", "Home", "End",
    "PgUp",  "PgDn",  "Ins",      "Del",       "CtrlLeft", "CtrlRight", "CtrlEnd", "CtrlC", "F1",    "F2",   "F3",
    "F4",    "F5",    "F6",       "F7",        "F8",      "F9",       "F10",     "F11",   "F12"};

std::string character(std::uint8_t code) {
  if (code == 127) code = 128;
  return cp866::to_utf8(std::string(1, static_cast<char>(code)));
}

// The script of the keys, and for each of its steps (one a key) whether it
// is Enter.
std::string script_of(const std::uint8_t* data, std::size_t size, std::vector<bool>& enters) {
  std::string script;
  std::string typed;  // printable characters not yet written out
  const auto flush = [&] {
    if (!typed.empty()) script += "type " + typed + "\n";
    typed.clear();
  };
  const auto type = [&](std::uint8_t code, int times) {
    const std::string one = character(code);
    for (int n = 0; n < times; ++n) {
      typed += one;
      enters.push_back(false);
    }
  };
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t b = data[i];
    if (b >= 32) {
      type(b, 1);
      continue;
    }
    flush();
    if (b < 31) {
      script += std::string("key ") + key_names[b] + "\n";
      enters.push_back(b == 0);
    } else if (i + 1 < size) {
      const std::uint8_t c = data[++i];
      if (c < 0x80) {
        const int control = c & 31;
        if (control != 0 && control != '\n' && control != '\r') {
          script += "type " + std::string(1, static_cast<char>(control)) + "\n";
          enters.push_back(false);
        }
      } else if (i + 1 < size) {
        const std::uint8_t ch = data[++i];
        type(ch < 32 ? static_cast<std::uint8_t>(ch + 32) : ch, 4 * (c - 0x80) + 1);
      }
    }
  }
  flush();
  return script;
}

// --- what the screen shows ---------------------------------------------------

// The checks read the whole entry's cells after every line; they are left
// out of the coverage that guides the fuzzing (it is the program's that
// counts) and so cost little.
#if defined(__clang__)
#define NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define NOT_COVERED
#endif

NOT_COVERED bool cell_matches(int row, int column, const std::uint8_t* glyph_rows) {
  const console::Canvas c = console::screen_canvas();
  const int h = console::cell_height();
  const std::uint8_t* p = c.pixels + static_cast<std::size_t>((row - 1) * h) * c.width + (column - 1) * 8;
  for (int y = 0; y < h; ++y, p += c.width) {
    unsigned lit = 0;
    for (int x = 0; x < 8; ++x) lit |= (p[x] != 0 ? 0x80u : 0u) >> x;
    if (lit != glyph_rows[y]) return false;
  }
  return true;
}

NOT_COVERED bool cell_shows(int row, int column, std::uint8_t code) {
  return cell_matches(row, column, console::glyph(code, console::cell_height()));
}

NOT_COVERED bool cell_blank(int row, int column) {
  static const std::uint8_t none[14] = {};
  return cell_matches(row, column, none);
}

bool glyph_is_blank(std::uint8_t code) {
  const std::uint8_t* g = console::glyph(code, console::cell_height());
  for (int y = 0; y < console::cell_height(); ++y)
    if (g[y] != 0) return false;
  return true;
}

constexpr int longest_entry = 255;

// Where an entry whose prompt starts at (row, column) begins, if neither the
// prompt, nor the longest entry, nor the new line after it can scroll the
// screen (a new line on row 24 scrolls).
bool entry_start(int row, int column, std::size_t prompt_size, int& start_row, int& start_column) {
  const int w = console::screen_columns();
  const long before = static_cast<long>(column - 1) + static_cast<long>(prompt_size) + 2;
  start_row = row + static_cast<int>(before / w);
  start_column = static_cast<int>(before % w) + 1;
  const long last_cell = static_cast<long>(start_column - 1) + longest_entry;
  return start_row + last_cell / w <= 23;
}

// The item of a free target against the cells of its entry: blanks, then
// the item (after an opening quote, and then a closing quote or nothing),
// then blanks up to the longest entry.
NOT_COVERED void check_shown_line(int start_row, int start_column, const std::string& item) {
  for (const char c : item)
    if (c != ' ' && glyph_is_blank(static_cast<std::uint8_t>(c))) return;  // shows as a blank: ambiguous
  const int w = console::screen_columns();
  const auto cell = [&](int i, int& row, int& column) {
    const int linear = start_column - 1 + i;
    row = start_row + linear / w;
    column = linear % w + 1;
  };
  const auto blank_at = [&](int i) {
    int r, c;
    cell(i, r, c);
    return cell_blank(r, c);
  };
  const auto shows_at = [&](int i, char code) {
    int r, c;
    cell(i, r, c);
    return cell_shows(r, c, static_cast<std::uint8_t>(code));
  };
  int i = 0;
  while (i < longest_entry && blank_at(i)) ++i;
  if (i < longest_entry && shows_at(i, '"')) {
    ++i;
  } else if (!item.empty() && item[0] == ' ') {
    fault("an unquoted item that starts with a blank");
  }
  for (const char c : item) {
    if (i >= longest_entry || !shows_at(i, c)) fault("the screen does not show the item entered");
    ++i;
  }
  if (i < longest_entry && shows_at(i, '"') && !blank_at(i)) ++i;
  for (; i < longest_entry; ++i)
    if (!blank_at(i)) fault("the screen shows more than the entry gave");
}

std::string_view prompt_for(std::uint8_t b) {
  static const std::string prompts[4] = {
      "", std::string("Следующий (Д/Н)"_cp), std::string("Привет, как тебя зовут "_cp),
      std::string(100, 'W')};
  return prompts[b % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const bool narrow = data[0] & 1;
  const int fixed = (data[0] >> 1) % 16;
  const std::optional<int> target = fixed == 0 ? std::nullopt : std::optional<int>(fixed == 15 ? 12 : fixed);
  std::vector<bool> enters;
  headless::begin(script_of(data + 4, size - 4, enters));
  try {
    console::set_screen_mode(narrow ? console::ScreenMode::cga_320x200 : console::ScreenMode::ega_640x350);
    const int columns = console::screen_columns();
    console::set_colors(narrow ? 3 : 14, narrow ? std::nullopt : std::optional<int>(1));
    console::locate(data[1] % 25 + 1, data[2] % columns + 1);
    const std::string_view prompt = prompt_for(data[3]);
    for (;;) {
      int start_row = 0, start_column = 0;
      const bool checkable = !target && entry_start(console::cursor_row(), console::cursor_column(), prompt.size(),
                                                     start_row, start_column);
      const std::size_t first_key = headless::steps_used();
      const std::string item = console::input_line(prompt, target);
      // One Enter among the keys of this entry: it was taken at once, not
      // refused and asked again further down.
      std::size_t enter_keys = 0;
      for (std::size_t k = first_key; k < headless::steps_used() && k < enters.size(); ++k) enter_keys += enters[k];
      if (checkable && enter_keys == 1) check_shown_line(start_row, start_column, item);
      if (target && item.size() != static_cast<std::size_t>(*target)) fault("an item of the wrong length");
      if (item.size() > 255) fault("an item longer than the longest entry");
      for (const char c : item)
        if (static_cast<unsigned char>(c) < 32) fault("a control character in the item");
      const int row = console::cursor_row();
      const int column = console::cursor_column();
      if (row < 1 || row > 25 || column < 1 || column > columns) fault("the cursor left the screen");
      if (headless::script_done()) break;
    }
  } catch (const console::ProgramExit& e) {
    if (e.status != headless::script_ended_status) fault("the program ended");
  } catch (const console::ProgramFailure& e) {
    if (std::string_view(e.what()) != "*Break*") {
      std::fprintf(stderr, "input_line fuzz: failure: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
