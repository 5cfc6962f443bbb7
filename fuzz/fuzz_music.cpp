// Music strings of any bytes. The input is split at newlines into strings
// played one after another, as the reward scene plays its four, so that the
// settings one string leaves are read by the next. The virtual clock bounds
// a long tune.
//
// Besides crashes and sanitizer reports, it stops on: a malformed string
// that fails with anything but "Illegal function call" or changes any
// setting or queues anything before failing; settings out of their ranges;
// a tone entry of a frequency that no note has or of no duration; a
// foreground string that returns while more than the last entry is to come.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "console/errors.hpp"
#include "console/music.hpp"
#include "console/tones.hpp"
#include "platform/headless/headless.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "music fuzz: %s\n", what);
  std::abort();
}

// Every frequency a note can have: the twelve of octave 6 shifted down,
// rounded half up.
const std::set<unsigned>& note_frequencies() {
  static const std::set<unsigned> all = [] {
    const unsigned top[12] = {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};
    std::set<unsigned> s;
    for (const unsigned hz : top) {
      s.insert(hz);
      for (int shift = 1; shift <= 6; ++shift) s.insert((hz >> shift) + ((hz >> (shift - 1)) & 1));
    }
    return s;
  }();
  return all;
}

bool same_settings(const console::MusicState& a, const console::MusicState& b) {
  return a.octave == b.octave && a.default_length == b.default_length && a.tempo == b.tempo &&
         a.articulation == b.articulation && a.background == b.background;
}

void check_trace(std::size_t from) {
  const std::vector<std::string>& trace = headless::trace();
  for (std::size_t i = from; i < trace.size(); ++i) {
    long long tick = 0;
    char kind[8] = {};
    unsigned hz = 0, ticks = 0;
    if (std::sscanf(trace[i].c_str(), "%lld %7s %u %u", &tick, kind, &hz, &ticks) != 4) fault("unreadable trace");
    if (ticks == 0) fault("an entry of no duration");
    if (std::string_view(kind) == "gap" && hz != 0) fault("a gap that sounds");
    if (hz != 0 && note_frequencies().count(hz) == 0) fault("a frequency that no note has");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  headless::Options options;
  options.time_limit = 4'000'000;  // four seconds of music
  headless::begin("", options);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  try {
    while (start <= input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      const std::string_view music = input.substr(start, end - start);
      start = end + 1;

      const console::MusicState before = console::music_state();
      const std::uint32_t queued_before = console::tone_queue_size(console::tone_queue());
      const std::size_t traced_before = headless::trace().size();
      try {
        console::play_music(music);
      } catch (const console::ProgramFailure& e) {
        if (std::string_view(e.what()) != "Illegal function call") fault("a failure other than Illegal function call");
        if (!same_settings(before, console::music_state())) fault("a malformed string changed the settings");
        if (console::tone_queue_size(console::tone_queue()) != queued_before ||
            headless::trace().size() != traced_before)
          fault("a malformed string queued tones");
        continue;
      }
      const console::MusicState& now = console::music_state();
      if (now.octave < 0 || now.octave > 6) fault("octave out of range");
      if (now.default_length < 1 || now.default_length > 64) fault("length out of range");
      if (now.tempo < 32 || now.tempo > 255) fault("tempo out of range");
      const console::ToneQueue& q = console::tone_queue();
      if (console::tone_queue_size(q) > console::ToneQueue::capacity) fault("queue overfull");
      if (!now.background && (q.waiting_tones.load() | q.ticks_left.load()) >= 2)
        fault("a foreground string returned with more than its last entry to come");
      check_trace(traced_before);
    }
  } catch (const console::ProgramExit& e) {
    // The tune ran past the time allowed for one input.
    if (e.status != headless::time_limit_status) fault("the program ended");
    check_trace(0);
  }
  return 0;
}
