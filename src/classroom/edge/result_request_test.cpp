/*
 * Feeds JSON bodies to check_result_request and looks at which side of the variant comes back,
 * with the values or the status it carries. Bodies are joined from text fragments, one for each
 * member, so that a test can spoil one member, leave one out, repeat it or change the order while
 * the rest stays valid. The name and run tables probe the limits of length and alphabet. The last
 * test compares reasons as well, because several rules share the status 400.
 */
#include "classroom/edge/result_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"

namespace classroom {
namespace {

// Each fragment is a whole member, key and value without a comma, ready to be joined by `body` or
// by hand.
const std::string id = "\"id\":\"3f2a1b4c-1111-4222-8333-123456789abc\"";
// 19 characters, using digits, both cases, '_' and '-'.
const std::string run = "\"run\":\"r7A_2026-12-24-k3J9\"";
const std::string rows = "\"rows\":[2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]";

// The defaults are valid, so a test names just what it changes. The name has no default, and the
// parts go into the text unescaped: a caller can pass broken JSON on purpose.
std::string body(const std::string& name_field, const std::string& rows_field = rows,
                 const std::string& id_field = id, const std::string& focus = "\"focusLost\":0",
                 const std::string& run_field = run) {
  return "{" + id_field + "," + run_field + "," + name_field + "," + rows_field + "," + focus + "}";
}

TEST(ResultRequest, AcceptsAWellFormedResultAndPadsTheName) {
  const auto checked = check_result_request(body("\"name\":\"Иванов\"", rows, id, "\"focusLost\":3"));
  // The text after << is evaluated only on failure, when the variant does hold a Refusal;
  // otherwise std::get would throw.
  ASSERT_TRUE(std::holds_alternative<SentResult>(checked)) << std::get<Refusal>(checked).reason;
  const SentResult& r = std::get<SentResult>(checked);
  EXPECT_EQ(r.id, "3f2a1b4c-1111-4222-8333-123456789abc");
  EXPECT_EQ(r.run, "r7A_2026-12-24-k3J9");
  // Six letters and six blanks, 12 bytes in CP866.
  EXPECT_EQ(r.name, std::string("Иванов      "_cp));
  const std::array<std::uint8_t, 16> expected{2, 3, 3, 2, 4, 2, 3, 4, 2, 2, 1, 3, 2, 3, 4, 3};
  EXPECT_EQ(r.rows, expected);
  EXPECT_EQ(r.focus_lost, 3);
}

TEST(ResultRequest, NamesAtTheLimitsOfTheRecord) {
  // The names are pasted between JSON quotes, so "\\t" here is an escape that the parser decodes
  // to a tab, and the tab is then refused by the name's own check. A raw tab would already fail as
  // malformed JSON. The lone surrogate is refused by the parser itself.
  struct Case {
    std::string name;  // JSON string content
    bool accepted;
    std::string cp866;  // when accepted
  } cases[] = {
      {"", true, std::string(12, ' ')},
      {"АБВГДЕЖЗИЙКЛ", true, std::string("АБВГДЕЖЗИЙКЛ"_cp)},
      {"АБВГДЕЖЗИЙКЛМ", false, ""},          // 13 characters
      {"Ёлка ё", true, std::string("Ёлка ё      "_cp)},
      {"O\\\"Neil", true, "O\"Neil      "},  // the log stores it as '
      {"Tab\\tname", false, ""},             // a control character
      {"Line\\r\\n", false, ""},
      {"\\u0000", false, ""},
      {"Zoë", false, ""},                    // no ë in CP866
      {"日本", false, ""},
      {"\\ud800", false, ""},                // a lone surrogate
  };
  for (const Case& c : cases) {
    const auto checked = check_result_request(body("\"name\":\"" + c.name + "\""));
    EXPECT_EQ(std::holds_alternative<SentResult>(checked), c.accepted) << c.name;
    // EXPECT lets the loop go on after a mismatch, so the type is asked again before std::get,
    // which throws on the wrong one.
    if (c.accepted && std::holds_alternative<SentResult>(checked)) {
      EXPECT_EQ(std::get<SentResult>(checked).name, c.cp866) << c.name;
    }
  }
}

TEST(ResultRequest, RefusesEverythingElseWithItsStatus) {
  const std::string name = "\"name\":\"Петров\"";
  // Two forged marks take different ways out: beside all five members the mark makes six and fails
  // the count, while in place of the run it passes the count and fails the lookup. The huge row is
  // 2^64 + 1, which would become 1, an allowed option, if it were cut to 64 bits. The huge body is
  // over 4096 bytes and alone expects 413, since size is judged before the name in it.
  struct Case {
    const char* what;
    std::string body;
    int status;
  } cases[] = {
      {"not JSON", "{id:1}", 400},
      {"cut short", body(name).substr(0, 40), 400},
      {"an array", "[" + body(name) + "]", 400},
      {"empty", "", 400},
      {"a forged mark", "{" + id + "," + run + "," + name + "," + rows + ",\"focusLost\":0,\"grade\":5}", 400},
      {"a forged trail", "{" + id + "," + run + "," + name + "," + rows + ",\"focusLost\":0,\"trail\":\"++++++++++++++++\"}", 400},
      {"no focus count", "{" + id + "," + run + "," + name + "," + rows + "}", 400},
      {"no run", "{" + id + "," + name + "," + rows + ",\"focusLost\":0}", 400},
      {"no run, a forged mark instead", "{" + id + "," + name + "," + rows + ",\"focusLost\":0,\"grade\":5}", 400},
      {"15 rows", body(name, "\"rows\":[2,3,3,2,4,2,3,4,2,2,1,3,2,3,4]"), 400},
      {"17 rows", body(name, "\"rows\":[2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3,1]"), 400},
      {"a row 0", body(name, "\"rows\":[0,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]"), 400},
      {"a row 5", body(name, "\"rows\":[2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,5]"), 400},
      {"a row -1", body(name, "\"rows\":[2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,-1]"), 400},
      {"a row 2.5", body(name, "\"rows\":[2.5,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]"), 400},
      {"a row as text", body(name, "\"rows\":[\"2\",3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]"), 400},
      {"a huge row", body(name, "\"rows\":[18446744073709551617,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]"), 400},
      {"rows as text", body(name, "\"rows\":\"2332423422132343\""), 400},
      {"a name as number", body("\"name\":12"), 400},
      {"an id not a UUID", body(name, rows, "\"id\":\"1\""), 400},
      {"an id with a path", body(name, rows, "\"id\":\"../../../etc/passwdxxxxxxxxxxxxxxxxx\""), 400},
      {"an id as number", body(name, rows, "\"id\":7"), 400},
      {"a negative focus count", body(name, rows, id, "\"focusLost\":-1"), 400},
      {"a focus count as text", body(name, rows, id, "\"focusLost\":\"0\""), 400},
      {"a huge body", body("\"name\":\"" + std::string(5000, 'a') + "\""), 413},
  };
  for (const Case& c : cases) {
    const auto checked = check_result_request(c.body);
    // Must end the test on failure, because std::get below would throw on a SentResult.
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << c.what;
    EXPECT_EQ(std::get<Refusal>(checked).status, c.status) << c.what;
  }
}

TEST(ResultRequest, IdentitiesAreUuidsInLowerCase) {
  // Capitals are accepted on the way in and stored as small letters, so a result sent again in the
  // other case keeps its identity.
  const auto checked = check_result_request(
      body("\"name\":\"A\"", rows, "\"id\":\"3F2A1B4C-1111-4222-8333-123456789ABC\""));
  ASSERT_TRUE(std::holds_alternative<SentResult>(checked));
  EXPECT_EQ(std::get<SentResult>(checked).id, "3f2a1b4c-1111-4222-8333-123456789abc");
  // In turn: empty, one character short, a digit where the first dash belongs, a letter past f,
  // and one character too many.
  for (const char* wrong : {"", "3f2a1b4c-1111-4222-8333-123456789ab", "3f2a1b4c11111-4222-8333-123456789abc",
                            "3f2a1b4c-1111-4222-8333-123456789abg", "3f2a1b4c-1111-4222-8333-123456789abc0"})
    EXPECT_FALSE(is_result_id(wrong)) << wrong;
}

TEST(ResultRequest, RunsAreUrlSafeTextOf16To64Characters) {
  // The value carries its own JSON quotes, which lets the table also hold a number, null and an
  // array. The strings with one wrong character in the middle stay within 16 to 64 bytes once
  // decoded, so it is the character that refuses them and not the length.
  struct Case {
    std::string value;  // JSON value of "run"
    bool accepted;
  } cases[] = {
      {"\"abcdefghijklmnop\"", true},                         // 16, the shortest
      {"\"" + std::string(64, 'Z') + "\"", true},             // the longest
      {"\"AZaz09_-AZaz09_-\"", true},                         // every kind of character
      {"\"abcdefghijklmno\"", false},                         // 15
      {"\"" + std::string(65, 'Z') + "\"", false},            // 65
      {"\"\"", false},
      {"\"abcdefgh.jklmnop\"", false},                        // a dot
      {"\"abcdefgh/jklmnop\"", false},                        // a path
      {"\"abcdefgh jklmnop\"", false},                        // a blank
      {"\"abcdefgh+jklmnop\"", false},
      {"\"abcdefgh=jklmnop\"", false},
      {"\"abcdefgh\\u0000jklmnop\"", false},
      {"\"abcdefgh\\njklmnop\"", false},
      {"\"abcdefghЖjklmnop\"", false},                        // not ASCII
      {"1234567890123456", false},                            // a number
      {"null", false},
      {"[\"abcdefghijklmnop\"]", false},
  };
  for (const Case& c : cases) {
    const auto checked = check_result_request(body("\"name\":\"A\"", rows, id, "\"focusLost\":0", "\"run\":" + c.value));
    // Stops at the first surprise, since both branches below read the variant by the side
    // expected.
    ASSERT_EQ(std::holds_alternative<SentResult>(checked), c.accepted) << c.value;
    if (c.accepted) {
      // The quotes are put back for the comparison; this works because no accepted value contains
      // an escape.
      EXPECT_EQ("\"" + std::get<SentResult>(checked).run + "\"", c.value);
    } else {
      EXPECT_EQ(std::get<Refusal>(checked).status, 400) << c.value;
    }
  }
}

TEST(ResultRequest, MembersMayComeInAnyOrder) {
  const std::string name = "\"name\":\"A\"", focus = "\"focusLost\":1";
  // The exact reverse of the order `body` writes.
  const auto checked = check_result_request("{" + focus + "," + rows + "," + name + "," + run + "," + id + "}");
  ASSERT_TRUE(std::holds_alternative<SentResult>(checked)) << std::get<Refusal>(checked).reason;
  EXPECT_EQ(std::get<SentResult>(checked).run, "r7A_2026-12-24-k3J9");
  EXPECT_EQ(std::get<SentResult>(checked).focus_lost, 1);
}

TEST(ResultRequest, AKeyGivenTwiceIsRefusedWhereverItIs) {
  const std::string name = "\"name\":\"A\"", focus = "\"focusLost\":0";
  // Valid once in braces, so the members added to it below are the only thing wrong.
  const std::string all = id + "," + run + "," + name + "," + rows + "," + focus;
  // The repeats differ in place, value, depth and spelling, and none may be settled by keeping one
  // of the two. With the id twice and no run, five members are written but only four keys exist;
  // the repeat is reported first, because it is checked before the count.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"the id again, the same", "{" + all + "," + id + "}"},
      {"another id after", "{" + all + ",\"id\":\"00000000-0000-4000-8000-000000000000\"}"},
      {"another run after", "{" + all + ",\"run\":\"another-run-of-7B\"}"},
      {"another name before", "{\"name\":\"B\"," + all + "}"},
      {"other rows after", "{" + all + ",\"rows\":[4,4,4,4,4,4,4,4,4,4,4,4,4,4,4,4]}"},
      {"another focus count", "{" + all + ",\"focusLost\":7}"},
      {"one key twice, one missing", "{" + id + "," + id + "," + name + "," + rows + "," + focus + "}"},
      {"the second spelt with an escape", "{" + all + ",\"i\\u0064\":\"3f2a1b4c-1111-4222-8333-123456789abc\"}"},
      {"inside an object among the rows",
       "{" + id + "," + run + "," + name + ",\"rows\":[{\"a\":1,\"a\":1},3,3,2,4,2,3,4,2,2,1,3,2,3,4,3]," + focus + "}"},
      {"deep inside another member", "{" + all + ",\"x\":[[{\"y\":{\"k\":1,\"k\":2}}]]}"},
      {"the empty key twice", "{\"\":1,\"\":2}"},
  };
  for (const Case& c : cases) {
    const auto checked = check_result_request(c.body);
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << c.what;
    EXPECT_EQ(std::get<Refusal>(checked).status, 400) << c.what;
    // The reason matters here: with an extra member such as "x", the count would also answer 400,
    // and a repeat missed by the watch would go unnoticed.
    EXPECT_EQ(std::get<Refusal>(checked).reason, "a key given twice") << c.what;
  }

  // The same key in two different objects, or in another case, is no key
  // given twice: these are refused for what they are, an extra member.
  const Case others[] = {
      {"an id inside another member", "{" + all + ",\"x\":{\"id\":1,\"run\":2}}"},
      {"the same key in sibling objects", "{" + all + ",\"x\":[{\"a\":1},{\"a\":1}]}"},
      {"ID beside id", "{" + all + ",\"ID\":1}"},
  };
  // Each body has six distinct members at the top, so it passes the watch and fails the count. An
  // "id" inside "x" belongs to that object's own set, a sibling's set is dropped when its object
  // closes, and keys are compared with their case.
  for (const Case& c : others) {
    const auto checked = check_result_request(c.body);
    ASSERT_TRUE(std::holds_alternative<Refusal>(checked)) << c.what;
    EXPECT_EQ(std::get<Refusal>(checked).reason, "expected exactly id, run, name, rows, focusLost") << c.what;
  }
}

}  // namespace
}  // namespace classroom
