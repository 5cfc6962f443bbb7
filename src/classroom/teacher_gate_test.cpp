#include "classroom/teacher_gate.hpp"

#include <gtest/gtest.h>

#include <set>

namespace classroom {
namespace {

using std::chrono::milliseconds;

TEST(TeacherGate, SameSecretComparesEveryByte) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"K7QF-2M9X", "K7QF-2M9X", true}, {"K7QF-2M9X", "K7QF-2M9Y", false}, {"K7QF-2M9X", "X7QF-2M9X", false},
      {"K7QF-2M9X", "K7QF-2M9", false}, {"K7QF", "K7QF-2M9X", false},       {"", "", true},
      {"", "a", false},                 {std::string("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a << " / " << c.b;
}

TEST(TeacherGate, WrongCodesMakeTheClientWaitLongerEachTime) {
  TeacherGate gate("K7QF-2M9X");
  Clock::time_point now{};
  milliseconds expected_wait(1000);
  for (int miss = 0; miss < 8; ++miss) {
    const auto wrong = gate.try_code("10.0.0.5", "AAAA-AAAA", now);
    ASSERT_EQ(wrong.answer, TeacherGate::Answer::wrong) << miss;
    EXPECT_EQ(wrong.retry, expected_wait) << miss;
    // Even the right code is not looked at before the wait is over.
    const auto early = gate.try_code("10.0.0.5", "K7QF-2M9X", now + wrong.retry - milliseconds(1));
    EXPECT_EQ(early.answer, TeacherGate::Answer::wait) << miss;
    EXPECT_EQ(early.retry, milliseconds(1)) << miss;
    now += wrong.retry;
    expected_wait = std::min(expected_wait * 2, milliseconds(60000));
  }
  // Another client is not held up by the first one's misses.
  EXPECT_EQ(gate.try_code("10.0.0.6", "K7QF-2M9X", now).answer, TeacherGate::Answer::opened);
  const auto right = gate.try_code("10.0.0.5", "K7QF-2M9X", now);
  ASSERT_EQ(right.answer, TeacherGate::Answer::opened);
  EXPECT_TRUE(gate.is_session(right.session));
  // A right code clears the misses: the next wrong one waits a second again.
  EXPECT_EQ(gate.try_code("10.0.0.5", "nope", now).retry, milliseconds(1000));
}

TEST(TeacherGate, SessionsAreRandomAndNotTheCode) {
  TeacherGate gate("K7QF-2M9X");
  std::set<std::string> sessions;
  for (int i = 0; i < 20; ++i) {
    const auto t = gate.try_code("127.0.0.1", "K7QF-2M9X", Clock::time_point{});
    ASSERT_EQ(t.answer, TeacherGate::Answer::opened);
    EXPECT_GE(t.session.size(), 40u);
    EXPECT_EQ(t.session.find("K7QF"), std::string::npos);
    sessions.insert(t.session);
  }
  EXPECT_EQ(sessions.size(), 20u);
  EXPECT_FALSE(gate.is_session(""));
  EXPECT_FALSE(gate.is_session("K7QF-2M9X"));
  EXPECT_FALSE(gate.is_session(sessions.begin()->substr(1)));
}

TEST(TeacherGate, NewCodesAreReadableAndDiffer) {
  const std::string a = new_teacher_code(), b = new_teacher_code();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 9u);
  EXPECT_EQ(a[4], '-');
  EXPECT_EQ(a.find_first_of("01OIL"), std::string::npos) << a;
}

}  // namespace
}  // namespace classroom
