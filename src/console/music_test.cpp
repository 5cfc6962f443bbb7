// Music strings through the tone generator on the virtual clock: what the
// trace shows, and when play_music returns.
#include "console/music.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/tones.hpp"
#include "platform/headless/headless.hpp"
#include "support/tone_trace.hpp"

namespace {

using console::play_music;

using tunes::entries_of;
using tunes::Entry;
using tunes::play_to_the_end;
using tunes::Traced;
using tunes::traced;

// Each entry starts on the tick where the one before it ends.
void expect_no_breaks(const std::vector<Traced>& t) {
  for (std::size_t i = 1; i < t.size(); ++i)
    EXPECT_EQ(t[i].tick, t[i - 1].tick + t[i - 1].entry.ticks) << "entry " << i;
}

// From a fresh console: plays the strings one after another and lets the
// music finish.
std::vector<Entry> played(std::initializer_list<const char*> strings) {
  headless::begin("");
  for (const char* s : strings) play_music(s);
  play_to_the_end();
  const std::vector<Traced> t = traced();
  expect_no_breaks(t);
  return entries_of(t);
}

Entry tone(int hz, int ticks) { return {true, hz, ticks}; }
Entry gap(int ticks) { return {false, 0, ticks}; }
Entry pause(int ticks) { return {true, 0, ticks}; }

// --- durations -------------------------------------------------------------------

struct DurationCase {
  const char* music;
  std::vector<Entry> entries;
};

TEST(MusicDurations, UnitsTicksArticulationAndDots) {
  const DurationCase cases[] = {
      // The four lengths at tempo 120, normal articulation.
      {"o3c4", {tone(523, 262), gap(37)}},
      {"o3c8", {tone(523, 130), gap(18)}},
      {"o3c16", {tone(523, 64), gap(9)}},
      {"o3c32", {tone(523, 31), gap(4)}},
      // The default length, set and then used by a bare note or length 0.
      {"l16o3c", {tone(523, 64), gap(9)}},
      {"l8o3c0", {tone(523, 130), gap(18)}},
      // Legato: the whole duration, no gap. Staccato: 3/4 and 1/4.
      {"mlo3c4", {tone(523, 300)}},
      {"mso3c4", {tone(523, 225), gap(75)}},
      // Dots: 300 and 350 units; the step halves until it is 0.
      {"o3c4.", {tone(523, 393), gap(55)}},
      {"o3c4..", {tone(523, 459), gap(64)}},
      {"o3c4........", {tone(523, 520), gap(73)}},
      {"o3c4. . . . . . . . . . . .", {tone(523, 520), gap(73)}},
      // Tempo: 240 units at 100; the extremes of tempo and length.
      {"t100o3c4", {tone(523, 315), gap(45)}},
      {"t255o3c64", {tone(523, 6)}},  // 5 units: tone 4, gap 0 not queued
      {"t255mso3c64", {tone(523, 4), gap(1)}},
      {"t32l1o3c", {tone(523, 3937), gap(562)}},
      // Pauses: one silent tone entry, articulation never applies.
      {"p8", {pause(150)}},
      {"msp8", {pause(150)}},
      {"mlp8", {pause(150)}},
      {"p4..", {pause(525)}},
      {"t32p1", {pause(4500)}},
      {"p0", {}},
      {"p0..", {}},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.music);
    EXPECT_EQ(played({c.music}), c.entries);
  }
}

// --- frequencies -----------------------------------------------------------------

TEST(MusicFrequencies, OctaveSixShiftedDownHalfUp) {
  struct Case {
    const char* music;
    int hz;
  };
  const Case cases[] = {
      {"o0c", 65},    {"o2c", 262},   {"o2a", 440},   {"o3c", 523},   {"o3d", 587},
      {"o3e", 659},   {"o3f", 699},   {"o6c", 4186},  {"o6b", 7902},  {"o6a#", 7459},
      {"o0c#", 69},   {"o5c#", 2218}, {"o0b", 123},   {"c", 1047},    {"o4b", 1976},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.music);
    const std::vector<Entry> e = played({c.music});
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0].hz, c.hz);
  }
}

TEST(MusicFrequencies, FlatsAreSharpsOfTheLetterBelowAndPlusIsSharp) {
  struct Pair {
    const char* a;
    const char* b;
  };
  const Pair pairs[] = {{"d-", "c#"}, {"e-", "d#"}, {"g-", "f#"}, {"a-", "g#"}, {"b-", "a#"},
                        {"c+", "c#"}, {"f+", "f#"}, {"a+", "a#"}};
  for (int octave = 0; octave <= 6; ++octave) {
    for (const Pair& p : pairs) {
      const std::string o = "o" + std::to_string(octave);
      SCOPED_TRACE(o + p.a);
      const std::vector<Entry> a = played({(o + p.a).c_str()});
      const std::vector<Entry> b = played({(o + p.b).c_str()});
      ASSERT_FALSE(a.empty());
      EXPECT_EQ(a, b);
      // A sharp lies strictly between its letter and the next one.
      const std::vector<Entry> natural = played({(o + p.b[0]).c_str()});
      EXPECT_GT(b[0].hz, natural[0].hz);
    }
  }
}

// --- the reader ------------------------------------------------------------------

TEST(MusicReader, BlanksTabsAndCaseDoNotMatter) {
  const std::vector<Entry> sixteenth = {tone(523, 64), gap(9)};
  for (const char* music : {"o3c1 6", "O3C16", "  o \t 3 c\t1  6  ", "O 3 C 1 6", "o3 c 16"}) {
    SCOPED_TRACE(music);
    EXPECT_EQ(played({music}), sixteenth);
  }
  // Between a letter and its accidental, its length and its dots too.
  EXPECT_EQ(played({"o3 d - 8 .", "o3c#8."}), (std::vector<Entry>{tone(554, 196), gap(27), tone(554, 196), gap(27)}));
  EXPECT_EQ(played({"m b o3 c", "M\tS c"}), (std::vector<Entry>{tone(523, 262), gap(37), tone(523, 225), gap(75)}));
}

TEST(MusicReader, OctaveStepsStopAtTheEndsAndTheStringGoesOn) {
  EXPECT_EQ(played({"o0<c"}), (std::vector<Entry>{tone(65, 262), gap(37)}));
  EXPECT_EQ(console::music_state().octave, 0);
  EXPECT_EQ(played({"o6>c"}), (std::vector<Entry>{tone(4186, 262), gap(37)}));
  EXPECT_EQ(console::music_state().octave, 6);
  EXPECT_EQ(played({"o0<<<d>>c"}), (std::vector<Entry>{tone(73, 262), gap(37), tone(262, 262), gap(37)}));
  EXPECT_EQ(played({"o6>>>c<c"}), (std::vector<Entry>{tone(4186, 262), gap(37), tone(2093, 262), gap(37)}));
}

TEST(MusicReader, TheStringEndsWhereItsViewEnds) {
  // Whatever follows the view in memory is never read.
  const std::string text = "o3c16o3";
  headless::begin("");
  play_music(std::string_view(text).substr(0, 4));  // "o3c1": a whole note
  play_to_the_end();
  EXPECT_EQ(entries_of(traced()), (std::vector<Entry>{tone(523, 1050), gap(150)}));

  headless::begin("");
  EXPECT_THROW(play_music(std::string_view(text).substr(0, 6)), console::ProgramFailure);  // "o3c16o"
}

// --- settings carry over -----------------------------------------------------------

TEST(MusicState, SettingsStayForLaterStrings) {
  // From the initial settings: octave 3, one step down, C4 E8 G8.
  headless::begin("");
  play_music("o3<c4e8g8");
  EXPECT_EQ(console::music_state().octave, 2);
  play_to_the_end();
  EXPECT_EQ(entries_of(traced()),
            (std::vector<Entry>{tone(262, 262), gap(37), tone(330, 130), gap(18), tone(392, 130), gap(18)}));

  EXPECT_EQ(played({"o2 l8 t60 ms", "c"}), (std::vector<Entry>{tone(262, 225), gap(75)}));
  const console::MusicState& s = console::music_state();
  EXPECT_EQ(s.octave, 2);
  EXPECT_EQ(s.default_length, 8);
  EXPECT_EQ(s.tempo, 60);
  EXPECT_EQ(s.articulation, console::Articulation::staccato);
  EXPECT_FALSE(s.background);
}

TEST(MusicState, StartsFromTheInitialSettings) {
  headless::begin("");
  const console::MusicState& s = console::music_state();
  EXPECT_EQ(s.octave, 4);
  EXPECT_EQ(s.default_length, 4);
  EXPECT_EQ(s.tempo, 120);
  EXPECT_EQ(s.articulation, console::Articulation::normal);
  EXPECT_FALSE(s.background);
}

// --- queueing and returning ----------------------------------------------------------

TEST(MusicTiming, AOneNoteStringReturnsAtOnce) {
  headless::begin("");
  const platform::Micros before = platform::now();
  play_music("o3c4");
  EXPECT_EQ(platform::now(), before);
  EXPECT_TRUE(headless::trace().empty());  // not even started yet
  const console::ToneQueue& q = console::tone_queue();
  EXPECT_TRUE(q.running.load());
  EXPECT_EQ(q.waiting_tones.load(), 1u);
  EXPECT_EQ(console::tone_queue_size(q), 2u);
  play_to_the_end();
  EXPECT_EQ(entries_of(traced()), (std::vector<Entry>{tone(523, 262), gap(37)}));
}

TEST(MusicTiming, NothingQueuedStartsNothing) {
  headless::begin("");
  play_music("o3 l8 t200 p0 ms mf");
  EXPECT_FALSE(console::tone_queue().running.load());
  EXPECT_EQ(console::tone_queue_size(console::tone_queue()), 0u);
}

TEST(MusicTiming, ForegroundReturnsOnTheLastTickOfTheSecondToLastTone) {
  headless::begin("");
  play_music("o3c8d8e8");
  const console::ToneQueue& q = console::tone_queue();
  // D is sounding its last tick, E still waits.
  EXPECT_EQ(q.waiting_tones.load(), 1u);
  EXPECT_EQ(q.ticks_left.load(), 1u);
  const std::vector<Traced> t = traced();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t.back().entry, tone(587, 130));
  EXPECT_EQ(headless::current_tick(), t.back().tick + 129);
}

TEST(MusicTiming, ForegroundWaitCoversEntriesOfEarlierCalls) {
  headless::begin("");
  play_music("mb o3 c c c");
  EXPECT_TRUE(headless::trace().empty());
  play_music("mf");  // queues nothing, but waits for the queue
  const console::ToneQueue& q = console::tone_queue();
  EXPECT_EQ(q.waiting_tones.load(), 1u);
  EXPECT_EQ(q.ticks_left.load(), 1u);
  const std::vector<Traced> t = traced();
  ASSERT_EQ(t.size(), 3u);  // the second C is on its last tick, the third waits
  EXPECT_EQ(t.back().entry, tone(523, 262));
}

TEST(MusicTiming, BackgroundStaysInForceAndReturnsAtOnce) {
  headless::begin("");
  play_music("mb");
  play_music("o3 c c c c");
  EXPECT_TRUE(headless::trace().empty());
  EXPECT_EQ(console::tone_queue().waiting_tones.load(), 4u);
  play_to_the_end();
  EXPECT_EQ(traced().size(), 8u);
}

std::string many_sixteenths(int n) {
  std::string s = "o3";
  for (int i = 0; i < n; ++i) s += i % 2 ? "d16" : "c16";
  return s;
}

TEST(MusicTiming, MoreThanTheQueueHoldsPlaysCompletely) {
  headless::begin("");
  play_music(many_sixteenths(30));  // 60 entries
  EXPECT_LE(console::tone_queue().waiting_tones.load(), 1u);
  play_to_the_end();
  const std::vector<Traced> t = traced();
  expect_no_breaks(t);
  ASSERT_EQ(t.size(), 60u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(t[2 * i].entry, tone(i % 2 ? 587 : 523, 64)) << i;
    EXPECT_EQ(t[2 * i + 1].entry, gap(9)) << i;
  }
}

TEST(MusicTiming, BlocksWhileTheQueueIsFull) {
  // In the background mode the call returns as soon as its last entry is in:
  // 60 entries through a queue of 38 means 22 have been taken by then.
  headless::begin("");
  play_music("mb" + many_sixteenths(30));
  EXPECT_EQ(console::tone_queue_size(console::tone_queue()), 38u);
  const std::vector<Traced> t = traced();
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(t.front().tick, 1);
  play_to_the_end();
  EXPECT_EQ(traced().size(), 60u);
  expect_no_breaks(traced());
}

TEST(MusicTiming, ConsecutiveStringsFollowWithoutABreak) {
  const std::vector<Entry> e = played({"o3c8", "d8", "p16", "e8"});
  EXPECT_EQ(e, (std::vector<Entry>{tone(523, 130), gap(18), tone(587, 130), gap(18), pause(75), tone(659, 130),
                                   gap(18)}));
}

// --- malformed strings ----------------------------------------------------------------

TEST(MusicReader, MalformedStringsAreIllegalFunctionCalls) {
  const std::string_view cases[] = {
      "h", "x", "1", "#", ".", ",", ";", "n", "c4x", "o3 c ?",
      // missing numbers
      "o", "l", "p", "t", "o c", "p.",
      // numbers out of range
      "o7", "o1 0", "l0", "l65", "p65", "t31", "t256", "c65", "c99999999999999999999999", "t99999999999",
      // accidentals that are not accepted, or stray
      "e#", "e+", "b#", "b+", "c-", "f-", "c#-", "c##", "-",
      // M without a known letter
      "m", "mx", "mfx", "o3 m",
      // bytes outside the command set
      "\x80", "c\x8D", std::string_view("c\0d", 3),
      // good commands before the fault
      "o2 l8 t60 ms mb c d e x",
  };
  for (const std::string_view music : cases) {
    SCOPED_TRACE(std::string(music));
    headless::begin("");
    try {
      play_music(music);
      ADD_FAILURE() << "accepted";
    } catch (const console::ProgramFailure& e) {
      EXPECT_STREQ(e.what(), "Illegal function call");
    }
    // The string is checked before anything of it takes effect.
    EXPECT_EQ(console::tone_queue_size(console::tone_queue()), 0u);
    EXPECT_FALSE(console::tone_queue().running.load());
    const console::MusicState& s = console::music_state();
    EXPECT_EQ(s.octave, 4);
    EXPECT_EQ(s.default_length, 4);
    EXPECT_EQ(s.tempo, 120);
    EXPECT_EQ(s.articulation, console::Articulation::normal);
    EXPECT_FALSE(s.background);
  }
}

TEST(MusicReader, AnyStringIsPlayedOrRefusedNeverMore) {
  // Strings of random pieces, each in a buffer of exactly its own size (the
  // sanitizer build catches a read past it): every one either plays or
  // stops with "Illegal function call", and the reader always finishes.
  const char* pieces[] = {"a", "B", "c", "d", "E", "f", "g", "o", "<", ">", "l", "p", "t", "m", "M", "n", "s",
                          "#", "+", "-", ".", " ", "\t", "0", "1", "2", "3", "4", "6", "9", "64", "255", "\x80", "x"};
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int played = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string s = "mb";
    const std::uint32_t count = 1 + next(16);
    for (std::uint32_t j = 0; j < count; ++j) s += pieces[next(std::size(pieces))];
    const auto buffer = std::make_unique<char[]>(s.size());
    std::copy(s.begin(), s.end(), buffer.get());
    headless::begin("");
    try {
      play_music(std::string_view(buffer.get(), s.size()));
      ++played;
    } catch (const console::ProgramFailure& e) {
      ASSERT_STREQ(e.what(), "Illegal function call") << s;
      ++refused;
    }
  }
  // Both kinds occur, so the loop really exercised both paths.
  EXPECT_GT(played, 100);
  EXPECT_GT(refused, 300);
}

TEST(MusicReader, EmptyAndBlankStringsDoNothing) {
  for (const char* music : {"", " ", "\t \t"}) {
    headless::begin("");
    play_music(music);
    EXPECT_EQ(console::tone_queue_size(console::tone_queue()), 0u);
    EXPECT_EQ(platform::now(), 0);
  }
}

}  // namespace
