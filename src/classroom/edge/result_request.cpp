/*
 * Turns the body of a sent result into a checked SentResult, or into a Refusal for the first rule
 * it breaks. Size is judged before parsing, then syntax, repeated keys and the outermost type, and
 * last the five members one by one. Each member is found and its type tested before it is read,
 * because the JSON library's get throws on a wrong type. The id comes out in lower case and the
 * name converted and padded, while the run stays as sent.
 */
#include "classroom/edge/result_request.hpp"

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "console/cp866.hpp"

namespace classroom {

namespace {

Refusal bad(std::string reason) { return {400, std::move(reason)}; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_result_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // 32 digits and 4 dashes make the 36 characters; a dash is accepted at these places only.
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? id[i] != '-' : !is_hex(id[i])) return false;
  }
  return true;
}

bool is_run_id(std::string_view run) {
  if (run.size() < min_run_length || run.size() > max_run_length) return false;
  for (const char c : run) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool name_to_cp866(std::string_view utf8, std::string& out) {
  if (!cp866::to_cp866(utf8, out)) return false;
  // Measured after conversion, where a character is one byte: six Cyrillic letters take 12 bytes
  // in UTF-8 but 6 here.
  if (out.size() > 12) return false;
  for (const char c : out) {
    const auto code = static_cast<unsigned char>(c);
    // Control codes would break the record's line (a CR or LF inside it).
    if (code < 0x20 || code == 0x7F) return false;
  }
  // Only pads, as longer names were refused above; an empty name becomes 12 blanks.
  out.resize(12, ' ');
  return true;
}

std::variant<nlohmann::json, Refusal> json_object_of(std::string_view body) {
  if (body.size() > max_request_bytes) return Refusal{413, "body too large"};
  // No exceptions and no comments. The parser keeps the last of a key
  // given twice, so the keys of every object, at any depth, are watched as
  // they come: a key twice is refused, never settled one way or the other.
  std::vector<std::set<std::string, std::less<>>> keys_of_open_objects;
  bool duplicate = false;
  const auto watch_keys = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) {
      // One set for each open object, the innermost last. Siblings start empty, so
      // [{"a":1},{"a":1}] repeats nothing.
      keys_of_open_objects.emplace_back();
    } else if (event == Event::object_end) {
      keys_of_open_objects.pop_back();
    } else if (event == Event::key && !keys_of_open_objects.empty()) {
      if (!keys_of_open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
    }
    // True keeps the value; false would make the parser drop it.
    return true;
  };
  nlohmann::json j = nlohmann::json::parse(body, watch_keys, false, false);
  // With exceptions off, a syntax error comes back as a discarded value.
  if (j.is_discarded()) return bad("malformed JSON");
  if (duplicate) return bad("a key given twice");
  if (!j.is_object()) return bad("not a JSON object");
  return j;
}

std::variant<SentResult, Refusal> check_result_request(std::string_view body) {
  auto parsed = json_object_of(body);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  // Extra members are caught by this count together with the lookups below: five distinct keys,
  // all five of them found, leave no room for another.
  if (j.size() != 5) return bad("expected exactly id, run, name, rows, focusLost");

  SentResult r;
  const auto id = j.find("id");
  if (id == j.end() || !id->is_string()) return bad("id missing or not a string");
  r.id = id->get<std::string>();
  if (!is_result_id(r.id)) return bad("id is not a UUID");
  // A to F are the only capitals that can remain after the check, and one identity then has one
  // spelling.
  for (char& c : r.id)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');

  const auto run = j.find("run");
  if (run == j.end() || !run->is_string()) return bad("run missing or not a string");
  r.run = run->get<std::string>();
  if (!is_run_id(r.run)) return bad("run is not 16 to 64 characters of A-Z, a-z, 0-9, _ and -");

  const auto name = j.find("name");
  if (name == j.end() || !name->is_string()) return bad("name missing or not a string");
  if (!name_to_cp866(name->get<std::string>(), r.name)) return bad("name is not 12 characters of CP866");

  const auto rows = j.find("rows");
  if (rows == j.end() || !rows->is_array() || rows->size() != 16) return bad("rows must be 16 numbers");
  for (std::size_t q = 0; q < 16; ++q) {
    const nlohmann::json& v = (*rows)[q];
    // Numbers beyond 64 bits are held as floating point, so they stop here, as 2.5 does.
    if (!v.is_number_integer()) return bad("rows must be whole numbers");
    // An unsigned value above the signed range turns negative (2^64 - 1 becomes -1) and fails the
    // next check.
    const auto option = v.get<std::int64_t>();
    if (option < 1 || option > 4) return bad("rows must be from 1 to 4");
    r.rows[q] = static_cast<std::uint8_t>(option);
  }

  const auto focus = j.find("focusLost");
  if (focus == j.end() || !focus->is_number_integer()) return bad("focusLost missing or not a whole number");
  const auto lost = focus->get<std::int64_t>();
  // Compared at 64 bits, before the cast to int could cut a large value down.
  if (lost < 0 || lost > max_focus_lost) return bad("focusLost out of range");
  r.focus_lost = static_cast<int>(lost);
  return r;
}

}  // namespace classroom
