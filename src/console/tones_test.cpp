// The tone queue and the generator's tick, driven tick by tick by hand.
#include "console/tones.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using console::ToneEntry;
using console::ToneKind;
using console::ToneQueue;

struct Started {
  int tick;
  ToneEntry entry;
};

// Runs the tick until the generator stops (or `limit` ticks), keeping what
// each tick started; tick numbers count from 1.
std::vector<Started> run_ticks(ToneQueue& q, int limit = 100000) {
  std::vector<Started> out;
  for (int t = 1; t <= limit && q.running.load(); ++t) {
    const console::TickOutcome o = console::tone_tick(q);
    if (o.started) out.push_back({t, o.entry});
  }
  return out;
}

class ToneQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { console::reset_tone_queue(q); }
  ToneQueue q;
};

TEST_F(ToneQueueTest, EachEntryLastsExactlyItsTicksAndTheNextFollowsAtOnce) {
  const ToneEntry entries[] = {{ToneKind::tone, 262, 5}, {ToneKind::gap, 0, 1}, {ToneKind::tone, 0, 3},
                               {ToneKind::tone, 440, 2}};
  for (const ToneEntry& e : entries) ASSERT_TRUE(console::tone_queue_push(q, e));
  q.running.store(true);
  const std::vector<Started> s = run_ticks(q);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].tick, 1);
  EXPECT_EQ(s[1].tick, 6);
  EXPECT_EQ(s[2].tick, 7);
  EXPECT_EQ(s[3].tick, 10);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(s[i].entry.kind, entries[i].kind);
    EXPECT_EQ(s[i].entry.frequency, entries[i].frequency);
    EXPECT_EQ(s[i].entry.ticks, entries[i].ticks);
  }
  // The last entry's two ticks are 10 and 11; tick 12 finds the queue
  // empty, falls silent and stops.
  EXPECT_FALSE(q.running.load());
  EXPECT_EQ(q.frequency.load(), 0u);
  EXPECT_EQ(q.ticks_left.load(), 0u);
  EXPECT_EQ(console::tone_queue_size(q), 0u);
}

TEST_F(ToneQueueTest, CountersFollowTonesButNotGaps) {
  ASSERT_TRUE(console::tone_queue_push(q, {ToneKind::tone, 523, 2}));
  ASSERT_TRUE(console::tone_queue_push(q, {ToneKind::gap, 0, 2}));
  ASSERT_TRUE(console::tone_queue_push(q, {ToneKind::tone, 587, 3}));
  EXPECT_EQ(q.waiting_tones.load(), 2u);
  q.running.store(true);

  struct After {
    std::uint32_t waiting, left, frequency;
  };
  // Tick by tick: tone 523 (2 ticks), gap (2 ticks), tone 587 (3 ticks).
  const After expected[] = {{1, 2, 523}, {1, 1, 523}, {1, 2, 0}, {1, 1, 0},
                            {0, 3, 587}, {0, 2, 587}, {0, 1, 587}, {0, 0, 0}};
  for (const After& a : expected) {
    console::tone_tick(q);
    EXPECT_EQ(q.waiting_tones.load(), a.waiting);
    EXPECT_EQ(q.ticks_left.load(), a.left);
    EXPECT_EQ(q.frequency.load(), a.frequency);
  }
  EXPECT_FALSE(q.running.load());
}

TEST_F(ToneQueueTest, HoldsThirtyEightEntriesAndTheSoundingOneIsNotAmongThem) {
  for (std::uint32_t i = 0; i < ToneQueue::capacity; ++i)
    ASSERT_TRUE(console::tone_queue_push(q, {i % 2 ? ToneKind::gap : ToneKind::tone, 100, 4}));
  EXPECT_EQ(ToneQueue::capacity, 38u);
  EXPECT_EQ(console::tone_queue_size(q), 38u);
  EXPECT_EQ(q.waiting_tones.load(), 19u);
  EXPECT_FALSE(console::tone_queue_push(q, {ToneKind::tone, 200, 4}));
  EXPECT_EQ(q.waiting_tones.load(), 19u);  // a refused entry counts nothing

  q.running.store(true);
  console::tone_tick(q);  // takes the first entry: room for one more
  EXPECT_EQ(console::tone_queue_size(q), 37u);
  EXPECT_TRUE(console::tone_queue_push(q, {ToneKind::tone, 200, 4}));
  EXPECT_FALSE(console::tone_queue_push(q, {ToneKind::tone, 300, 4}));

  // Everything queued comes out in order, the late entry last.
  const std::vector<Started> s = run_ticks(q);
  ASSERT_EQ(s.size(), 38u);
  EXPECT_EQ(s.back().entry.frequency, 200);
  EXPECT_EQ(s.back().tick, 38 * 4);  // counted from the tick after the first entry started
}

TEST_F(ToneQueueTest, TheRingWrapsAroundManyTimes) {
  // 500 entries through a ring of 38, refilled whenever there is room.
  int pushed = 0;
  int taken = 0;
  q.running.store(true);
  while (taken < 500) {
    while (pushed < 500 && console::tone_queue_push(q, {ToneKind::tone, static_cast<std::uint16_t>(pushed), 1}))
      ++pushed;
    const console::TickOutcome o = console::tone_tick(q);
    if (o.started) {
      ASSERT_EQ(o.entry.frequency, taken);
      ++taken;
    }
  }
  EXPECT_EQ(q.waiting_tones.load(), 0u);
}

TEST_F(ToneQueueTest, AStoppedGeneratorDoesNothing) {
  ASSERT_TRUE(console::tone_queue_push(q, {ToneKind::tone, 440, 3}));
  const console::TickOutcome o = console::tone_tick(q);
  EXPECT_FALSE(o.started);
  EXPECT_EQ(console::tone_queue_size(q), 1u);
  EXPECT_EQ(q.waiting_tones.load(), 1u);
}

TEST_F(ToneQueueTest, ResetEmptiesAndSilences) {
  ASSERT_TRUE(console::tone_queue_push(q, {ToneKind::tone, 440, 3}));
  q.running.store(true);
  console::tone_tick(q);
  console::reset_tone_queue(q);
  EXPECT_FALSE(q.running.load());
  EXPECT_EQ(console::tone_queue_size(q), 0u);
  EXPECT_EQ(q.waiting_tones.load(), 0u);
  EXPECT_EQ(q.ticks_left.load(), 0u);
  EXPECT_EQ(q.frequency.load(), 0u);
}

// The music player and the generator's tick on two real threads, as on the
// desktop: the player appends an entry and starts the generator unless it
// runs (as platform::start_tone_generator does), just as the tick finds the
// queue empty and stops. Whichever wins, no entry is ever left unplayed in a
// stopped queue.
TEST_F(ToneQueueTest, APlayerAndATickOnTwoThreadsNeverLeaveAnEntryUnplayed) {
  constexpr int rounds = 400, entries = 50;
  int stranded_rounds = 0;
  for (int round = 0; round < rounds; ++round) {
    console::reset_tone_queue(q);
    std::atomic<bool> player_done{false};
    std::atomic<int> started{0};
    std::thread tick([&] {
      // Ticks until the player has finished and the generator has stopped.
      for (;;) {
        const bool done = player_done.load(std::memory_order_acquire);
        if (console::tone_tick(q).started) started.fetch_add(1, std::memory_order_relaxed);
        if (done && !q.running.load(std::memory_order_seq_cst)) return;
      }
    });
    bool stranded = false;
    for (int i = 0; i < entries && !stranded; ++i) {
      // The next entry just when the tick has taken the last one and is
      // about to find the queue empty, a little later each time.
      auto stopped_since = std::chrono::steady_clock::time_point::max();
      while (console::tone_queue_size(q) != 0) {
        // Stopped with an entry waiting, and still so a while later (the
        // tick may stop for a moment and then take it): nothing will ever
        // play it.
        const auto now = std::chrono::steady_clock::now();
        if (q.running.load(std::memory_order_seq_cst)) {
          stopped_since = std::chrono::steady_clock::time_point::max();
        } else if (stopped_since == std::chrono::steady_clock::time_point::max()) {
          stopped_since = now;
        } else if (now - stopped_since > std::chrono::milliseconds(100)) {
          stranded = true;
          break;
        }
        std::this_thread::yield();
      }
      // A short busy pause of varying length, so the two threads meet at
      // every point of the tick.
      volatile int spin = 0;
      while (spin < (round + i) % 32) spin = spin + 1;
      if (!console::tone_queue_push(q, {ToneKind::tone, 440, 1})) ADD_FAILURE() << "the queue is full";
      if (!q.running.load(std::memory_order_seq_cst)) q.running.store(true, std::memory_order_seq_cst);
    }
    player_done.store(true, std::memory_order_release);
    tick.join();
    stranded_rounds += stranded || console::tone_queue_size(q) != 0;
  }
  EXPECT_EQ(stranded_rounds, 0) << "rounds of " << rounds << " left an entry unplayed";
}

}  // namespace
