/*
 * Feeds runs of lock states to a fresh watch and checks the verdict at each key. The parameterized
 * cases make one switch and then press several keys, while the last test switches the same watch
 * twice.
 */
#include "platform/sdl/caps_watch.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using sdl_caps::Verdict;

struct Key {
  bool lock_on;
  Verdict expected;
};

struct WatchCase {
  const char* what;
  bool switched_on;
  std::vector<Key> keys;
};

class CapsWatch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CapsWatch, NamesTheLockThatCounts) {
  const WatchCase& c = GetParam();
  sdl_caps::Watch watch;
  sdl_caps::switched(watch, c.switched_on);
  for (std::size_t i = 0; i < c.keys.size(); ++i)
    EXPECT_EQ(sdl_caps::at_key(watch, c.keys[i].lock_on), c.keys[i].expected) << c.what << ", key " << i;
}

constexpr Key on{true, Verdict::keep};
constexpr Key off{false, Verdict::keep};
// The same lock state as `off` with the other verdict, which can come only at the first key after
// a successful switch.
constexpr Key taken_back{false, Verdict::use_own};

INSTANTIATE_TEST_SUITE_P(
    Keys, CapsWatch,
    ::testing::Values(WatchCase{"the lock stays on", true, {on, on, on}},
                      WatchCase{"the lock is taken back at the first key", true, {taken_back, off, off}},
                      // Once it has followed, the lock is the user's to switch off.
                      WatchCase{"the user switches the followed lock off", true, {on, off, off, on}},
                      WatchCase{"the lock could not be switched on", false, {off, off, on}}));

// The second key finds the lock off and still gets keep, because the first one disarmed the watch;
// another switch makes an unlit lock count again.
TEST(CapsWatch, AWatchStartsAgainWithEachSwitch) {
  sdl_caps::Watch watch;
  sdl_caps::switched(watch, true);
  EXPECT_EQ(sdl_caps::at_key(watch, true), Verdict::keep);
  EXPECT_EQ(sdl_caps::at_key(watch, false), Verdict::keep);
  sdl_caps::switched(watch, true);
  EXPECT_EQ(sdl_caps::at_key(watch, false), Verdict::use_own);
}

}  // namespace
