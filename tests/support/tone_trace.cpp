/*
 * Turns the headless trace's text lines into entries that tests can compare, and runs the clock
 * until the tone queue stops, so that a tune is complete before it is read.
 */
#include "support/tone_trace.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/tones.hpp"
#include "platform/headless/headless.hpp"

namespace tunes {

std::vector<Traced> traced() {
  std::vector<Traced> out;
  for (const std::string& line : headless::trace()) {
    long long tick = 0;
    char kind[8] = {};
    int hz = 0, ticks = 0;
    // All four fields must convert, or the line is reported and left out; %7s leaves room in kind
    // for the terminator.
    if (std::sscanf(line.c_str(), "%lld %7s %d %d", &tick, kind, &hz, &ticks) != 4) {
      ADD_FAILURE() << "trace line " << line;
      continue;
    }
    // Any word but "tone" counts as a gap: "5 gap 0 37" gives tick 5 and {false, 0, 37}.
    out.push_back({tick, {std::string(kind) == "tone", hz, ticks}});
  }
  return out;
}

std::vector<Entry> entries_of(const std::vector<Traced>& t) {
  std::vector<Entry> out;
  for (const Traced& x : t) out.push_back(x.entry);
  return out;
}

void play_to_the_end() {
  console::ToneQueue& q = console::tone_queue();
  // The pass limit turns a generator that never stops into a test failure instead of a hang.
  for (int i = 0; i < 10000 && q.running.load(); ++i) console::pump_keyboard_until(platform::now() + 10'000);
  ASSERT_FALSE(q.running.load()) << "the generator never stopped";
}

}  // namespace tunes
