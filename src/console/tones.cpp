#include "console/tones.hpp"

namespace console {

ToneQueue& tone_queue() {
  static ToneQueue queue;
  return queue;
}

std::uint32_t tone_queue_size(const ToneQueue& q) {
  return q.tail.load(std::memory_order_acquire) - q.head.load(std::memory_order_acquire);
}

bool tone_queue_push(ToneQueue& q, ToneEntry entry) {
  const std::uint32_t tail = q.tail.load(std::memory_order_relaxed);
  if (tail - q.head.load(std::memory_order_acquire) >= ToneQueue::capacity) return false;
  q.entries[tail % ToneQueue::capacity] = entry;
  // Count the tone before the tick can see it, so the counter never drops
  // below the entries that are really waiting.
  if (entry.kind == ToneKind::tone) q.waiting_tones.fetch_add(1, std::memory_order_acq_rel);
  q.tail.store(tail + 1, std::memory_order_release);
  // The producer reads `running` next, to start a stopped generator; the
  // tick stores `running = false` and then reads `tail` once more. Each side
  // must see the other: the fence keeps this store ahead of whatever load of
  // `running` the producer makes next (a store still in the writer's buffer
  // while it loads would let both sides miss each other and leave the entry
  // in a stopped queue), and the tick's side is sequentially consistent.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return true;
}

TickOutcome tone_tick(ToneQueue& q) {
  if (!q.running.load(std::memory_order_acquire)) return {};
  std::uint32_t left = q.ticks_left.load(std::memory_order_relaxed);
  if (left > 0) {
    --left;
    q.ticks_left.store(left, std::memory_order_release);
    if (left > 0) return {};
  }
  const std::uint32_t head = q.head.load(std::memory_order_relaxed);
  if (head == q.tail.load(std::memory_order_seq_cst)) {
    q.frequency.store(0, std::memory_order_release);
    q.running.store(false, std::memory_order_seq_cst);
    // An entry appended while we stopped would find the generator still
    // running and not start it: look once more, and keep going if so.
    if (head != q.tail.load(std::memory_order_seq_cst)) q.running.store(true, std::memory_order_seq_cst);
    return {};
  }
  const ToneEntry entry = q.entries[head % ToneQueue::capacity];
  q.head.store(head + 1, std::memory_order_release);
  q.frequency.store(entry.frequency, std::memory_order_release);
  q.ticks_left.store(entry.ticks, std::memory_order_release);
  if (entry.kind == ToneKind::tone) q.waiting_tones.fetch_sub(1, std::memory_order_acq_rel);
  return {true, entry};
}

void reset_tone_queue(ToneQueue& q) {
  q.running.store(false);
  q.head.store(0);
  q.tail.store(0);
  q.waiting_tones.store(0);
  q.ticks_left.store(0);
  q.frequency.store(0);
}

}  // namespace console
