/*
 * Shows the whole run's results as a paged list and ends the program from there. The log is read
 * and decoded once; page turns then redraw from that list in memory, with the page index as the
 * only changing state. The panels and heading are drawn once, so a page turn must overwrite
 * exactly the rows it owns.
 */
#include "run/roster.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/key_codes.hpp"
#include "results/record.hpp"

using namespace console;
using namespace panels;

namespace run {

namespace {

using RosterEntry = results::LoggedRecord;

constexpr int first_column = 23;
// A record's cells: 12 of the name, 8 to the next print zone, 3 of the
// mark, 16 of the trail.
constexpr int record_width = 39;
// Whole text columns inside the roster panel's inner rectangle.
constexpr int panel_first_column = 20;
// Columns 20 to 73 give 54 for centring; a record covers 23 to 61.
constexpr int panel_last_column = 73;

void print_record(int row, const RosterEntry& entry) {
  locate(row, first_column);
  print_text(entry.name, Ending::next_zone);
  print_number(entry.grade, Ending::none);
  print_text(entry.trail);
}

// Rounds up, and an empty roster still has one page: 0 and 14 records give 1, 15 gives 2, 29 gives
// 3.
int page_count(const std::vector<RosterEntry>& entries) {
  const int n = static_cast<int>(entries.size());
  return n <= RosterPageSize ? 1 : (n + RosterPageSize - 1) / RosterPageSize;
}

// "Страница 2 из 3   PgDn - дальше, PgUp - назад", centred in the panel.
void print_page_line(int page, int pages) {
  std::string line("Страница "_cp);
  line += std::to_string(page + 1);
  line += " из "_cp;
  line += std::to_string(pages);
  line += "   PgDn - дальше, PgUp - назад"_cp;
  const int room = panel_last_column - panel_first_column + 1;
  set_colors(1);
  // CP866 has one byte per character, so size() is the width in columns: the 45 characters of "2
  // из 3" start at 20 + (54 - 45) / 2 = 24.
  locate(RosterPageLineRow, panel_first_column + (room - static_cast<int>(line.size())) / 2);
  print_text(line, Ending::none);
}

// The records of one page from row 6 on; the rows of a shorter page that
// an earlier page filled are blanked.
void print_page(const std::vector<RosterEntry>& entries, int page) {
  set_colors(5);
  float row_counter = 5;
  const std::size_t first = static_cast<std::size_t>(page) * RosterPageSize;
  for (std::size_t i = first; i < entries.size() && i < first + RosterPageSize; ++i) {
    row_counter = row_counter + 1;
    print_record(static_cast<int>(std::nearbyint(row_counter)), entries[i]);
  }
  if (page_count(entries) > 1) {
    // The counter holds the last row used. With 29 records the third page fills row 6 only, and
    // rows 7 to 19 are blanked.
    for (int row = static_cast<int>(row_counter) + 1; row < 6 + RosterPageSize; ++row) {
      locate(row, first_column);
      print_text(spaces(record_width), Ending::none);
    }
  }
}

void show_page(const std::vector<RosterEntry>& entries, int page) {
  print_page(entries, page);
  if (page_count(entries) > 1) print_page_line(page, page_count(entries));
  // The page line switched to colour 1; the text show_roster prints next relies on 5.
  set_colors(5);
}

}  // namespace

void show_roster(results::ResultsStore& store) {
  set_colors(4, 7);
  clear_screen();
  draw_bevel_panel(ScreenFrame);
  draw_bevel_panel(RosterPanel);
  const std::string log = store.read_all();
  set_colors(1);
  locate(5, 23);
  print_text("           ЗАЧЕТНАЯ РАБОТА"_cp);
  const std::vector<RosterEntry> entries = results::decode_log(log);
  int page = 0;
  show_page(entries, page);
  locate(20, 30);
  print_text("Пригласи преподавателя"_cp);

  const int pages = page_count(entries);
  // A page key is compared as two characters, a zero and then the scan code.
  const KeyString page_down{'\0', static_cast<char>(keys::scan::page_down)};
  const KeyString page_up{'\0', static_cast<char>(keys::scan::page_up)};
  for (;;) {
    wait_until_key_waiting();
    const KeyString key = poll_key();
    if (key == "Щ"_cp) break;
    // The bounds keep the index within 0 to pages - 1, so with a single page both keys do nothing.
    if (key == page_down && page + 1 < pages) show_page(entries, ++page);
    if (key == page_up && page > 0) show_page(entries, --page);
  }
  clear_screen();
  end_program(0);
}

}  // namespace run
