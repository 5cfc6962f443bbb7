// Floods of unexpected keys at every wait of the program: the name entry,
// the space bar after the rules, the title words, the answers, the space bar
// after a 5, the teacher's "Ю", the next-student question and the roster.
// Each flood holds every named key and every printable character that has no
// meaning at that wait; the run must look and end exactly like the same run
// without the floods: the same screen at every wait, the same log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"

namespace {

const std::vector<std::string> named_keys = {
    "Enter", "Space", "Esc",      "Backspace", "Tab",     "Up", "Down", "Left", "Right", "Home", "End",
    "PgUp",  "PgDn",  "Ins",      "Del",       "CtrlLeft", "CtrlRight", "CtrlEnd", "CtrlC", "F1", "F2",
    "F3",    "F4",    "F5",       "F6",        "F7",      "F8", "F9", "F10", "F11", "F12"};

// Every character a key can type: codes 32..126 and the upper half of CP866.
std::vector<int> printable_codes() {
  std::vector<int> codes;
  for (int c = 32; c < 256; ++c)
    if (c != 127) codes.push_back(c);
  return codes;
}

std::string utf8_of(int code) { return cp866::to_utf8(std::string(1, static_cast<char>(code))); }

// Script lines pressing every named key but `except_keys`, and typing every
// printable character but `except_codes`, in lines of 16 characters.
std::string flood(const std::vector<std::string>& except_keys, const std::vector<int>& except_codes) {
  std::string s;
  for (const std::string& k : named_keys)
    if (std::find(except_keys.begin(), except_keys.end(), k) == except_keys.end()) s += "key " + k + "\n";
  std::string line;
  for (const int c : printable_codes()) {
    if (std::find(except_codes.begin(), except_codes.end(), c) != except_codes.end()) continue;
    line += utf8_of(c);
    if (line.size() >= 24) {
      s += "type " + line + "\n";
      line.clear();
    }
  }
  if (!line.empty()) s += "type " + line + "\n";
  return s;
}

// At a wait for one key: everything else.
std::string flood_all_but(const std::string& key_name, int code) { return flood({key_name}, {code}); }

// At the answer selection: all but the keys that move the marker (Up, Down,
// the letters P and H) and Enter, which answers.
std::string flood_answer() { return flood({"Up", "Down", "Enter"}, {'P', 'H'}); }

// At an empty line entry: the keys that do nothing there (the arrows up and
// down, the page keys, the function keys, and the editing keys that have
// nothing to act on).
std::string flood_empty_entry() {
  std::string s;
  for (const char* k : {"Up", "Down", "PgUp", "PgDn", "Left", "Home", "End", "Backspace", "Del", "CtrlLeft",
                        "CtrlRight", "CtrlEnd", "Esc", "Ins", "Ins", "F1", "F2", "F3", "F4", "F5", "F6", "F7",
                        "F8", "F9", "F10", "F11", "F12"})
    s += std::string("key ") + k + "\n";
  return s;
}

// In a line entry every printable character is typed, as it should be:
// all of them, a few at a time, each batch erased again with Esc. Both runs
// do this, so that the cells it paints are the same in both.
std::string typed_and_erased() {
  std::string s;
  std::string line;
  for (const int c : printable_codes()) {
    line += utf8_of(c);
    if (line.size() >= 20) {
      s += "type " + line + "\nkey Esc\n";
      line.clear();
    }
  }
  if (!line.empty()) s += "type " + line + "\nkey Esc\n";
  return s;
}

// Within a line being typed: the keys that line input ignores.
std::string flood_ignored_in_entry() {
  std::string s;
  for (const char* k : {"Up", "Down", "PgUp", "PgDn", "Ins", "Ins", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8",
                        "F9", "F10", "F11", "F12"})
    s += std::string("key ") + k + "\n";
  return s;
}

// The same run twice: `clean` with only the keys it needs, `flooded` with the
// floods; both take the same shots at the same waits.
struct TwoRuns {
  std::string clean;
  std::string flooded;
  std::vector<std::string> shots;

  void both(const std::string& lines) {
    clean += lines;
    flooded += lines;
  }
  // A wait: the flood, then a shot of what the user sees there.
  void wait_with(const std::string& name, const std::string& flood_lines) {
    flooded += flood_lines;
    both("shot " + name + "\n");
    shots.push_back(name);
  }
};

const int yu = static_cast<unsigned char>("Ю"_cp[0]);
const int shcha = static_cast<unsigned char>("Щ"_cp[0]);

// One student's turn with a flood at every wait. `word_keys` end the two
// title words in the flooded run (an extended key ends both).
void flooded_turn(TwoRuns& t, const std::string& student, const std::string& name1, const std::string& name2,
                  const int (&options)[16], bool five, const std::vector<std::string>& word_keys,
                  const std::string& reply) {
  // The name entry.
  t.wait_with(student + "_name_start", flood_empty_entry());
  t.both(typed_and_erased());
  t.wait_with(student + "_name_empty", flood_empty_entry());
  t.both("type " + name1 + "\n");
  t.wait_with(student + "_name_half", flood_ignored_in_entry());
  t.both("type " + name2 + "\n");
  t.wait_with(student + "_name_typed", flood_ignored_in_entry());
  t.both("key Enter\n");
  // The rules: only the space bar goes on.
  t.wait_with(student + "_rules", flood_all_but("Space", ' '));
  t.both("key Space\n");
  // The title words: any key ends each; the shot shows the word and its copies.
  t.both("shot " + student + "_word1\n");
  t.shots.push_back(student + "_word1");
  t.clean += "key Space\nshot " + student + "_word2\nkey Space\n";
  for (const std::string& k : word_keys) t.flooded += k + "\n";
  // The answers: a flood before the marker moves and again before Enter.
  for (int q = 0; q < 16; ++q) {
    const std::string qn = student + "_q" + std::to_string(q + 1);
    t.wait_with(qn, flood_answer());
    for (int d = 1; d < options[q]; ++d) {
      t.both("key Down\n");
      t.flooded += flood_answer();
    }
    t.wait_with(qn + "_chosen", flood_answer());
    t.both("key Enter\n");
    // Without a key the pause after the answer runs its two seconds; in the
    // flooded run the flood's first key ends it and is read by the next wait.
    t.clean += "wait 2.5\n";
  }
  if (five) {
    t.wait_with(student + "_mark", flood_all_but("Space", ' '));
    t.both("key Space\n");
  }
  // The trail, and the teacher's key.
  t.wait_with(student + "_trail", flood_all_but("", yu));
  t.both("type Ю\n");
  // The next-student question.
  t.wait_with(student + "_reply_start", flood_empty_entry());
  t.both(typed_and_erased());
  t.wait_with(student + "_reply_empty", flood_empty_entry());
  t.both("type " + reply + "\n");
  t.wait_with(student + "_reply", flood_ignored_in_entry());
  t.both("key Enter\n");
}

int different_pixels(const headless::Shot& a, const headless::Shot& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) n += a.rgb(x, y) != b.rgb(x, y);
  return n;
}

TEST(BadKeys, FloodsAtEveryWaitChangeNothing) {
  TwoRuns t;
  int wrong[16];
  for (int q = 0; q < 16; ++q) wrong[q] = q % 3 == 0 ? e2e::right_options[q] % 4 + 1 : e2e::right_options[q];
  flooded_turn(t, "s1", "ИВА", "НОВ", e2e::right_options, true, {"type Ю", "key Esc"}, "Д");
  // An arrow key at the first title word: its second half, still pending,
  // ends the second word at once.
  flooded_turn(t, "s2", "Smi", "th", wrong, false, {"key F5"}, "Н");
  t.wait_with("roster", flood_all_but("", shcha));
  t.both("type Щ\n");

  const e2e::Outcome clean = e2e::run_program_with(t.clean);
  ASSERT_EQ(clean.status, 0) << clean.message;
  ASSERT_TRUE(headless::script_done());
  std::vector<headless::Shot> clean_shots = headless::shots();
  const std::string expected_log = std::string("\"ИВАНОВ      \",5,\"++++++++++++++++\"\r\n"_cp) +
                                   "\"Smith       \",3,\"-++-++-++-++-++-\"\r\n";
  ASSERT_EQ(clean.zachet, expected_log);

  const e2e::Outcome flooded = e2e::run_program_with(t.flooded);
  ASSERT_EQ(flooded.status, 0) << flooded.message;
  EXPECT_TRUE(headless::script_done());
  EXPECT_EQ(flooded.zachet, expected_log);

  ASSERT_GT(t.flooded.size(), 20 * t.clean.size() / 10);
  for (const std::string& name : t.shots) {
    SCOPED_TRACE(name);
    const headless::Shot* before = nullptr;
    for (const headless::Shot& s : clean_shots)
      if (s.name == name) before = &s;
    ASSERT_NE(before, nullptr);
    const headless::Shot& after = headless::shot(name);
    const int n = different_pixels(*before, after);
    EXPECT_EQ(n, 0) << "clean: " << probe::save_for_inspection(*before, "bad_keys_clean_" + name)
                    << " flooded: " << probe::save_for_inspection(after, "bad_keys_flooded_" + name);
  }
}

// Every key, named or printable, ends a title word; an extended key ends
// both, the second with its pending half. Afterwards the first question
// waits as always.
TEST(BadKeys, AnyKeyEndsTheTitleWords) {
  const std::string start = "type ЛЕВ\nkey Enter\nkey Space\n";
  const e2e::Outcome clean = e2e::run_program_with(start + "key Space\nshot word2\nkey Space\nshot q1\n");
  ASSERT_EQ(clean.status, headless::script_ended_status) << clean.message;
  const headless::Shot word2 = headless::shot("word2");
  const headless::Shot q1 = headless::shot("q1");

  std::vector<std::string> keys;
  for (const std::string& k : named_keys) keys.push_back("key " + k);
  for (const int c : printable_codes()) keys.push_back("type " + utf8_of(c));
  for (const std::string& k : keys) {
    SCOPED_TRACE(k);
    const bool extended = k.rfind("key ", 0) == 0 && k != "key Enter" && k != "key Space" && k != "key Esc" &&
                          k != "key Backspace" && k != "key Tab" && k != "key CtrlC";
    const std::string script =
        extended ? start + k + "\nshot q1\n" : start + k + "\nshot word2\n" + k + "\nshot q1\n";
    const e2e::Outcome out = e2e::run_program_with(script);
    // The run goes on to the first question and waits there for its answer.
    EXPECT_EQ(out.status, headless::script_ended_status) << out.message;
    EXPECT_TRUE(headless::script_done());
    if (!extended) {
      EXPECT_EQ(different_pixels(headless::shot("word2"), word2), 0);
    }
    EXPECT_EQ(different_pixels(headless::shot("q1"), q1), 0);
  }
}

}  // namespace
