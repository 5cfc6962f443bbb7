// The check a result sent by a student's page goes through before anything
// is written: the body of POST /api/results, JSON of exactly
//   {"id": "<uuid>", "name": "<at most 12 characters>", "rows": [16 ints 1..4], "focusLost": n}
// Anything else (a mark, a trail, any other field, a wrong type, a name
// with a character CP866 has not got) is refused. The mark is never taken
// from the page: the server grades the rows itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace classroom {

inline constexpr std::size_t max_request_bytes = 4096;
inline constexpr int max_focus_lost = 100000;

struct SentResult {
  std::string id;                      // lower-case UUID, 36 characters
  std::string name;                    // CP866, exactly 12 bytes, blank-padded
  std::array<std::uint8_t, 16> rows{};  // option chosen per question, 1..4
  int focus_lost = 0;                  // times the page lost the focus or was hidden
};

struct Refusal {
  int status;          // the HTTP status to answer with
  std::string reason;  // a short English reason for the answer's body
};

std::variant<SentResult, Refusal> check_result_request(std::string_view body);

// True for the form of a result identity: 8-4-4-4-12 hexadecimal digits.
bool is_result_id(std::string_view id);

// The name as the page typed it (UTF-8) in CP866, padded to 12; false when
// it is longer, holds a control character or one CP866 has not got.
bool name_to_cp866(std::string_view utf8, std::string& out);

}  // namespace classroom
