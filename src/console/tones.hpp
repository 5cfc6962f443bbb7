// The tone queue between the music player (the program's thread) and the
// tone generator's tick (the platform's timer or audio thread). A fixed ring
// of 38 entries with atomic counters; the tick allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>

namespace console {

enum class ToneKind : std::uint8_t { tone, gap };

struct ToneEntry {
  ToneKind kind = ToneKind::tone;
  std::uint16_t frequency = 0;  // whole hertz; 0 is silence
  std::uint16_t ticks = 0;      // duration in ticks of 2048 / 1193180 s
};

inline constexpr int tick_clock_hz = 1193180;
inline constexpr int tick_periods = 2048;

// The time of tick k in microseconds from tick 0, and the first tick whose
// time is after `micros`: the platforms that run the tick on their own
// clock count with these.
constexpr std::int64_t tick_time_micros(std::int64_t k) {
  return k * tick_periods * 1'000'000 / tick_clock_hz;
}
constexpr std::int64_t first_tick_after(std::int64_t micros) {
  std::int64_t k = micros * tick_clock_hz / (tick_periods * 1'000'000LL);
  while (tick_time_micros(k) <= micros) ++k;
  return k;
}

struct ToneQueue {
  static constexpr std::uint32_t capacity = 38;
  ToneEntry entries[capacity];
  std::atomic<std::uint32_t> head{0};           // next entry the tick takes
  std::atomic<std::uint32_t> tail{0};           // next free place
  std::atomic<std::uint32_t> waiting_tones{0};  // tone entries queued, not started
  std::atomic<std::uint32_t> ticks_left{0};     // of the entry now sounding
  std::atomic<std::uint32_t> frequency{0};      // what sounds now; 0 silence
  std::atomic<bool> running{false};
};

// The one queue of the run.
ToneQueue& tone_queue();

// Appends an entry; false (nothing changed) when the queue is full.
bool tone_queue_push(ToneQueue& q, ToneEntry entry);
std::uint32_t tone_queue_size(const ToneQueue& q);

// What one tick did: whether it started an entry, and which.
struct TickOutcome {
  bool started = false;
  ToneEntry entry{};
};
// One tick of the generator: counts down the sounding entry or takes the
// next one; falls silent and stops when the queue is empty.
TickOutcome tone_tick(ToneQueue& q);

void reset_tone_queue(ToneQueue& q);

}  // namespace console
