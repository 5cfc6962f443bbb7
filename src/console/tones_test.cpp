// The tone queue and the generator's tick, driven tick by tick by hand.
#include "console/tones.hpp"

#include <gtest/gtest.h>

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

}  // namespace
