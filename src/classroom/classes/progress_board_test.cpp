#include "classroom/classes/progress_board.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>

#include "console/cp866.hpp"

namespace classroom {
namespace {

using Clock = ProgressBoard::Clock;

const std::string run = "r7A_2026-12-24-k3J9";
const std::string page_a = "3f2a1b4c-1111-4222-8333-123456789abc";
const std::string page_b = "3f2a1b4c-2222-4222-8333-123456789abc";
const std::string page_c = "3f2a1b4c-3333-4222-8333-123456789abc";

ProgressUpdate at(const std::string& page, const std::string& name, int question, bool finished = false) {
  return {run, page, name, question, finished};
}

std::string pad(std::string_view name) {
  std::string cp866(name);
  cp866.resize(12, ' ');
  return cp866;
}

// --- the body -------------------------------------------------------------------

TEST(ProgressRequest, AWellFormedBodyInAnyOrder) {
  const auto checked = check_progress_request(
      "{\"finished\":false,\"question\":7,\"name\":\"Иванов\",\"page\":\"3F2A1B4C-1111-4222-8333-123456789ABC\","
      "\"run\":\"" + run + "\"}");
  ASSERT_TRUE(std::holds_alternative<ProgressUpdate>(checked)) << std::get<Refusal>(checked).reason;
  const ProgressUpdate& u = std::get<ProgressUpdate>(checked);
  EXPECT_EQ(u.run, run);
  EXPECT_EQ(u.page, page_a);  // one page whatever the case of its digits
  EXPECT_EQ(u.name, "Иванов");
  EXPECT_EQ(u.question, 7);
  EXPECT_FALSE(u.finished);
}

TEST(ProgressRequest, BodiesRefusedAndAccepted) {
  const std::string r = "\"run\":\"" + run + "\"";
  const std::string p = "\"page\":\"" + page_a + "\"";
  const auto body = [&](const std::string& name, const std::string& question, const std::string& finished) {
    return "{" + r + "," + p + "," + name + "," + question + "," + finished + "}";
  };
  const std::string n = "\"name\":\"Петров\"";
  const std::string q = "\"question\":3";
  const std::string f = "\"finished\":false";
  struct Case {
    std::string body;
    int status;  // 0: accepted
  } cases[] = {
      {body(n, q, f), 0},
      {body("\"name\":\"\"", "\"question\":0", f), 0},                     // the name being typed
      {body("\"name\":\"АБВГДЕЖЗИЙКЛ\"", q, f), 0},                        // 12 characters
      {body("\"name\":\"АБВГДЕЖЗИЙКЛМ\"", q, f), 400},                     // 13
      {body("\"name\":\"Tab\\tname\"", q, f), 400},                        // a control character
      {body("\"name\":\"Zoë\"", q, f), 400},                               // not in CP866
      {body("\"name\":7", q, f), 400},
      {body(n, "\"question\":16", "\"finished\":true"), 0},
      {body(n, "\"question\":15", "\"finished\":true"), 400},              // finished before the last
      {body(n, "\"question\":17", f), 400},
      {body(n, "\"question\":-1", f), 400},
      {body(n, "\"question\":2.5", f), 400},
      {body(n, "\"question\":\"3\"", f), 400},
      {body(n, "\"question\":99999999999999999999", f), 400},
      {body(n, q, "\"finished\":0"), 400},
      {body(n, q, "\"finished\":null"), 400},
      {"{" + r + "," + p + "," + n + "," + q + "}", 400},                  // a key missing
      {"{" + r + "," + p + "," + n + "," + q + "," + f + ",\"grade\":5}", 400},  // one more
      {"{" + r + "," + p + "," + n + "," + q + "," + f + ",\"question\":4}", 400},  // a key twice
      {"{" + r + ",\"page\":\"nope\"," + n + "," + q + "," + f + "}", 400},
      {"{\"run\":\"short\"," + p + "," + n + "," + q + "," + f + "}", 400},
      {"{\"run\":\"" + run + "/../x\"," + p + "," + n + "," + q + "," + f + "}", 400},
      {"[" + r + "]", 400},
      {body(n, q, f).substr(1), 400},                                      // not JSON
      {"{" + r + "," + p + "," + n + "," + q + "," + f + "} // more", 400},  // a comment after it
      {"{" + r + "," + p + ",\"name\":\"" + std::string(4100, 'a') + "\"," + q + "," + f + "}", 413},
  };
  for (const Case& c : cases) {
    const auto checked = check_progress_request(c.body);
    const int status = std::holds_alternative<Refusal>(checked) ? std::get<Refusal>(checked).status : 0;
    EXPECT_EQ(status, c.status) << c.body.substr(0, 200);
  }
}

// --- the board ------------------------------------------------------------------

TEST(ProgressBoard, OnlyAPageThatSaidHelloHasAnEntry) {
  ProgressBoard board;
  EXPECT_EQ(board.update(at(page_a, "Иванов", 1), "10.0.0.2"), ProgressBoard::Outcome::not_started);
  EXPECT_TRUE(board.students().empty());
  ASSERT_TRUE(board.admit(page_a));
  EXPECT_EQ(board.update(at(page_a, "Иванов", 1), "10.0.0.2"), ProgressBoard::Outcome::kept);
  ASSERT_EQ(board.students().size(), 1u);
  EXPECT_EQ(board.students()[0].name, "Иванов");
}

TEST(ProgressBoard, HoldsNoMorePagesThanItAdmits) {
  ProgressBoard board(2);
  EXPECT_TRUE(board.admit(page_a));
  EXPECT_TRUE(board.admit(page_b));
  EXPECT_TRUE(board.admit(page_a));   // the same page again is already in
  EXPECT_FALSE(board.admit(page_c));  // the board is full
  for (const std::string& page : {page_a, page_b, page_c}) board.update(at(page, "x", 2), "10.0.0.2");
  EXPECT_EQ(board.students().size(), 2u);
  // The default bound is the server's count of started pages.
  ProgressBoard full;
  for (std::size_t i = 0; i < max_progress_pages; ++i) ASSERT_TRUE(full.admit("page-" + std::to_string(i)));
  EXPECT_FALSE(full.admit(page_a));
}

TEST(ProgressBoard, TheLatestUpdateWinsAndTheSeatsKeepTheirOrder) {
  ProgressBoard board;
  for (const std::string& page : {page_a, page_b, page_c}) board.admit(page);
  board.update(at(page_b, "", 0), "10.0.0.2");
  board.update(at(page_a, "Анна", 0), "10.0.0.3");
  board.update(at(page_b, "Борис", 0), "10.0.0.2");
  board.update(at(page_c, "Вера", 4), "10.0.0.4");
  board.update(at(page_a, "Анна", 5), "10.0.0.3");
  board.update(at(page_b, "Борис", 16, true), "10.0.0.2");
  // Borís's next turn on the same page starts again from the name.
  board.update(at(page_b, "", 0), "10.0.0.2");
  const auto students = board.students();
  ASSERT_EQ(students.size(), 3u);
  struct Want {
    std::string name;
    int question;
    bool finished;
  } want[] = {{"", 0, false}, {"Анна", 5, false}, {"Вера", 4, false}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(students[i].name, want[i].name) << i;
    EXPECT_EQ(students[i].question, want[i].question) << i;
    EXPECT_EQ(students[i].finished, want[i].finished) << i;
  }
  EXPECT_EQ(nlohmann::json::parse(board.json()),
            nlohmann::json::parse("{\"students\":[{\"name\":\"\",\"question\":0,\"finished\":false},"
                                  "{\"name\":\"Анна\",\"question\":5,\"finished\":false},"
                                  "{\"name\":\"Вера\",\"question\":4,\"finished\":false}]}"));
}

TEST(ProgressBoard, AResultFinishesTheStudentOfItsAddressAtTheLastQuestion) {
  ProgressBoard board;
  for (const std::string& page : {page_a, page_b, page_c}) board.admit(page);
  board.update(at(page_a, "Анна", 16), "10.0.0.3");
  board.update(at(page_b, "Анна", 16), "10.0.0.4");  // the same name on another PC
  board.update(at(page_c, "Анна", 9), "10.0.0.3");   // and on this PC, not yet at the end
  board.result_arrived(pad("Анна"_cp), "10.0.0.3");
  board.result_arrived(pad("Борис"_cp), "10.0.0.4");
  const auto students = board.students();
  ASSERT_EQ(students.size(), 3u);
  EXPECT_TRUE(students[0].finished);
  EXPECT_FALSE(students[1].finished);
  EXPECT_FALSE(students[2].finished);
}

std::string page_no(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "3f2a1b4c-%04x-4222-8333-%012x", i / 65536, i % 65536);
  return text;
}

TEST(ProgressBoard, AnAddressHoldsItsBoundOfPagesAndTheOwnPcMore) {
  ProgressBoard board;
  // A school behind one NAT address: every page of several classes.
  for (int i = 0; i < static_cast<int>(max_pages_per_address); ++i)
    ASSERT_TRUE(board.hello(page_no(i), "192.0.2.7", false)) << i;
  EXPECT_TRUE(board.hello(page_no(0), "192.0.2.7", false));  // one already in
  EXPECT_FALSE(board.hello(page_no(100000), "192.0.2.7", false));  // one more
  EXPECT_TRUE(board.hello(page_no(100001), "192.0.2.8", false));   // another address
  // The teacher's own PC is not limited per address.
  for (int i = 0; i <= static_cast<int>(max_pages_per_address); ++i)
    ASSERT_TRUE(board.hello(page_no(200000 + i), "127.0.0.1", true)) << i;
  EXPECT_EQ(board.pages(), 2 * max_pages_per_address + 2);
  // One IPv6 network's addresses are one address.
  ProgressBoard six(100, 2);
  EXPECT_TRUE(six.hello(page_no(1), "2001:db8:1:2::5", false));
  EXPECT_TRUE(six.hello(page_no(2), "2001:db8:1:2::6", false));
  EXPECT_FALSE(six.hello(page_no(3), "2001:db8:1:2:ffff::7", false));
  EXPECT_TRUE(six.hello(page_no(3), "2001:db8:1:3::7", false));
  EXPECT_TRUE(six.hello(page_no(4), "::ffff:10.0.0.5", false));
  EXPECT_TRUE(six.hello(page_no(5), "10.0.0.5", false));
  EXPECT_FALSE(six.hello(page_no(6), "10.0.0.5", false));
}

TEST(ProgressBoard, AFullBoardExactlyAndOneOver) {
  ProgressBoard board(3, 10);
  ASSERT_TRUE(board.hello(page_a, "10.0.0.2", false));
  ASSERT_TRUE(board.hello(page_b, "10.0.0.2", false));
  ASSERT_TRUE(board.hello(page_c, "10.0.0.3", false));  // exactly full
  // 10.0.0.3 holds 1, the most any holds is 2: one more than it, no place.
  EXPECT_FALSE(board.hello(page_no(1), "10.0.0.3", false));
  // 10.0.0.2 holds 2 of the 3 pages: at one more, neither gives up one.
  EXPECT_FALSE(board.hello(page_no(1), "10.0.0.2", false));
  // A new address holds none: 10.0.0.2's newest page gives it its place.
  EXPECT_TRUE(board.hello(page_no(1), "10.0.0.4", false));
  EXPECT_EQ(board.pages(), 3u);
  EXPECT_EQ(board.update(at(page_a, "Анна", 1), "10.0.0.2"), ProgressBoard::Outcome::kept);
  EXPECT_EQ(board.update(at(page_b, "Борис", 1), "10.0.0.2"), ProgressBoard::Outcome::not_started);
  // Each holds one now: full for good, until the lesson's board is gone.
  EXPECT_FALSE(board.hello(page_no(2), "10.0.0.5", false));
}

TEST(ProgressBoard, AFloodOfMadeUpHellosKeepsNoOtherAddressOut) {
  ProgressBoard board(40, 12);
  // Five addresses say hello for made-up pages, as many as they may.
  for (int address = 0; address < 5; ++address)
    for (int i = 0; i < 12; ++i) board.hello(page_no(1000 * address + i), "203.0.113." + std::to_string(address), false);
  EXPECT_EQ(board.pages(), 40u);
  // A class of 8 behind one address: every page is counted as started,
  // and their progress is kept.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(board.hello(page_no(50000 + i), "198.51.100.9", false)) << i;
    EXPECT_EQ(board.update(at(page_no(50000 + i), "Ученик", 1), "198.51.100.9"), ProgressBoard::Outcome::kept) << i;
  }
  EXPECT_EQ(board.pages(), 40u);
  EXPECT_EQ(board.students().size(), 8u);
  // The flood goes on: the honest pages stay, the flood's addresses give
  // up their own (each holds no more than the class's address).
  for (int round = 0; round < 3; ++round)
    for (int address = 0; address < 5; ++address)
      board.hello(page_no(1000 * address + 100 + round), "203.0.113." + std::to_string(address), false);
  EXPECT_EQ(board.students().size(), 8u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(board.update(at(page_no(50000 + i), "Ученик", 2), "198.51.100.9"), ProgressBoard::Outcome::kept) << i;
}

TEST(ProgressBoard, APageThatSentNothingGoesBeforeOneThatDid) {
  ProgressBoard board(3, 10);
  ASSERT_TRUE(board.hello(page_a, "10.0.0.2", false));
  ASSERT_TRUE(board.hello(page_b, "10.0.0.2", false));
  ASSERT_TRUE(board.hello(page_c, "10.0.0.2", false));
  board.update(at(page_c, "Вера", 3), "10.0.0.2");  // the newest has sent progress
  ASSERT_TRUE(board.hello(page_no(1), "10.0.0.9", false));
  // page_b, the newest quiet one, went.
  EXPECT_EQ(board.update(at(page_b, "x", 1), "10.0.0.2"), ProgressBoard::Outcome::not_started);
  EXPECT_EQ(board.update(at(page_a, "x", 1), "10.0.0.2"), ProgressBoard::Outcome::kept);
  EXPECT_EQ(board.update(at(page_c, "Вера", 4), "10.0.0.2"), ProgressBoard::Outcome::kept);
  // All that are left have sent: the newest goes.
  board.update(at(page_no(1), "y", 1), "10.0.0.9");
  ASSERT_TRUE(board.hello(page_no(2), "10.0.0.10", false));
  EXPECT_EQ(board.update(at(page_c, "Вера", 5), "10.0.0.2"), ProgressBoard::Outcome::not_started);
  EXPECT_EQ(board.update(at(page_a, "x", 2), "10.0.0.2"), ProgressBoard::Outcome::kept);
}

TEST(ProgressBoard, AnAddressHoldingManyPagesHasABucketToMatch) {
  ProgressBoard board;
  const Clock::time_point t0 = Clock::now();
  // 16 pages or fewer: the plain bucket.
  for (int i = 0; i < 16; ++i) board.hello(page_no(i), "192.0.2.7", false);
  for (int i = 0; i < static_cast<int>(progress_burst); ++i) ASSERT_FALSE(board.take("192.0.2.7", t0)) << i;
  EXPECT_TRUE(board.take("192.0.2.7", t0));
  // 300 pages: 900 at once, then 75 a second.
  ProgressBoard school;
  for (int i = 0; i < 300; ++i) school.hello(page_no(i), "192.0.2.8", false);
  for (int i = 0; i < 900; ++i) ASSERT_FALSE(school.take("192.0.2.8", t0)) << i;
  EXPECT_TRUE(school.take("192.0.2.8", t0));
  EXPECT_TRUE(school.take("192.0.2.8", t0 + std::chrono::milliseconds(13)));
  EXPECT_FALSE(school.take("192.0.2.8", t0 + std::chrono::milliseconds(14)));
  // Its pages' pace for an hour, each an update every four seconds.
  ProgressBoard steady;
  for (int i = 0; i < 300; ++i) steady.hello(page_no(i), "192.0.2.9", false);
  for (int s = 0; s < 3600; s += 4)
    for (int page = 0; page < 300; ++page)
      ASSERT_FALSE(steady.take("192.0.2.9", t0 + std::chrono::seconds(s))) << s << " " << page;
  // The sweep forgets its bucket only when that is full again.
  // (600 left after the last round, 75 a second: full 4 s after it).
  steady.sweep(t0 + std::chrono::seconds(3596 + 3));
  EXPECT_EQ(steady.addresses(), 1u);
  steady.sweep(t0 + std::chrono::seconds(3596 + 4));
  EXPECT_EQ(steady.addresses(), 0u);
}

TEST(ProgressBoard, EachAddressHasABucketOfUpdates) {
  ProgressBoard board;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < static_cast<int>(progress_burst); ++i) ASSERT_FALSE(board.take("10.0.0.2", t0)) << i;
  const auto wait = board.take("10.0.0.2", t0);
  ASSERT_TRUE(wait);
  EXPECT_EQ(*wait, 1);
  EXPECT_FALSE(board.take("10.0.0.3", t0));  // another PC has its own
  // Refilled at its rate: a quarter of a second gives one more.
  EXPECT_TRUE(board.take("10.0.0.2", t0 + std::chrono::milliseconds(200)));
  EXPECT_FALSE(board.take("10.0.0.2", t0 + std::chrono::milliseconds(260)));
  EXPECT_TRUE(board.take("10.0.0.2", t0 + std::chrono::milliseconds(270)));
  // A class PC's pace is well within it: 16 pages, each an update every
  // four seconds, for an hour.
  ProgressBoard steady;
  for (int s = 0; s < 3600; s += 4)
    for (int page = 0; page < 16; ++page)
      ASSERT_FALSE(steady.take("10.0.0.5", t0 + std::chrono::seconds(s))) << s << " " << page;
}

TEST(ProgressBoard, ASweepForgetsOnlyTheAddressesWhoseBucketIsFull) {
  ProgressBoard board;
  const Clock::time_point t0 = Clock::now();
  board.take("10.0.0.2", t0);
  for (int i = 0; i < 40; ++i) board.take("10.0.0.3", t0);
  board.sweep(t0 + std::chrono::seconds(1));  // the first is full again, the second not
  EXPECT_EQ(board.addresses(), 1u);
  board.sweep(t0 + std::chrono::seconds(20));
  EXPECT_EQ(board.addresses(), 0u);
}

}  // namespace
}  // namespace classroom
