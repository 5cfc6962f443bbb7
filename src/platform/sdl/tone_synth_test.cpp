#include "platform/sdl/tone_synth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/tones.hpp"
#include "support/tone_trace.hpp"

namespace {

using console::ToneEntry;
using console::ToneKind;
using console::ToneQueue;
using sdl_audio::ToneEvent;
using sdl_audio::ToneEvents;
using sdl_audio::ToneRenderer;

constexpr int rate = 44100;
constexpr int lead = 3 * 1024;

// The tune of the reward scene as the music player queues it.
std::vector<ToneEntry> reward_tune() {
  std::vector<ToneEntry> out;
  for (const tunes::Entry& e : tunes::reward_tune())
    out.push_back({e.tone ? ToneKind::tone : ToneKind::gap, static_cast<std::uint16_t>(e.hz),
                   static_cast<std::uint16_t>(e.ticks)});
  return out;
}

ToneEvent start_event(std::uint32_t run, std::int64_t time_ns) {
  ToneEvent e;
  e.kind = ToneEvent::Kind::start;
  e.run = run;
  e.time_ns = time_ns;
  return e;
}

ToneEvent change_event(std::uint32_t run, std::int64_t tick, std::uint32_t f) {
  ToneEvent e;
  e.run = run;
  e.tick = tick;
  e.frequency = f;
  return e;
}

// Does what the tick thread does for one run: ticks the queue until it
// stops, feeding it whenever it has room (a quick music player), and sends
// each change of frequency.
void tick_run(const std::vector<ToneEntry>& entries, std::uint32_t run, std::int64_t time_ns, ToneEvents& events) {
  static ToneQueue q;
  console::reset_tone_queue(q);
  std::size_t next = 0;
  const auto feed = [&] {
    while (next < entries.size() && console::tone_queue_push(q, entries[next])) ++next;
  };
  feed();
  q.running.store(true);
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(run, time_ns)));
  std::uint32_t sounding = 0;
  for (std::int64_t k = 1; q.running.load(); ++k) {
    console::tone_tick(q);
    feed();
    const std::uint32_t f = q.frequency.load();
    if (f != sounding) {
      ASSERT_TRUE(sdl_audio::push_event(events, change_event(run, k, f)));
    }
    sounding = f;
  }
  EXPECT_EQ(next, entries.size());
}

std::vector<std::int16_t> render(ToneRenderer& r, ToneEvents& events, std::int64_t n, int chunk) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; i += chunk)
    sdl_audio::render(r, events, out.data() + i, static_cast<int>(std::min<std::int64_t>(chunk, n - i)));
  return out;
}

struct Stretch {
  int frequency;  // 0 for silence
  std::int64_t begin, length;
};

std::vector<Stretch> stretches_of(const std::vector<std::int16_t>& s) {
  // A tone is a stretch of full-height samples; silence is zeros.
  std::vector<Stretch> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const bool sound = s[i] != 0;
    std::size_t j = i;
    while (j < s.size() && (s[j] != 0) == sound) {
      EXPECT_TRUE(s[j] == 0 || s[j] == sdl_audio::square_amplitude || s[j] == -sdl_audio::square_amplitude);
      ++j;
    }
    int f = 0;
    if (sound) {
      // Every tone begins with a whole period, high half first.
      EXPECT_GT(s[i], 0) << "tone at sample " << i;
      std::vector<std::size_t> rises;
      for (std::size_t k = i + 1; k < j; ++k)
        if (s[k - 1] < 0 && s[k] > 0) rises.push_back(k);
      EXPECT_GE(rises.size(), 2U);
      const double measured = static_cast<double>(rises.size() - 1) * rate / static_cast<double>(rises.back() - rises.front());
      f = static_cast<int>(measured + 0.5);
      EXPECT_NEAR(measured, f, 0.5);
    }
    out.push_back({f, static_cast<std::int64_t>(i), static_cast<std::int64_t>(j - i)});
    i = j;
  }
  return out;
}

TEST(TickTime, ExactFractionsOfTheClock) {
  EXPECT_EQ(sdl_audio::tick_time_ns(0), 0);
  EXPECT_EQ(sdl_audio::tick_time_ns(1), 1716421);  // 2048 / 1193180 s
  EXPECT_EQ(sdl_audio::tick_time_ns(1193180), 2048LL * 1'000'000'000);
  // An hour of ticks later, still exact: no rounding builds up.
  EXPECT_EQ(sdl_audio::tick_time_ns(1193180LL * 1000), 2048LL * 1000 * 1'000'000'000);
  EXPECT_EQ(sdl_audio::tick_sample(0, rate), 0);
  EXPECT_EQ(sdl_audio::tick_sample(1, rate), 76);      // 75.69 samples, the next whole one
  EXPECT_EQ(sdl_audio::tick_sample(1193180, rate), 2048LL * rate);
  EXPECT_EQ(sdl_audio::tick_sample(2915, rate), 220649);  // 220648.58
}

TEST(ToneEvents, ARingInOrderThatRefusesWhenFull) {
  static ToneEvents events;
  ToneEvent e;
  EXPECT_FALSE(sdl_audio::peek_event(events, e));
  for (std::uint32_t i = 0; i < ToneEvents::capacity; ++i)
    ASSERT_TRUE(sdl_audio::push_event(events, change_event(1, i, i)));
  EXPECT_FALSE(sdl_audio::push_event(events, change_event(1, 9999, 0)));
  for (std::uint32_t i = 0; i < ToneEvents::capacity; ++i) {
    ASSERT_TRUE(sdl_audio::peek_event(events, e));
    EXPECT_EQ(e.tick, i);
    sdl_audio::pop_event(events);
  }
  EXPECT_FALSE(sdl_audio::peek_event(events, e));
}

TEST(ToneRenderer, TheRewardTuneToTheSample) {
  const std::vector<ToneEntry> tune = reward_tune();
  ASSERT_EQ(tune.size(), 51U);  // 25 notes with their gaps, one pause
  // Each entry from its first tick to the next entry's, silences merged;
  // the run's tick 0 sounds `lead` samples after it was reported.
  std::vector<Stretch> expected;
  std::int64_t tick = 1;
  for (const ToneEntry& e : tune) {
    const std::int64_t from = lead + sdl_audio::tick_sample(tick, rate);
    const std::int64_t to = lead + sdl_audio::tick_sample(tick + e.ticks, rate);
    if (!expected.empty() && expected.back().frequency == 0 && e.frequency == 0)
      expected.back().length = to - expected.back().begin;
    else
      expected.push_back({e.frequency, from, to - from});
    tick += e.ticks;
  }
  EXPECT_EQ(tick - 1, 2915);

  for (const int chunk : {1024, 441, 1}) {
    static ToneEvents events;
    tick_run(tune, 1, 5'000'000'000, events);
    ToneRenderer r;
    r.rate = rate;
    r.lead = lead;
    std::vector<Stretch> got = stretches_of(render(r, events, 6 * rate, chunk));
    ASSERT_GE(got.size(), 2U);
    EXPECT_EQ(got.front().frequency, 0);
    EXPECT_EQ(got.front().length, lead + sdl_audio::tick_sample(1, rate));  // silence before the first tick
    got.erase(got.begin());
    // The closing pause runs into the silence after the tune.
    ASSERT_EQ(got.size(), expected.size()) << "chunk " << chunk;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(got[i].frequency, expected[i].frequency) << "stretch " << i << ", chunk " << chunk;
      EXPECT_EQ(got[i].begin, expected[i].begin) << "stretch " << i << ", chunk " << chunk;
      if (i + 1 < expected.size()) {
        EXPECT_EQ(got[i].length, expected[i].length) << "stretch " << i << ", chunk " << chunk;
      }
    }
    EXPECT_GE(got.back().length, expected.back().length);
  }
}

TEST(ToneRenderer, TheWaveHasExactlyTheFrequencysPeriods) {
  for (const std::uint16_t f : {37, 262, 523, 659, 4186, 7902}) {
    static ToneEvents events;
    tick_run({{ToneKind::tone, f, 5000}}, 1, 0, events);
    ToneRenderer r;
    r.rate = rate;
    r.lead = lead;
    const std::vector<std::int16_t> s = render(r, events, lead + sdl_audio::tick_sample(5010, rate), 1024);
    const std::int64_t from = lead + sdl_audio::tick_sample(1, rate);
    const std::int64_t to = lead + sdl_audio::tick_sample(5001, rate);
    std::int64_t rises = 0;
    for (std::int64_t k = from + 1; k < to; ++k)
      if (s[k - 1] < 0 && s[k] > 0) ++rises;
    EXPECT_GT(s[from], 0) << f;
    EXPECT_EQ(s[from - 1], 0) << f;
    EXPECT_EQ(rises, (to - 1 - from) * f / rate) << f;
    EXPECT_EQ(s[to], 0) << f;
    EXPECT_NE(s[to - 1], 0) << f;
  }
}

TEST(ToneRenderer, RunsKeepTheirDistanceInTime) {
  // A second run 0.5 s after the first is heard 0.5 s after it, to the
  // sample; one 3 s after silence starts afresh, a lead from now.
  static ToneEvents events;
  ToneRenderer r;
  r.rate = rate;
  r.lead = lead;
  const std::int64_t t0 = 1'000'000'000;
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(1, t0)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(1, 1, 440)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(1, 101, 0)));
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(2, t0 + 500'000'000)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(2, 1, 880)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(2, 101, 0)));
  std::vector<Stretch> got = stretches_of(render(r, events, rate, 1024));
  ASSERT_EQ(got.size(), 5U);
  EXPECT_EQ(got[1].frequency, 440);
  EXPECT_EQ(got[1].begin, lead + 76);
  EXPECT_EQ(got[1].length, sdl_audio::tick_sample(101, rate) - 76);
  EXPECT_EQ(got[3].frequency, 880);
  EXPECT_EQ(got[3].begin, lead + rate / 2 + 76);

  // Three seconds later (the renderer has been quiet): the clock is fixed
  // again, so the run starts a lead after the renderer sees it.
  render(r, events, 2 * rate, 1024);
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(3, t0 + 3'500'000'000)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(3, 1, 440)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(3, 101, 0)));
  const std::int64_t now = r.sample;
  got = stretches_of(render(r, events, rate, 1024));
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[1].begin, lead + 76);
  EXPECT_GT(now, 0);
}

TEST(ToneRenderer, ChangesThatComeLateSoundAtOnce) {
  // A tick thread that fell behind: its run began long before the renderer
  // learnt of it (within the fixed clock), so the sound starts right away,
  // and later changes keep their distances from there.
  static ToneEvents events;
  ToneRenderer r;
  r.rate = rate;
  r.lead = lead;
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(1, 0)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(1, 1, 0)));
  render(r, events, 10000, 1000);
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(2, 0)));  // "at" the first run's time
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(2, 1, 523)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(2, 21, 0)));
  const std::vector<std::int16_t> s = render(r, events, 3000, 1000);
  std::vector<Stretch> got = stretches_of(s);
  ASSERT_EQ(got.size(), 3U);
  EXPECT_EQ(got[0].length, sdl_audio::tick_sample(1, rate));
  EXPECT_EQ(got[1].frequency, 523);
  EXPECT_EQ(got[1].length, sdl_audio::tick_sample(21, rate) - sdl_audio::tick_sample(1, rate));
}

TEST(ToneRenderer, ChangesOfAnEarlierRunAreDropped) {
  static ToneEvents events;
  ToneRenderer r;
  r.rate = rate;
  r.lead = 0;
  ASSERT_TRUE(sdl_audio::push_event(events, start_event(2, 0)));
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(1, 1, 440)));  // stale
  ASSERT_TRUE(sdl_audio::push_event(events, change_event(2, 2, 660)));
  const std::vector<Stretch> got = stretches_of(render(r, events, 1000, 100));
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].length, sdl_audio::tick_sample(2, rate));
  EXPECT_EQ(got[1].frequency, 660);
}

}  // namespace
