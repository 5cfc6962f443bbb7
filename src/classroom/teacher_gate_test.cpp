#include "classroom/teacher_gate.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

TEST(TeacherGate, TheCodeIsTakenInAnyCaseWithOrWithoutTheDashAndBlanks) {
  struct Case {
    std::string typed;
    bool opens;
  } cases[] = {
      {"K7QF-2M9X", true},     {"k7qf2m9x", true},      {"K7QF2M9X", true},      {" k7qf-2m9x ", true},
      {"k7Qf - 2M9x\r\n", true}, {"\tK-7-Q-F-2-M-9-X", true}, {"K7QF-2M9", false},     {"K7QF-2M9XX", false},
      {"K7QF_2M9X", false},    {"K7QF.2M9X", false},    {"K7QF-2M9Y", false},    {"", false},
      {"-", false},            {std::string("K7QF-2M9X\0", 10), false},
  };
  for (const Case& c : cases) {
    TeacherGate gate("K7QF-2M9X");
    const auto t = gate.try_code("10.0.0.5", c.typed, Clock::time_point{});
    EXPECT_EQ(t.answer, c.opens ? TeacherGate::Answer::opened : TeacherGate::Answer::wrong) << c.typed;
  }

  // A code set in another form is compared in the normal form too.
  TeacherGate lower("urok-7a-zachet");
  EXPECT_EQ(lower.try_code("10.0.0.5", "UROK7AZACHET", Clock::time_point{}).answer, TeacherGate::Answer::opened);
  // One whose normal form is empty opens nothing, not even nothing.
  TeacherGate blank(" - - ");
  EXPECT_EQ(blank.try_code("10.0.0.5", "", Clock::time_point{}).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(blank.try_code("10.0.0.6", " - - ", Clock::time_point{}).answer, TeacherGate::Answer::wrong);
}

TEST(TeacherGate, TheRightCodeInAnotherCaseIsNoMiss) {
  TeacherGate gate("K7QF-2M9X");
  Clock::time_point now{};
  ASSERT_EQ(gate.try_code("10.0.0.5", "AAAA-AAAA", now).answer, TeacherGate::Answer::wrong);
  now += milliseconds(1000);
  ASSERT_EQ(gate.try_code("10.0.0.5", "AAAA-AAAB", now).answer, TeacherGate::Answer::wrong);
  now += milliseconds(2000);
  EXPECT_EQ(gate.try_code("10.0.0.5", "k7qf2m9x", now).answer, TeacherGate::Answer::opened);
  // The misses are gone with the right code: a wrong one now waits a second.
  EXPECT_EQ(gate.try_code("10.0.0.5", "nope", now).retry, milliseconds(1000));
}

TEST(TeacherGate, CodesFromTheEnvironmentNeedEightCharacters) {
  static_assert(min_teacher_code_length == 8);
  struct Case {
    std::string code;
    bool acceptable;
  } cases[] = {
      {"K7QF-2M9X", true},   {"abcdefgh", true},   {"урок7а-12", true},  // 8 characters, 13 bytes
      {"abcd-efg", false},   {"abcdefg ", false},  {" - abc defg - ", false},
      {"--------", false},   {"", false},          {"урок", false},     // 8 bytes, 4 characters
      {"урок-7а", false},    {"a b c d e f g h", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teacher_code_acceptable(c.code), c.acceptable) << c.code;
  }
  EXPECT_EQ(normal_teacher_code(" k7qf-2m9x\n"), "K7QF2M9X");
  EXPECT_EQ(normal_teacher_code("урок-7а"), "урок7а");  // only a-z change case
}

TEST(TeacherGate, AClientIsForgottenOnlyALongestWaitAfterItsLastTry) {
  TeacherGate gate("K7QF-2M9X");
  const auto miss = [&](Clock::time_point at) { return gate.try_code("10.0.0.5", "AAAA-AAAA", at); };
  Clock::time_point last{};
  ASSERT_EQ(miss(last).retry, milliseconds(1000));
  last += milliseconds(1000);
  ASSERT_EQ(miss(last).retry, milliseconds(2000));
  last += milliseconds(2000);
  ASSERT_EQ(miss(last).retry, milliseconds(4000));
  // The wait long over, but no more than a longest wait since the last
  // try: the misses still count.
  last += TeacherGate::longest_wait;
  const auto kept = miss(last);
  EXPECT_EQ(kept.answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(kept.retry, milliseconds(8000));
  // A try during the wait is a try too: the client is kept a longest wait
  // after it, though that is longer since its last miss.
  last += milliseconds(7999);
  EXPECT_EQ(miss(last).answer, TeacherGate::Answer::wait);
  last += TeacherGate::longest_wait;
  EXPECT_EQ(miss(last).retry, milliseconds(16000));
  // A millisecond more than a longest wait since the last try: forgotten,
  // the next miss waits a second again.
  last += TeacherGate::longest_wait + milliseconds(1);
  EXPECT_EQ(miss(last).retry, milliseconds(1000));
}

TEST(TeacherGate, ClientsFromNewAddressesGetNoGuessesTheTableCannotCount) {
  TeacherGate gate("K7QF-2M9X");
  const auto address = [](int i) { return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); };
  const Clock::time_point start{};
  // A flood from ever new addresses, one a millisecond for ten seconds:
  // only as many codes are looked at as the table counts misses for.
  int looked_at = 0;
  for (int i = 0; i < 10000; ++i) {
    const auto t = gate.try_code(address(i), "AAAA-AAAA", start + milliseconds(i));
    if (t.answer == TeacherGate::Answer::wrong) {
      ++looked_at;
    } else {
      ASSERT_EQ(t.answer, TeacherGate::Answer::wait) << i;
      // Until the first of the flood can be forgotten.
      EXPECT_EQ(t.retry, TeacherGate::longest_wait + milliseconds(1) - milliseconds(i)) << i;
    }
  }
  EXPECT_EQ(looked_at, static_cast<int>(TeacherGate::clients_remembered));

  // While the table is full, even the right code from a new address is not
  // looked at; a client in the table, its wait over, still gets in.
  const Clock::time_point later = start + milliseconds(20000);
  EXPECT_EQ(gate.try_code("192.168.1.10", "K7QF-2M9X", later).answer, TeacherGate::Answer::wait);
  EXPECT_EQ(gate.try_code(address(7), "K7QF-2M9X", later).answer, TeacherGate::Answer::opened);
  // That made room for one new client, and its miss fills it again.
  EXPECT_EQ(gate.try_code("192.168.1.10", "AAAA-AAAA", later).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("192.168.1.11", "K7QF-2M9X", later).answer, TeacherGate::Answer::wait);

  // A longest wait after the last miss the table is empty again, and a
  // whole table of new clients is counted.
  const Clock::time_point after = later + TeacherGate::longest_wait + milliseconds(1);
  looked_at = 0;
  for (int i = 0; i < static_cast<int>(TeacherGate::clients_remembered); ++i)
    looked_at += gate.try_code(address(20000 + i), "AAAA-AAAA", after).answer == TeacherGate::Answer::wrong;
  EXPECT_EQ(looked_at, static_cast<int>(TeacherGate::clients_remembered));
  EXPECT_EQ(gate.try_code("192.168.1.11", "K7QF-2M9X", after).answer, TeacherGate::Answer::wait);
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

namespace classroom {
namespace {

// The menu's one-time link: good once, only from the teacher's own PC, and
// only within its ten minutes; whatever try comes first spends it.
TEST(TeacherGate, AOneTimeTokenOpensOneSessionOnceFromThisPcInTime) {
  const Clock::time_point made{};
  struct Try {
    bool own_pc;
    Clock::duration after;
    bool opens;
  };
  struct Case {
    const char* what;
    std::vector<Try> tries;
  } cases[] = {
      {"from this PC, at once; then spent", {{true, {}, true}, {true, {}, false}}},
      {"just before the ten minutes", {{true, TeacherGate::once_lifetime - milliseconds(1), true}}},
      {"at the ten minutes", {{true, TeacherGate::once_lifetime, false}}},
      {"from another PC: refused and spent", {{false, {}, false}, {true, {}, false}}},
      {"late, and so spent", {{true, TeacherGate::once_lifetime + milliseconds(1), false}, {true, {}, false}}},
  };
  for (const Case& c : cases) {
    TeacherGate gate("K7QF-2M9X");
    const std::string token = gate.make_once(made);
    EXPECT_EQ(token.size(), 32u) << c.what;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << c.what;
    for (const Try& t : c.tries) {
      const std::string session = gate.use_once(token, t.own_pc, made + t.after);
      EXPECT_EQ(!session.empty(), t.opens) << c.what;
      EXPECT_EQ(gate.is_session(session), t.opens) << c.what;
      if (t.opens) {
        EXPECT_FALSE(gate.page_token(session).empty()) << c.what;
      }
    }
  }
}

TEST(TeacherGate, OnlyTheTokenMadeOpensAndEachSessionHasItsOwnPageToken) {
  TeacherGate gate("K7QF-2M9X");
  const Clock::time_point now{};
  const std::string token = gate.make_once(now);
  std::string other = token;
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_TRUE(gate.use_once(other, true, now).empty());
  EXPECT_TRUE(gate.use_once("", true, now).empty());
  EXPECT_TRUE(gate.use_once(token.substr(0, 31), true, now).empty());
  // The wrong ones spent nothing.
  const std::string by_link = gate.use_once(token, true, now);
  ASSERT_FALSE(by_link.empty());
  const auto by_code = gate.try_code("127.0.0.1", "K7QF-2M9X", now);
  ASSERT_EQ(by_code.answer, TeacherGate::Answer::opened);
  EXPECT_NE(gate.page_token(by_link), gate.page_token(by_code.session));
  EXPECT_NE(gate.page_token(by_link), by_link);
  EXPECT_TRUE(gate.page_token("not a session").empty());
  EXPECT_TRUE(gate.page_token("").empty());
}

}  // namespace
}  // namespace classroom
