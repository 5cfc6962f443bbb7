// The tone generator's sound. The generator's tick (2048 periods of the
// 1193180 Hz clock) runs on its own timer thread, in real time, so that the
// music player sees the queue's counters move tick by tick; every change of
// frequency is sent, with the number of the tick it happened at, to the
// audio callback, which renders it a fixed lead later at exactly the sample
// that tick falls on. Durations in the sound are therefore exact to the
// sample (counted from the tick numbers, never from the wall clock), while
// the picture and the music player keep real time.
#pragma once

#include <atomic>
#include <cstdint>

namespace sdl_audio {

inline constexpr std::int16_t square_amplitude = 3000;  // about -21 dB of full scale

// When tick k of a run of the generator falls, counted from the run's start
// (tick 0), exactly: k * 2048 / 1193180 s, in nanoseconds rounded down.
std::int64_t tick_time_ns(std::int64_t k);
// The first sample at or after tick k, counted from the run's first sample.
std::int64_t tick_sample(std::int64_t k, int rate);

// What the tick thread tells the audio callback.
struct ToneEvent {
  enum class Kind : std::uint8_t { start, change } kind = Kind::change;
  std::uint32_t run = 0;       // which run of the generator (it stops when the queue is empty)
  std::int64_t tick = 0;       // change: the tick it happened at
  std::int64_t time_ns = 0;    // start: the clock at the run's tick 0
  std::uint32_t frequency = 0; // change: what sounds from that tick on; 0 silence
};

// A fixed ring from the tick thread (the one producer) to the audio callback
// (the one consumer); nothing allocates.
struct ToneEvents {
  static constexpr std::uint32_t capacity = 1024;
  ToneEvent ring[capacity];
  std::atomic<std::uint32_t> head{0};  // next to take
  std::atomic<std::uint32_t> tail{0};  // next free place
};
bool push_event(ToneEvents& events, const ToneEvent& e);  // false when full
bool peek_event(const ToneEvents& events, ToneEvent& e);   // false when empty
void pop_event(ToneEvents& events);

struct ToneRenderer {
  int rate = 44100;          // samples a second
  int lead = 3 * 1024;       // samples between a tick's time and its sound
  std::int64_t sample = 0;   // samples written so far
  // The clock's time of a sample, fixed at the first run and again after a
  // second of silence (so the audio clock and the system clock cannot drift
  // apart between tunes).
  bool clock_fixed = false;
  std::int64_t base_sample = 0, base_time_ns = 0;
  std::int64_t quiet_since = 0;  // sample of the last event or sound
  std::uint32_t run = 0;
  bool in_run = false;
  std::int64_t anchor = 0;       // the sample of the run's tick 0
  std::uint32_t frequency = 0;
  std::uint32_t wave_phase = 0;  // 0..rate-1 through one period of the square wave
};

// Writes n samples, applying each event at its sample (or at once, when it
// came too late for that).
void render(ToneRenderer& r, ToneEvents& events, std::int16_t* out, int n);

}  // namespace sdl_audio
