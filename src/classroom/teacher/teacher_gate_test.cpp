#include "classroom/teacher/teacher_gate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <latch>
#include <set>
#include <string>
#include <thread>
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
      // Codes that start no server: each opens with fewer than 8 characters.
      {"a-b-c-d-", false},   {"ab cd ef", false},  {"абвг", false},
      {"        ", false},   {"\t\t\t\t\r\n\r\n", false},
      {"абвгдеёж", true},    {"АБВГ-ДЕЁЖ", true},  {"K7QF-2M9\xD0", false},  // 9 bytes, the last no UTF-8
      {"K7QF2M9X\xFF", false}, {"\xC0\xB1\xC0\xB2\xC0\xB3\xC0\xB4", false},  // overlong forms
      {"K7QF\xED\xA0\x80QQQQ", false},  // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teacher_code_acceptable(c.code), c.acceptable) << c.code;
  }
  EXPECT_EQ(normal_teacher_code(" k7qf-2m9x\n"), "K7QF2M9X");
}

TEST(TeacherGate, TheNormalFormOfACode) {
  struct Case {
    std::string code, normal;
  } cases[] = {
      {" k7qf-2m9x\n", "K7QF2M9X"},
      {"урок-7а", "УРОК7А"},
      {"абвгдеёжзийклмнопрстуфхцчшщъыьэюя", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ", "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"},
      {"ії-є", "ІЇЄ"},
      {"Zoë ß", "ZOëß"},  // only a-z and Cyrillic change case
      {"\xD0\xB0\xD0", "А\xD0"},  // a byte that is no UTF-8 is kept
      {"\xFF-a", "\xFF" "A"},
      {"---  \t", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normal_teacher_code(c.code), c.normal) << c.code;

  // Cyrillic codes open in either case.
  TeacherGate gate("урок-7а-зачёт");
  for (const char* typed : {"УРОК7АЗАЧЁТ", "урок 7а зачёт", "Урок-7А-Зачёт"})
    EXPECT_EQ(gate.try_code("10.0.0.5", typed, Clock::time_point{}).answer, TeacherGate::Answer::opened) << typed;
  EXPECT_EQ(gate.try_code("10.0.0.6", "урок-7а-зачет", Clock::time_point{}).answer, TeacherGate::Answer::wrong);
}

TEST(TeacherGate, ACodeRefusedAtStartSaysWhyInRussian) {
  for (const char* good : {"K7QF-2M9X", "урок-7а-12"}) EXPECT_FALSE(teacher_code_refusal(good).has_value()) << good;
  struct Case {
    std::string code, says;
  } cases[] = {
      {"a-b-c-d-", "слишком короткий"}, {"ab cd ef", "слишком короткий"}, {"абвг", "слишком короткий"},
      {"--------", "слишком короткий"}, {"        ", "слишком короткий"}, {"K7QF-2M9X\xFF", "UTF-8"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refused = teacher_code_refusal(c.code);
    ASSERT_TRUE(refused.has_value()) << c.code;
    EXPECT_NE(refused->find(c.says), std::string::npos) << *refused;
    EXPECT_NE(refused->find("MODELTEST_TEACHER_CODE"), std::string::npos) << *refused;
    if (c.says != "UTF-8") {
      EXPECT_NE(refused->find("не меньше 8"), std::string::npos) << *refused;
    }
  }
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

std::string address_of(int i) {
  return "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
}

TEST(TeacherGate, ClientsFromNewAddressesShareASmallBudgetWhileTheTableIsFull) {
  TeacherGate gate("K7QF-2M9X");
  const Clock::time_point start{};
  // A flood from ever new addresses, one a millisecond for ten seconds:
  // the table counts the first clients_remembered; after it is full (at
  // 4,096 ms) the rest share shared_burst tries, then one each half
  // second: 4 at 4,096-4,099 ms, then at 4,596, 5,096, ... 9,596 ms (11).
  static_assert(TeacherGate::shared_burst == 4 && TeacherGate::shared_interval == milliseconds(500));
  const int remembered = static_cast<int>(TeacherGate::clients_remembered);
  int looked_at = 0, shared = 0;
  for (int i = 0; i < 10000; ++i) {
    const auto t = gate.try_code(address_of(i), "AAAA-AAAA", start + milliseconds(i));
    if (t.answer == TeacherGate::Answer::wrong) {
      ++looked_at;
      if (i >= remembered) ++shared;
    } else {
      ASSERT_EQ(t.answer, TeacherGate::Answer::wait) << i;
      ASSERT_GE(i, remembered) << "refused with room in the table";
      // Until the shared budget has a try again.
      EXPECT_GE(t.retry, milliseconds(1)) << i;
      EXPECT_LE(t.retry, TeacherGate::shared_interval) << i;
    }
  }
  EXPECT_EQ(shared, 4 + 11);
  EXPECT_EQ(looked_at, remembered + shared);

  // A client in the table, its wait over, still gets in; one more new
  // one is looked at when the shared budget has a try.
  const Clock::time_point later = start + milliseconds(20000);
  EXPECT_EQ(gate.try_code(address_of(7), "K7QF-2M9X", later).answer, TeacherGate::Answer::opened);
  // That made room for one new client, and its miss fills the table again.
  EXPECT_EQ(gate.try_code("192.168.1.10", "AAAA-AAAA", later).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("192.168.1.10", "K7QF-2M9X", later).answer, TeacherGate::Answer::wait);
  EXPECT_EQ(gate.try_code("192.168.1.11", "K7QF-2M9X", later).answer, TeacherGate::Answer::opened);

  // A longest wait after the last miss the table is empty again, and a
  // whole table of new clients is counted.
  const Clock::time_point after = later + TeacherGate::longest_wait + milliseconds(1);
  looked_at = 0;
  for (int i = 0; i < remembered; ++i)
    looked_at += gate.try_code(address_of(20000 + i), "AAAA-AAAA", after).answer == TeacherGate::Answer::wrong;
  EXPECT_EQ(looked_at, remembered);
}

// Fills the table of the server's address (or of the classes' when
// `other` is given) at `at` and spends the shared budget.
void fill_and_spend(TeacherGate& gate, Clock::time_point at, const TeacherGate::OtherCode& other = {}) {
  for (int i = 0; i < static_cast<int>(TeacherGate::clients_remembered); ++i)
    ASSERT_EQ(gate.try_code(address_of(i), "AAAA-AAAA", at, other).answer, TeacherGate::Answer::wrong) << i;
  for (int i = 0; i < TeacherGate::shared_burst; ++i)
    ASSERT_EQ(gate.try_code(address_of(50000 + i), "AAAA-AAAA", at, other).answer, TeacherGate::Answer::wrong) << i;
  ASSERT_EQ(gate.try_code(address_of(60000), "K7QF-2M9X", at, other).answer, TeacherGate::Answer::wait);
}

TEST(TeacherGate, TheTableExactlyFullAndOneOver) {
  const Clock::time_point t{};
  TeacherGate gate("K7QF-2M9X");
  const int remembered = static_cast<int>(TeacherGate::clients_remembered);
  for (int i = 0; i < remembered - 1; ++i) ASSERT_EQ(gate.try_code(address_of(i), "nope", t).answer, TeacherGate::Answer::wrong);
  // The last place: its miss is counted, its next try waits.
  EXPECT_EQ(gate.try_code("192.168.0.1", "nope", t).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("192.168.0.1", "K7QF-2M9X", t).answer, TeacherGate::Answer::wait);
  // One over: no place, a try of the shared budget; the right code opens.
  EXPECT_EQ(gate.try_code("192.168.0.2", "nope", t).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("192.168.0.2", "K7QF-2M9X", t).answer, TeacherGate::Answer::opened);
}

TEST(TeacherGate, TheSharedBudgetAtItsEdges) {
  const Clock::time_point t{};
  TeacherGate gate("K7QF-2M9X");
  fill_and_spend(gate, t);
  // Spent at t: the next try half a second on, not a millisecond before.
  const auto spent = gate.try_code("192.168.0.9", "K7QF-2M9X", t);
  EXPECT_EQ(spent.answer, TeacherGate::Answer::wait);
  EXPECT_EQ(spent.retry, TeacherGate::shared_interval);
  const auto early = gate.try_code("192.168.0.9", "K7QF-2M9X", t + TeacherGate::shared_interval - milliseconds(1));
  EXPECT_EQ(early.answer, TeacherGate::Answer::wait);
  EXPECT_EQ(early.retry, milliseconds(1));
  EXPECT_EQ(gate.try_code("192.168.0.9", "K7QF-2M9X", t + TeacherGate::shared_interval).answer,
            TeacherGate::Answer::opened);
  // That try spent it again; a long quiet fills it to its burst, no more.
  const Clock::time_point quiet = t + milliseconds(30000);
  for (int i = 0; i < TeacherGate::shared_burst; ++i)
    EXPECT_EQ(gate.try_code(address_of(70000 + i), "nope", quiet).answer, TeacherGate::Answer::wrong) << i;
  EXPECT_EQ(gate.try_code(address_of(70100), "nope", quiet).answer, TeacherGate::Answer::wait);
}

TEST(TeacherGate, TheOwnPcIsNeverRefusedForAFullTable) {
  const Clock::time_point t{};
  TeacherGate gate("K7QF-2M9X");
  fill_and_spend(gate, t);
  const auto right = gate.try_code("127.0.0.1", true, "K7QF-2M9X", t);
  ASSERT_EQ(right.answer, TeacherGate::Answer::opened);
  EXPECT_TRUE(gate.opened_on_own_pc(right.session));
  // Its own misses still make it wait, a second and then two.
  EXPECT_EQ(gate.try_code("127.0.0.1", true, "nope", t).retry, milliseconds(1000));
  EXPECT_EQ(gate.try_code("127.0.0.1", true, "K7QF-2M9X", t + milliseconds(999)).answer, TeacherGate::Answer::wait);
  EXPECT_EQ(gate.try_code("127.0.0.1", true, "nope", t + milliseconds(1000)).retry, milliseconds(2000));
  // And a PC that is not the own one, at 127.0.0.1 (a proxy on this PC),
  // is one of the crowd.
  EXPECT_EQ(gate.try_code("127.0.0.1", false, "K7QF-2M9X", t + milliseconds(1)).answer, TeacherGate::Answer::wait);
}

TEST(TeacherGate, AClassesTableIsApartFromTheServers) {
  const Clock::time_point t{};
  const auto class_code = [](std::string_view typed) -> std::optional<Scope> {
    if (normal_teacher_code(typed) == "CLASS7BCODE") return Scope{"ABCDE"};
    return std::nullopt;
  };
  {
    // A crowd at a class's address: the server's address is untouched.
    TeacherGate gate("K7QF-2M9X");
    fill_and_spend(gate, t, class_code);
    EXPECT_EQ(gate.try_code("192.168.5.5", "K7QF-2M9X", t).answer, TeacherGate::Answer::opened);
    EXPECT_EQ(gate.try_code("192.168.5.6", "class7b-code", t, class_code).answer, TeacherGate::Answer::wait);
  }
  {
    // A crowd at the server's address: a class's teacher still gets in,
    // with the class's code or the server's.
    TeacherGate gate("K7QF-2M9X");
    fill_and_spend(gate, t);
    const auto opened = gate.try_code("192.168.5.6", "class7b-code", t, class_code);
    ASSERT_EQ(opened.answer, TeacherGate::Answer::opened);
    EXPECT_EQ(gate.session(opened.session)->scope.class_code, "ABCDE");
    EXPECT_EQ(gate.try_code("192.168.5.7", "K7QF-2M9X", t, class_code).answer, TeacherGate::Answer::opened);
    EXPECT_EQ(gate.try_code("192.168.5.8", "K7QF-2M9X", t).answer, TeacherGate::Answer::wait);
  }
  {
    // A client's misses at one table are not a wait at the other.
    TeacherGate gate("K7QF-2M9X");
    EXPECT_EQ(gate.try_code("10.0.0.5", "nope", t).answer, TeacherGate::Answer::wrong);
    EXPECT_EQ(gate.try_code("10.0.0.5", "class7b-code", t, class_code).answer, TeacherGate::Answer::opened);
    EXPECT_EQ(gate.try_code("10.0.0.5", "K7QF-2M9X", t).answer, TeacherGate::Answer::wait);
  }
}

TEST(TeacherGate, OneNetworksIpv6AddressesAreOneClient) {
  const Clock::time_point t{};
  TeacherGate gate("K7QF-2M9X");
  EXPECT_EQ(gate.try_code("2001:db8:1:2::5", "nope", t).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("2001:db8:1:2:ffff:ffff:ffff:9", "K7QF-2M9X", t).answer, TeacherGate::Answer::wait);
  EXPECT_EQ(gate.try_code("2001:db8:1:3::5", "K7QF-2M9X", t).answer, TeacherGate::Answer::opened);
  // An IPv4 client seen through an IPv6 socket is the IPv4 one.
  EXPECT_EQ(gate.try_code("10.0.0.5", "nope", t).answer, TeacherGate::Answer::wrong);
  EXPECT_EQ(gate.try_code("::ffff:10.0.0.5", "K7QF-2M9X", t).answer, TeacherGate::Answer::wait);
}

TEST(TeacherGate, TheClientOfAnAddress) {
  struct Case {
    std::string address, client;
  } cases[] = {
      {"10.0.0.5", "10.0.0.5"},
      {"::ffff:10.0.0.5", "10.0.0.5"},
      {"::FFFF:192.168.1.200", "192.168.1.200"},
      {"::ffff:c0a8:1c8", "192.168.1.200"},
      {"0:0:0:0:0:ffff:10.0.0.5", "10.0.0.5"},
      {"2001:db8:1:2::5", "2001:db8:1:2::/64"},
      {"2001:0DB8:0001:0002:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2::5]", "2001:db8:1:2::/64"},
      {"fe80::1%eth0", "fe80:0:0:0::/64"},
      {"::1", "0:0:0:0::/64"},
      {"::", "0:0:0:0::/64"},
      {"2001:db8::", "2001:db8:0:0::/64"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4::/64"},
      {"::2:3:4:5:6:7:8", "0:2:3:4::/64"},
      {"::ffff:1:10.0.0.5", "0:0:0:0::/64"},  // not a mapped one
      {"64:ff9b::10.0.0.5", "64:ff9b:0:0::/64"},
      // Not addresses: kept as they are.
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
      {"1::2::3", "1::2::3"},
      {"12345::1", "12345::1"},
      {"10.0.0.256", "10.0.0.256"},
      {"10.0.0", "10.0.0"},
      {"proxy-client-7", "proxy-client-7"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(client_key(c.address), c.client) << c.address;
}

// A class's code is hashed (slowly, on purpose) with no lock of the gate
// held: while wrong codes from several clients are being hashed, all at
// once, the gate answers everything else. Were the lock held across the
// hash, the guessers would hash one at a time and this test would stop
// at its first wait.
TEST(TeacherGate, WrongCodesBeingHashedHoldNobodyUp) {
  TeacherGate gate("K7QF-2M9X");
  const Clock::time_point t{};
  const std::string signed_in = gate.try_code("10.0.9.1", "K7QF-2M9X", t).session;
  ASSERT_TRUE(gate.is_session(signed_in));

  constexpr int guessers = 4;
  std::latch hashing(guessers);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  const TeacherGate::OtherCode slow_hash = [&](std::string_view) -> std::optional<Scope> {
    hashing.count_down();
    released.wait();
    return std::nullopt;
  };
  std::vector<std::future<TeacherGate::Try>> tries;
  for (int i = 0; i < guessers; ++i)
    tries.push_back(std::async(std::launch::async, [&, i] {
      return gate.try_code("10.0.8." + std::to_string(i), "WRONG-CODE", t, slow_hash);
    }));
  hashing.wait();  // every guesser is in its hash at once

  EXPECT_TRUE(gate.is_session(signed_in));
  EXPECT_TRUE(gate.session(signed_in).has_value());
  EXPECT_FALSE(gate.page_token(signed_in).empty());
  const auto other = gate.try_code("10.0.9.2", "K7QF-2M9X", t);
  EXPECT_EQ(other.answer, TeacherGate::Answer::opened);
  EXPECT_EQ(gate.try_code("10.0.9.3", "K7QF-2M9X", t, slow_hash).answer, TeacherGate::Answer::opened);
  EXPECT_FALSE(gate.use_once(gate.make_once(t), true, t).empty());
  // A guesser's second try while its first is hashed waits: its miss was
  // counted before the hash.
  const auto again = gate.try_code("10.0.8.0", "K7QF-2M9X", t, slow_hash);
  EXPECT_EQ(again.answer, TeacherGate::Answer::wait);
  EXPECT_EQ(again.retry, TeacherGate::first_wait);

  release.set_value();
  for (auto& f : tries) {
    const TeacherGate::Try done = f.get();
    EXPECT_EQ(done.answer, TeacherGate::Answer::wrong);
    EXPECT_EQ(done.retry, TeacherGate::first_wait);
  }
}

// The right code found while a client's miss was counted ahead clears it.
TEST(TeacherGate, ARightCodeHashedClearsTheMissCountedAhead) {
  TeacherGate gate("K7QF-2M9X");
  const Clock::time_point t{};
  const auto class_code = [](std::string_view typed) -> std::optional<Scope> {
    if (typed == "CLASS-CODE") return Scope{"ABCDE"};
    return std::nullopt;
  };
  ASSERT_EQ(gate.try_code("10.0.0.5", "nope", t, class_code).retry, milliseconds(1000));
  ASSERT_EQ(gate.try_code("10.0.0.5", "CLASS-CODE", t + milliseconds(1000), class_code).answer,
            TeacherGate::Answer::opened);
  // No miss left: the next wrong one waits a second, not four.
  EXPECT_EQ(gate.try_code("10.0.0.5", "nope", t + milliseconds(1000), class_code).retry, milliseconds(1000));
}

// Reads of a text, counted: which bytes same_secret looked at.
struct CountedBytes {
  std::string_view text;
  std::vector<int>* reads;
  std::size_t size() const { return text.size(); }
  char operator[](std::size_t i) const {
    ++(*reads)[i];
    return text[i];
  }
};

TEST(TeacherGate, SameSecretReadsEveryByteWhereverTheTextsDiffer) {
  const std::string secret = "K7QF2M9XK7QF2M9X";
  for (std::size_t differ = 0; differ <= secret.size(); ++differ) {
    // `differ` == size: the same text.
    std::string other = secret;
    if (differ < other.size()) other[differ] ^= 0x20;
    std::vector<int> reads_a(secret.size()), reads_b(other.size());
    const bool same = same_bytes_throughout(CountedBytes{secret, &reads_a}, CountedBytes{other, &reads_b});
    EXPECT_EQ(same, differ == secret.size()) << differ;
    for (std::size_t i = 0; i < secret.size(); ++i) {
      EXPECT_EQ(reads_a[i], 1) << "byte " << i << ", the texts differing at " << differ;
      EXPECT_EQ(reads_b[i], 1) << "byte " << i << ", the texts differing at " << differ;
    }
  }
  // Of unequal lengths: every byte of the longer one still.
  std::vector<int> reads_short(4), reads_long(secret.size());
  EXPECT_FALSE(same_bytes_throughout(CountedBytes{std::string_view(secret).substr(0, 4), &reads_short},
                                     CountedBytes{secret, &reads_long}));
  EXPECT_EQ(reads_short, std::vector<int>(4, 1));
  EXPECT_EQ(reads_long, std::vector<int>(secret.size(), 1));
}

// Bytes given in turn from a list, as the system would give random ones.
struct ListedBytes {
  std::vector<unsigned char> bytes;
  std::size_t given = 0;
  void operator()(unsigned char* into, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) into[i] = bytes.at(given++);
  }
};

TEST(TeacherGate, RandomTextSkipsTheBytesThatWouldFavourTheFirstCharacters) {
  // 31 characters: 256 = 8 * 31 + 8, so the bytes 248 to 255 are skipped.
  const std::string alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
  ASSERT_EQ(alphabet.size(), 31u);
  struct Case {
    std::vector<unsigned char> bytes;
    std::string text;
  } cases[] = {
      {{0, 30, 31, 247}, "2Z2Z"},
      {{248, 0, 255, 1, 2, 3}, "2345"},            // 248 and 255 skipped
      {{247, 248, 249, 250, 251, 252, 253, 254, 255, 61, 62, 93}, "ZZ22"},
  };
  for (const Case& c : cases) {
    auto source = std::make_shared<ListedBytes>(ListedBytes{c.bytes});
    const std::string text = random_text(4, alphabet, [source](unsigned char* into, std::size_t n) { (*source)(into, n); });
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(source->given, c.bytes.size()) << c.text;  // no byte more than needed was asked for
  }
  // Every byte once: each character exactly 8 times.
  ListedBytes every;
  for (int b = 0; b < 256; ++b) every.bytes.push_back(static_cast<unsigned char>(b));
  auto source = std::make_shared<ListedBytes>(every);
  const std::string text = random_text(248, alphabet, [source](unsigned char* into, std::size_t n) { (*source)(into, n); });
  for (const char c : alphabet) EXPECT_EQ(std::count(text.begin(), text.end(), c), 8) << c;
  // An alphabet of 256 skips nothing; of 64, nothing either.
  ListedBytes high{{255, 254, 0}};
  EXPECT_EQ(random_text(3, std::string(64, 'x').replace(63, 1, "y").replace(62, 1, "z"), std::ref(high)), "yzx");
}

TEST(MemorySessions, AreForgottenAfterBeingIdleForTheirTime) {
  Clock::time_point now{};
  MemorySessions sessions([&] { return now; }, std::chrono::hours(12), 100);
  const std::string used = sessions.open(Scope{}), idle = sessions.open(Scope{"ABCDE"});
  now += std::chrono::hours(11);
  ASSERT_TRUE(sessions.find(used));  // a use: its twelve hours start again
  now += std::chrono::hours(1) - std::chrono::nanoseconds(1);
  EXPECT_TRUE(sessions.find(used));
  EXPECT_TRUE(sessions.find(idle)) << "forgotten before its time";
  const Clock::time_point idle_used = now;
  now = idle_used + std::chrono::hours(12) - std::chrono::nanoseconds(1);
  EXPECT_TRUE(sessions.find(idle));
  now += std::chrono::hours(12);
  EXPECT_FALSE(sessions.find(idle));
  EXPECT_FALSE(sessions.find(used));
  EXPECT_EQ(sessions.size(), 0u);
  // Exactly the idle time after the last use: gone.
  const std::string last = sessions.open(Scope{});
  now += std::chrono::hours(12);
  EXPECT_FALSE(sessions.find(last));
}

TEST(MemorySessions, HoldAtMostTheirBoundTheOneUnusedLongestGoingFirst) {
  Clock::time_point now{};
  MemorySessions sessions([&] { return now; }, std::chrono::hours(12), 3);
  const std::string a = sessions.open(Scope{});
  now += std::chrono::seconds(1);
  const std::string b = sessions.open(Scope{});
  now += std::chrono::seconds(1);
  const std::string c = sessions.open(Scope{});
  EXPECT_EQ(sessions.size(), 3u);
  now += std::chrono::seconds(1);
  ASSERT_TRUE(sessions.find(a));  // a used last now: b is the one unused longest
  const std::string d = sessions.open(Scope{});
  EXPECT_EQ(sessions.size(), 3u);
  EXPECT_FALSE(sessions.find(b));
  for (const std::string* kept : {&a, &c, &d}) EXPECT_TRUE(sessions.find(*kept));
  // Found in the order a, c, d: a is now the one unused longest.
  const std::string e = sessions.open(Scope{});
  EXPECT_FALSE(sessions.find(a));
  for (const std::string* kept : {&c, &d, &e}) EXPECT_TRUE(sessions.find(*kept));
  EXPECT_EQ(sessions.size(), 3u);
}

TEST(TeacherGate, OnlyASessionOpenedOnTheOwnPcIsMarkedSo) {
  TeacherGate gate("K7QF-2M9X");
  const Clock::time_point t{};
  const std::string here = gate.try_code("127.0.0.1", true, "K7QF-2M9X", t).session;
  const std::string there = gate.try_code("10.0.0.5", false, "K7QF-2M9X", t).session;
  const std::string old_call = gate.try_code(std::string("10.0.0.6"), "K7QF-2M9X", t).session;
  const std::string by_link = gate.use_once(gate.make_once(t), true, t);
  EXPECT_TRUE(gate.opened_on_own_pc(here));
  EXPECT_TRUE(gate.opened_on_own_pc(by_link));
  EXPECT_FALSE(gate.opened_on_own_pc(there));
  EXPECT_FALSE(gate.opened_on_own_pc(old_call));
  EXPECT_FALSE(gate.opened_on_own_pc(""));
  EXPECT_FALSE(gate.opened_on_own_pc("not a session"));
  // A store that keeps no such note opens every session as another PC's.
  struct Plain final : TeacherSessions {
    std::string open(const Scope&) override { return "plain-token"; }
    std::optional<TeacherSession> find(std::string_view token) const override {
      if (token != "plain-token") return std::nullopt;
      return TeacherSession{};
    }
  } plain;
  TeacherGate shared("K7QF-2M9X", plain);
  const std::string kept = shared.try_code("127.0.0.1", true, "K7QF-2M9X", t).session;
  EXPECT_EQ(kept, "plain-token");
  EXPECT_FALSE(shared.opened_on_own_pc(kept));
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
// only within its ten minutes; the first try from this PC spends it, and a
// try from another PC leaves it as it was.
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
      {"from another PC: refused, and still good here once",
       {{false, {}, false}, {false, {}, false}, {true, {}, true}, {true, {}, false}}},
      {"from another PC in time, then here too late",
       {{false, {}, false}, {true, TeacherGate::once_lifetime, false}, {true, {}, false}}},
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
