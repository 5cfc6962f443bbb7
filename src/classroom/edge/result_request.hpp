// The check a result sent by a student's page goes through before anything
// is written: the body of POST /api/results, JSON of exactly
//   {"id": "<uuid>", "run": "<the class run's identity>", "name": "<at most 12 characters>",
//    "rows": [16 ints 1..4], "focusLost": n}
// in any order. Anything else (a mark, a trail, any other field, a key
// twice, a wrong type, a name with a character CP866 has not got) is
// refused. The mark is never taken
// from the page: the server grades the rows itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace classroom {

inline constexpr std::size_t max_request_bytes = 4096;
inline constexpr int max_focus_lost = 100000;

struct SentResult {
  std::string id;                      // lower-case UUID, 36 characters
  std::string run;                     // the run of the class the page was given, as sent
  std::string name;                    // CP866, exactly 12 bytes, blank-padded
  std::array<std::uint8_t, 16> rows{};  // option chosen per question, 1..4
  int focus_lost = 0;                  // times the page lost the focus or was hidden
};

struct Refusal {
  int status;          // the HTTP status to answer with
  std::string reason;  // a short English reason for the answer's body
};

std::variant<SentResult, Refusal> check_result_request(std::string_view body);

// A request's body as one JSON object, or its refusal: too large (413),
// not JSON, a key given twice in any object at any depth (the parser would
// keep the last one), or not an object (400).
std::variant<nlohmann::json, Refusal> json_object_of(std::string_view body);

// True for the form of a result identity: 8-4-4-4-12 hexadecimal digits.
bool is_result_id(std::string_view id);

// True for the form of a run's identity: 16 to 64 characters of
// A-Z, a-z, 0-9, '_' and '-' (safe in a URL, a file name and a log line).
inline constexpr std::size_t min_run_length = 16;
inline constexpr std::size_t max_run_length = 64;
bool is_run_id(std::string_view run);

// The name as the page typed it (UTF-8) in CP866, padded to 12; false when
// it is longer, holds a control character or one CP866 has not got.
bool name_to_cp866(std::string_view utf8, std::string& out);

}  // namespace classroom
