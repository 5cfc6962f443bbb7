// A long day: 500 students one after another, with names of every kind
// (empty, 12 and more characters, quotes, commas, Cyrillic and Latin, a
// refused entry), varied ways of answering and every mark. The log holds the
// 500 records in order, the roster shows all of them over its pages, and the
// program's memory after the last turn is what it was after the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "run/roster.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"

using namespace run;

#if defined(__SANITIZE_ADDRESS__)
#define MODELTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MODELTEST_ASAN 1
#endif
#endif

namespace {

constexpr int class_size = 500;

std::string cp(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

// How one student enters the name: the script lines, and the 12 characters
// that the log and the roster then hold (a double quote stored as ').
struct NameEntry {
  std::string lines;
  std::string logged;
};

NameEntry name_entry(int k) {
  const std::string n = std::to_string(k);
  std::string lines;
  std::string item;  // UTF-8, as input_line delivers it
  const auto typed = [&](const std::string& text) { lines += "type " + text + "\n"; };
  switch (k % 12) {
    case 0:  // nothing at all
      break;
    case 1:
      typed("ИВАНОВ " + n);
      item = "ИВАНОВ " + n;
      break;
    case 2: {  // exactly twelve characters
      std::string digits = std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n;
      typed("АБВГДЕЖЗ" + digits);
      item = "АБВГДЕЖЗ" + digits;
      break;
    }
    case 3:  // longer than twelve: cut
      typed(n + " Константинопольский");
      item = n + " Константинопольский";
      break;
    case 4:  // a comma inside quotes
      typed("\"Li, Bo " + n + "\"");
      item = "Li, Bo " + n;
      break;
    case 5:  // a quote inside the name
      typed("O\"Brien" + n);
      item = "O\"Brien" + n;
      break;
    case 6:  // blanks before the name are dropped
      typed("   Пётр " + n);
      item = "Пётр " + n;
      break;
    case 7:  // an unquoted comma is refused, then the name is typed again
      typed("Петров, Иван");
      lines += "key Enter\n";
      typed("Петров" + n);
      item = "Петров" + n;
      break;
    case 8:  // blanks inside quotes are kept
      typed("\"  Анна " + n + " \"");
      item = "  Анна " + n + " ";
      break;
    case 9:
      typed("lee " + n);
      item = "lee " + n;
      break;
    case 10:  // a quote that is never closed runs to the end
      typed("\"Мария, " + n);
      item = "Мария, " + n;
      break;
    case 11:  // corrected with the editing keys
      typed("ЯНА" + n + "QW");
      lines += "key Backspace\nkey Left\nkey Del\n";
      typed("Ж");
      item = "ЯНА" + n + "Ж";
      break;
  }
  lines += "key Enter\n";
  std::string logged = cp(item);
  logged.resize(12, ' ');
  std::replace(logged.begin(), logged.end(), '"', '\'');
  return {lines, logged};
}

struct Student {
  std::string script;  // the whole turn up to the teacher's "Ю"
  std::string record;
  std::string logged_name;
  char grade;
  std::string trail;
};

char grade_for(int right) { return right >= 15 ? '5' : right >= 12 ? '4' : right >= 9 ? '3' : '2'; }

// Student k answers a random number of questions right, moving the marker
// with a random walk of arrows and the letters P and H before going to the
// chosen option.
Student make_student(int k, std::mt19937& random) {
  Student s;
  const NameEntry name = name_entry(k);
  s.logged_name = name.logged;
  s.script = name.lines + "key Space\nkey Space\nkey Space\n";
  const int right = static_cast<int>(random() % 17);
  bool is_right[16] = {};
  for (int q = 0; q < right; ++q) is_right[q] = true;
  for (int q = 15; q > 0; --q) std::swap(is_right[q], is_right[random() % (q + 1)]);
  for (int q = 0; q < 16; ++q) {
    const int r = e2e::right_options[q];
    const int target = is_right[q] ? r : (r + static_cast<int>(random() % 3)) % 4 + 1;
    int at = 1;
    for (int moves = static_cast<int>(random() % 6); moves > 0; --moves) {
      switch (random() % 4) {
        case 0: s.script += "key Down\n"; at = at % 4 + 1; break;
        case 1: s.script += "type P\n"; at = at % 4 + 1; break;
        case 2: s.script += "key Up\n"; at = (at + 2) % 4 + 1; break;
        default: s.script += "type H\n"; at = (at + 2) % 4 + 1; break;
      }
    }
    while (at != target) {
      s.script += "key Down\n";
      at = at % 4 + 1;
    }
    s.script += "key Enter\n";
    s.trail += is_right[q] ? '+' : '-';
  }
  s.script += "key Space\n";  // to the reward after a 5; thrown away otherwise
  s.grade = grade_for(right);
  s.record = "\"" + s.logged_name + "\"," + s.grade + ",\"" + s.trail + "\"\r\n";
  return s;
}

std::string page_name(int p) { return "page" + std::to_string(p + 1); }

TEST(Soak, FiveHundredStudents) {
  std::mt19937 random(500);
  std::vector<Student> students;
  std::string script;
  for (int k = 0; k < class_size; ++k) {
    students.push_back(make_student(k, random));
    script += students.back().script;
    if (k == 0) script += "shot first_turn\n";
    if (k == class_size - 1) script += "shot last_turn\n";
    script += std::string("type Ю\ntype ") + (k + 1 < class_size ? "Д" : "Н") + "\nkey Enter\n";
  }
  const int pages = (class_size + RosterPageSize - 1) / RosterPageSize;
  for (int p = 0; p < pages; ++p) script += "shot " + page_name(p) + "\nkey PgDn\n";
  script += "shot last_page_again\ntype Щ\n";

  headless::Options options;
  options.keep_trace = false;  // the platform's own record of every tune
  const e2e::Outcome out = e2e::run_program_with(script, options);
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_TRUE(headless::script_done());

  // The log: 500 records in the order of the turns.
  std::string log;
  int marks[6] = {};
  for (const Student& s : students) {
    log += s.record;
    ++marks[s.grade - '0'];
  }
  ASSERT_EQ(out.zachet.size(), log.size());
  for (int k = 0; k < class_size; ++k)
    ASSERT_EQ(out.zachet.substr(k * 37, 37), log.substr(k * 37, 37)) << "record " << k + 1;
  for (int g = 2; g <= 5; ++g) EXPECT_GT(marks[g], 50) << "mark " << g;

  // The roster: every student on its page, in order.
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE(page_name(p));
    const headless::Shot& s = headless::shot(page_name(p));
    EXPECT_TRUE(probe::shows(s, 5, 23, cp("           ЗАЧЕТНАЯ РАБОТА"), 1));
    for (int i = 0; i < RosterPageSize; ++i) {
      const int k = p * RosterPageSize + i;
      const int row = 6 + i;
      SCOPED_TRACE("row " + std::to_string(row));
      if (k >= class_size) {
        EXPECT_TRUE(probe::shows(s, row, 23, std::string(39, ' ')));
        continue;
      }
      const Student& st = students[k];
      EXPECT_TRUE(probe::shows(s, row, 23, st.logged_name, 5)) << probe::cells_text(s, row, 23, 12);
      EXPECT_TRUE(probe::shows(s, row, 35, std::string(8, ' ')));
      EXPECT_TRUE(probe::shows(s, row, 43, std::string(" ") + st.grade + " ", 5));
      EXPECT_TRUE(probe::shows(s, row, 46, st.trail, 5));
    }
    EXPECT_TRUE(probe::shows(s, 20, 30, cp("Пригласи преподавателя"), 5));
    const std::string line =
        cp("Страница ") + std::to_string(p + 1) + cp(" из ") + std::to_string(pages) + cp("   PgDn - дальше, PgUp - назад");
    EXPECT_TRUE(probe::shows(s, RosterPageLineRow, 20 + (54 - static_cast<int>(line.size())) / 2, line, 1));
  }
  // PgDn on the last page changes nothing.
  EXPECT_EQ(headless::shot(page_name(pages - 1)).pixels, headless::shot("last_page_again").pixels);

  // Memory at the teacher's wait of the first and of the last turn. The
  // first shot's own copy of the screen was made after its measurement and
  // is held by the test, not by the program.
  const headless::Shot& first = headless::shot("first_turn");
  const headless::Shot& last = headless::shot("last_turn");
  ASSERT_GT(first.resident_bytes, 0u);
  const long long growth = static_cast<long long>(last.resident_bytes) -
                           static_cast<long long>(first.resident_bytes) -
                           static_cast<long long>(first.pixels.capacity());
  std::printf("resident memory: first turn %zu KiB, last turn %zu KiB, growth less the test's shot %lld KiB\n",
              first.resident_bytes / 1024, last.resident_bytes / 1024, growth / 1024);
#ifdef MODELTEST_ASAN
  // AddressSanitizer keeps freed memory in quarantine, so resident memory
  // grows here by design; its leak check covers this build instead.
  std::printf("(memory growth not compared under AddressSanitizer)\n");
#else
  EXPECT_LT(growth, 256 * 1024) << "the program's memory grew over 499 turns";
#endif
}

}  // namespace
