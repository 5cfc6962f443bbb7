// Reading the headless tone trace back in tests, and the reward scene's tune
// as the music player must queue it.
#pragma once

#include <ostream>
#include <vector>

namespace tunes {

struct Entry {
  bool tone;  // a tone entry; otherwise a gap entry
  int hz;
  int ticks;
  bool operator==(const Entry&) const = default;
};
inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << (e.tone ? "tone " : "gap ") << e.hz << " " << e.ticks;
}

struct Traced {
  long long tick;  // the tick on which the generator started the entry
  Entry entry;
};

// The entries of headless::trace() so far; a malformed line fails the test.
std::vector<Traced> traced();
std::vector<Entry> entries_of(const std::vector<Traced>& t);

// Lets the virtual clock run until the generator has played everything.
void play_to_the_end();

// The goblet's tune entry by entry: 25 notes each with its gap, then the
// closing pause (51 entries, 2915 ticks).
inline std::vector<Entry> reward_tune() {
  std::vector<Entry> e;
  const auto note = [&](int hz, int tone, int gap) {
    e.push_back({true, hz, tone});
    e.push_back({false, 0, gap});
  };
  note(262, 262, 37);
  note(330, 130, 18);
  note(392, 130, 18);
  for (int i = 0; i < 8; ++i) note(523, 64, 9);
  for (int i = 0; i < 8; ++i) note(587, 64, 9);
  note(659, 262, 37);
  note(587, 262, 37);
  note(523, 130, 18);
  note(523, 64, 9);
  note(523, 31, 4);
  note(523, 130, 18);
  e.push_back({true, 0, 150});
  return e;
}

}  // namespace tunes
