/*
 * Carries frequency changes from the ticking thread to the audio callback through a lock-free
 * ring, and renders them as a square wave. Events are stamped with a run and a tick; render()
 * converts these to sample positions and applies each event when its sample is reached.
 */
#include "platform/sdl/tone_synth.hpp"

#include "console/tones.hpp"

namespace sdl_audio {
namespace {

constexpr std::int64_t tick_periods = console::tick_periods;
constexpr std::int64_t clock_hz = console::tick_clock_hz;

}  // namespace

std::int64_t tick_time_ns(std::int64_t k) {
  // The product is taken in 128 bits because it can outgrow 64 for large k.
  return static_cast<std::int64_t>(static_cast<__int128>(k) * tick_periods * 1'000'000'000 / clock_hz);
}

std::int64_t tick_sample(std::int64_t k, int rate) {
  const __int128 num = static_cast<__int128>(k) * tick_periods * rate;
  // Rounds up, giving the first sample at or after the tick.
  return static_cast<std::int64_t>((num + clock_hz - 1) / clock_hz);
}

bool push_event(ToneEvents& ev, const ToneEvent& e) {
  const std::uint32_t tail = ev.tail.load(std::memory_order_relaxed);
  // The counters run freely and their unsigned difference survives wraparound. A full ring refuses
  // the event.
  if (tail - ev.head.load(std::memory_order_acquire) >= ToneEvents::capacity) return false;
  ev.ring[tail % ToneEvents::capacity] = e;
  // The release store publishes the slot after it is written; pop_event likewise frees it after
  // the copy.
  ev.tail.store(tail + 1, std::memory_order_release);
  return true;
}

bool peek_event(const ToneEvents& ev, ToneEvent& e) {
  const std::uint32_t head = ev.head.load(std::memory_order_relaxed);
  if (head == ev.tail.load(std::memory_order_acquire)) return false;
  e = ev.ring[head % ToneEvents::capacity];
  return true;
}

void pop_event(ToneEvents& ev) { ev.head.store(ev.head.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

namespace {

// Applies the events that are due at the renderer's current sample.
void take_due_events(ToneRenderer& r, ToneEvents& events) {
  ToneEvent e;
  while (peek_event(events, e)) {
    if (e.kind == ToneEvent::Kind::start) {
      // The time-to-sample mapping is fixed anew after over a second of quiet, otherwise kept so
      // that runs stay correctly spaced. At rate 44100, with base_sample 103072, a start half a
      // second after the base lands at 125122.
      if (!r.clock_fixed || r.sample - r.quiet_since > r.rate) {
        r.clock_fixed = true;
        r.base_sample = r.sample + r.lead;
        r.base_time_ns = e.time_ns;
      }
      const __int128 offset = static_cast<__int128>(e.time_ns - r.base_time_ns) * r.rate / 1'000'000'000;
      r.anchor = r.base_sample + static_cast<std::int64_t>(offset);
      if (r.anchor < r.sample) r.anchor = r.sample;  // came late: start now
      r.run = e.run;
      r.in_run = true;
      r.frequency = 0;
    } else if (r.in_run && e.run == r.run) {
      // The event stays queued and is looked at again on the next sample.
      if (r.anchor + tick_sample(e.tick, r.rate) > r.sample) return;  // not yet
      r.frequency = e.frequency;
    }
    // (A change of an earlier run, superseded, is dropped.)
    pop_event(events);
    r.quiet_since = r.sample;
  }
}

}  // namespace

void render(ToneRenderer& r, ToneEvents& events, std::int16_t* out, int n) {
  const std::uint32_t rate = static_cast<std::uint32_t>(r.rate);
  for (int i = 0; i < n; ++i, ++r.sample) {
    take_due_events(r, events);
    const std::uint32_t f = r.frequency;
    if (f == 0) {
      r.wave_phase = 0;  // the next tone begins with a whole period
      out[i] = 0;
      continue;
    }
    r.quiet_since = r.sample;
    out[i] = r.wave_phase < rate / 2 ? square_amplitude : static_cast<std::int16_t>(-square_amplitude);
    // Reducing f first means one subtraction keeps the phase below rate. At 441 Hz and rate 44100,
    // a period is 50 samples high, 50 low.
    r.wave_phase += f % rate;
    if (r.wave_phase >= rate) r.wave_phase -= rate;
  }
}

}  // namespace sdl_audio
