// tone_recorder ENTRY...
// Plays tone-queue entries through the desktop platform's tone generator
// (the SDL audio callback), feeding the queue as it empties, and exits once
// the generator has stopped and the last samples are out. Each ENTRY is
// t,FREQUENCY,TICKS (a tone entry; frequency 0 is a pause) or g,TICKS (the
// silent gap after a note). With SDL_AUDIODRIVER=disk the sound lands in a
// file to be measured.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "console/platform.hpp"
#include "console/tones.hpp"

namespace {

bool parse_entry(const std::string& arg, console::ToneEntry& e) {
  unsigned long f = 0, ticks = 0;
  char kind = 0;
  int used = 0;
  if (std::sscanf(arg.c_str(), "t,%lu,%lu%n", &f, &ticks, &used) == 2 && used == static_cast<int>(arg.size())) {
    kind = 't';
  } else if (std::sscanf(arg.c_str(), "g,%lu%n", &ticks, &used) == 1 && used == static_cast<int>(arg.size())) {
    kind = 'g';
  }
  if (!kind || f > 65535 || ticks < 1 || ticks > 65535) return false;
  e = {kind == 't' ? console::ToneKind::tone : console::ToneKind::gap, static_cast<std::uint16_t>(f),
       static_cast<std::uint16_t>(ticks)};
  return true;
}

// The platform started for the run and finished however main ends.
struct PlatformRun {
  PlatformRun() { platform::start(); }
  ~PlatformRun() { platform::finish(); }
};

}  // namespace

int main(int argc, char** argv) {
  const PlatformRun platform_run;
  std::vector<console::ToneEntry> entries;
  for (int i = 1; i < argc; ++i) {
    console::ToneEntry e;
    if (!parse_entry(argv[i], e)) {
      std::fprintf(stderr, "tone_recorder: bad entry '%s' (t,FREQUENCY,TICKS or g,TICKS)\n", argv[i]);
      return 2;
    }
    entries.push_back(e);
  }
  console::ToneQueue& q = console::tone_queue();
  console::reset_tone_queue(q);
  std::size_t next = 0;
  const auto feed = [&] {
    while (next < entries.size() && console::tone_queue_push(q, entries[next])) ++next;
  };
  feed();
  platform::start_tone_generator(q);
  using namespace std::chrono_literals;
  while (next < entries.size()) {
    std::this_thread::sleep_for(2ms);
    feed();
    if (!q.running.load()) {
      std::fprintf(stderr, "tone_recorder: the queue ran dry before every entry was in\n");
      return 1;
    }
  }
  while (q.running.load()) std::this_thread::sleep_for(2ms);
  // Let the device play out what it holds (a few buffers of silence).
  std::this_thread::sleep_for(300ms);
  return 0;
}
