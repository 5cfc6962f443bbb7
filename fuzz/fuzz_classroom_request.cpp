// The check of a result sent by a student's page to the classroom server,
// on any bytes. Besides crashes and sanitizer reports it stops on: a
// refusal with a status other than 400 or 413; an accepted result whose
// name is not 12 bytes of printable CP866, whose rows are not 1..4, whose
// identity is not a lower-case UUID or whose run is not of the run's form; and an accepted result that, sent
// again as the page would send it, is not accepted as the same.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "classroom/edge/result_request.hpp"
#include "console/cp866.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// Reads the events of a JSON text and notes a key met twice in one object.
struct KeysTwice : nlohmann::json_sax<nlohmann::json> {
  std::vector<std::set<std::string>> open;
  bool twice = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open.emplace_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!open.back().insert(k).second) twice = true;
    return true;
  }
  bool end_object() override {
    open.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto checked = classroom::check_result_request(body);
  if (const auto* refusal = std::get_if<classroom::Refusal>(&checked)) {
    check(refusal->status == 400 || refusal->status == 413);
    check(!refusal->reason.empty());
    return 0;
  }
  const classroom::SentResult& r = std::get<classroom::SentResult>(checked);
  KeysTwice keys;
  check(nlohmann::json::sax_parse(body, &keys, nlohmann::json::input_format_t::json, true, false));
  check(!keys.twice);
  check(r.name.size() == 12);
  for (const char c : r.name) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  for (const std::uint8_t row : r.rows) check(row >= 1 && row <= 4);
  check(classroom::is_result_id(r.id));
  check(classroom::is_run_id(r.run));
  for (const char c : r.id) check(!(c >= 'A' && c <= 'F'));
  check(r.focus_lost >= 0 && r.focus_lost <= classroom::max_focus_lost);

  std::string name = cp866::to_utf8(r.name);
  nlohmann::json again{{"id", r.id}, {"run", r.run}, {"name", name}, {"rows", r.rows}, {"focusLost", r.focus_lost}};
  const auto second = classroom::check_result_request(again.dump());
  check(std::holds_alternative<classroom::SentResult>(second));
  const classroom::SentResult& s = std::get<classroom::SentResult>(second);
  check(s.id == r.id && s.run == r.run && s.name == r.name && s.rows == r.rows && s.focus_lost == r.focus_lost);
  return 0;
}
