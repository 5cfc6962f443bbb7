// Whole runs through the result pictures: the numeral after the test, the
// space bar and the goblet with its tune for a 5, and the trail over them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"

namespace {

// --- building the scripts -----------------------------------------------------------
// The whole road of a turn as the keyboard sees it lives in this one function,
// so that a change in the scenes before the test needs a change here only.

struct TurnShots {
  std::string numeral;  // taken while the numeral is showing ("" for none)
  std::string result;   // taken once the trail is printed, before the teacher's key
};

// One student, from the name entry to the answer to "Следующий (Д/Н)".
// `five` says whether the answers earn a 5, which adds the space bar
// between the numeral and the goblet.
std::string turn(const std::string& name, const int (&options)[16], bool five, const TurnShots& shots,
                 const std::string& reply) {
  std::string s = "type " + name + "\nkey Enter\n";  // the name entry
  s += "key Space\n";                               // after the rules
  s += "key Space\nkey Space\n";                    // after each title word
  s += e2e::answer_lines(options);
  // The last answer is followed by a pause that any key would cut short;
  // letting it run out first puts the shots after the grading.
  s += "wait 3\n";
  if (!shots.numeral.empty()) s += "shot " + shots.numeral + "\n";
  if (five) s += "key Space\n";
  if (!shots.result.empty()) s += "shot " + shots.result + "\n";
  s += "type Ю\ntype " + reply + "\nkey Enter\n";
  return s;
}

std::string roster_exit() { return "type Щ\n"; }

constexpr int r(int i) { return e2e::right_options[i]; }
constexpr int w(int i) { return e2e::right_options[i] % 4 + 1; }
// Fourteen right answers: the mark 4.
constexpr int fourteen_right[16] = {w(0), r(1), r(2),  r(3),  r(4),  r(5),  r(6),  r(7),
                                    r(8), r(9), r(10), r(11), r(12), r(13), r(14), w(15)};

struct Entry {
  long long tick;
  bool tone;
  int hz;
  int ticks;
};

std::vector<Entry> traced() {
  std::vector<Entry> out;
  for (const std::string& line : headless::trace()) {
    Entry e{};
    char kind[8] = {};
    if (std::sscanf(line.c_str(), "%lld %7s %d %d", &e.tick, kind, &e.hz, &e.ticks) != 4) ADD_FAILURE() << line;
    e.tone = std::string(kind) == "tone";
    out.push_back(e);
  }
  return out;
}

// Checks one tune of the goblet: 51 entries from `first`, without a break,
// 2915 ticks, with the tune's pitches.
void expect_goblet_tune(const std::vector<Entry>& t, std::size_t first) {
  ASSERT_GE(t.size(), first + 51);
  const int pitches[26] = {262, 330, 392, 523, 523, 523, 523, 523, 523, 523, 523, 587, 587,
                           587, 587, 587, 587, 587, 587, 659, 587, 523, 523, 523, 523, 0};
  for (int n = 0; n < 26; ++n) {
    const Entry& e = t[first + 2 * n];
    EXPECT_TRUE(e.tone) << n;
    EXPECT_EQ(e.hz, pitches[n]) << n;
    if (n < 25) {
      const Entry& g = t[first + 2 * n + 1];
      EXPECT_FALSE(g.tone) << n;
      EXPECT_EQ(g.hz, 0) << n;
    }
  }
  for (std::size_t i = first + 1; i < first + 51; ++i) EXPECT_EQ(t[i].tick, t[i - 1].tick + t[i - 1].ticks) << i;
  EXPECT_EQ(t[first + 50].tick + t[first + 50].ticks - t[first].tick, 2915);
}

TEST(Pictures, FiveShowsTheNumeralThenTheGobletWithTheTrail) {
  const e2e::Outcome out = e2e::run_program_with(
      turn("ИВАНОВ", e2e::right_options, true, {"numeral", "goblet"}, "Н") + roster_exit());
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_TRUE(headless::script_done());

  const headless::Shot& numeral = headless::shot("numeral");
  ASSERT_EQ(numeral.width, 640);
  for (int x = 269; x <= 419; ++x) EXPECT_EQ(numeral.index(x, 31), 13) << x;  // the last layer's top bar
  EXPECT_EQ(numeral.index(268, 31), 0);
  EXPECT_EQ(numeral.index(420, 31), 0);
  EXPECT_EQ(numeral.index(409, 196), 13);  // the last bowl, centre (309, 196)
  EXPECT_EQ(numeral.index(309, 269), 13);
  EXPECT_EQ(numeral.index(309, 123), 13);
  EXPECT_EQ(numeral.index(209, 196), 0);
  EXPECT_EQ(numeral.palette[0], 0x0000FFu);
  EXPECT_EQ(numeral.palette[12], 0xFF5555u);
  EXPECT_EQ(numeral.palette[13], 0xFF55FFu);
  // No trail yet: it comes after the goblet.
  EXPECT_EQ(probe::cells_text(numeral, 23, 10, 16), std::string(16, ' '));

  const headless::Shot& goblet = headless::shot("goblet");
  ASSERT_EQ(goblet.width, 320);
  ASSERT_EQ(goblet.height, 200);
  EXPECT_TRUE(probe::shows(goblet, 9, 12, "Время пить  ЛИМОНАД !"_cp, 3));
  EXPECT_TRUE(probe::shows(goblet, 23, 10, "++++++++++++++++", 3));
  EXPECT_EQ(goblet.index(160, 90), 3);   // the bowl's radius-0 ring
  EXPECT_EQ(goblet.index(168, 120), 3);  // the stem ring of radius 8
  EXPECT_EQ(goblet.index(169, 120), 0);
  EXPECT_EQ(goblet.palette[0], 0xFF5555u);
  EXPECT_EQ(goblet.palette[3], 0xFFFFFFu);

  expect_goblet_tune(traced(), 0);
  EXPECT_EQ(traced().size(), 51u);
}

TEST(Pictures, FourShowsTheNumeralAndTheTrailWithoutAWait) {
  // No space bar in the script: the numeral needs none.
  const e2e::Outcome out =
      e2e::run_program_with(turn("ПЕТРОВ", fourteen_right, false, {"", "four"}, "Н") + roster_exit());
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_NE(out.zachet.find(",4,"), std::string::npos) << out.zachet;

  const headless::Shot& four = headless::shot("four");
  ASSERT_EQ(four.width, 640);
  // The first layer's upright, from (380, 180) to (380, 300), back colour
  // where no later cross bar runs over it.
  EXPECT_EQ(four.index(380, 180), 12);
  for (int y = 191; y <= 300; ++y) EXPECT_EQ(four.index(380, y), 12) << y;
  EXPECT_EQ(four.index(380, 179), 0);
  EXPECT_EQ(four.index(380, 301), 0);
  EXPECT_TRUE(probe::shows(four, 23, 10, "-++++++++++++++-", 12));
  EXPECT_TRUE(headless::trace().empty());  // no tune for a 4
}

TEST(Pictures, ASecondFiveGetsTheSamePictureAndTune) {
  const std::string script = turn("ИВАНОВ", e2e::right_options, true, {"numeral1", "goblet1"}, "Д") +
                             turn("ПЕТРОВ", fourteen_right, false, {"", ""}, "Д") +
                             turn("СИДОРОВ", e2e::right_options, true, {"numeral2", "goblet2"}, "Н") +
                             roster_exit();
  const e2e::Outcome out = e2e::run_program_with(script);
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_TRUE(headless::script_done());

  EXPECT_EQ(headless::shot("numeral1").pixels, headless::shot("numeral2").pixels);
  EXPECT_EQ(headless::shot("goblet1").pixels, headless::shot("goblet2").pixels);
  EXPECT_EQ(headless::shot("goblet1").palette, headless::shot("goblet2").palette);

  const std::vector<Entry> t = traced();
  ASSERT_EQ(t.size(), 102u);
  expect_goblet_tune(t, 0);
  expect_goblet_tune(t, 51);
  for (std::size_t i = 0; i < 51; ++i) {
    EXPECT_EQ(t[i].hz, t[51 + i].hz) << i;
    EXPECT_EQ(t[i].ticks, t[51 + i].ticks) << i;
    EXPECT_EQ(t[i].tick - t[0].tick, t[51 + i].tick - t[51].tick) << i;
  }
}

TEST(Pictures, OnlyTheSpaceBarLeadsFromTheNumeralToTheGoblet) {
  // Other keys at the numeral are thrown away; the goblet waits for the space bar.
  std::string script = turn("ИВАНОВ", e2e::right_options, true, {"", "goblet"}, "Н") + roster_exit();
  const std::string answers_end = e2e::answer_lines(e2e::right_options);
  const std::size_t at = script.find(answers_end) + answers_end.size();
  script.insert(at, "wait 3\nkey Enter\ntype Ю\nkey Down\nshot still_numeral\n");
  const e2e::Outcome out = e2e::run_program_with(script);
  ASSERT_EQ(out.status, 0) << out.message;
  EXPECT_EQ(headless::shot("still_numeral").width, 640);
  EXPECT_EQ(headless::shot("still_numeral").index(300, 31), 13);
  EXPECT_EQ(headless::trace().size(), 51u);
  EXPECT_EQ(headless::shot("goblet").width, 320);
}

}  // namespace
