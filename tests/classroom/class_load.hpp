// Students as many as a school has, for the load benchmarks and the tests
// of several servers: each on a PC (an address of 127.0.0.0/8) of its own,
// a hello and a result sent as the page sends them (again, after a pause,
// on a 5xx, a 429 or a lost connection, until acknowledged), and the
// teacher's side that reads the class back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_client.hpp"

namespace classroom_test {

using LoadClock = std::chrono::steady_clock;

// The n-th PC of a block of addresses: 127.B.x.y (B from 1).
inline std::string pc_address(int block, int n) {
  return "127." + std::to_string(block) + "." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
}

inline std::string hello_body(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-1111-4000-8000-%012x", 0xbe0c0000u + static_cast<unsigned>(n), n);
  return std::string("{\"page\":\"") + id + "\"}";
}

// Student n's name, unique for n from 0 to 999,999,999 and never longer
// than the 12 characters a record keeps (the server refuses a longer one):
// "Ученик N" below 100,000, "Уч N" from there on.
inline std::string student_name(int n) {
  if (n >= 0 && n < 100000) return "Ученик " + std::to_string(n);
  return "Уч " + std::to_string(static_cast<unsigned>(n) % 1000000000u);
}

inline std::string result_body(int n, const std::string& run) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", 0xbe0c0000u + static_cast<unsigned>(n), n);
  std::string rows;
  for (int q = 0; q < 16; ++q) rows += std::string(q ? "," : "") + std::to_string((n + q) % 4 + 1);
  return std::string("{\"id\":\"") + id + "\",\"run\":\"" + run + "\",\"name\":\"" + student_name(n) +
         "\",\"rows\":[" + rows + "],\"focusLost\":0}";
}

// A request sent as the page sends it: again after `pause` while the
// answer is a 5xx, a 408, a 429 or no answer at all, until `give_up`.
// The last reply (a 200, a refusal or the last failure); in `tries` how
// many times it was sent, in `last_sent` when it was sent the last time.
inline Result until_acknowledged(Client& client, const std::string& target, const std::string& body,
                                 std::chrono::milliseconds pause, LoadClock::time_point give_up, int* tries = nullptr,
                                 LoadClock::time_point* last_sent = nullptr) {
  for (int n = 1;; ++n) {
    if (last_sent) *last_sent = LoadClock::now();
    Result r = client.Post(target, body, "application/json");
    if (tries) *tries = n;
    const bool later = !r || r->status >= 500 || r->status == 408 || r->status == 429;
    if (!later || LoadClock::now() + pause >= give_up) return r;
    std::this_thread::sleep_for(pause);
  }
}

// The run a hello's answer names, or "".
inline std::string run_of(const Result& hello) {
  if (!hello || hello->status != 200) return "";
  const auto j = nlohmann::json::parse(hello->body, nullptr, false);
  return j.is_object() ? j.value("run", "") : "";
}

// The teacher's page's client, signed in with the code, from the
// server's own PC; nothing signed in when the code is refused.
inline Client teacher_client(int port, const std::string& code) {
  Client t(port);
  const auto login = t.Post("/teacher/login", nlohmann::json{{"code", code}}.dump(), "application/json");
  if (!login || login->status != 200) return t;
  const std::string cookie = login->get_header_value("Set-Cookie");
  t.set_default_headers({{"Cookie", cookie.substr(0, cookie.find(';'))}});
  return t;
}

// How often each name is in a zachet (its records' first field, CP866,
// blank-padded to 12), or nothing when the zachet is not whole records.
inline std::optional<std::map<std::string, int>> names_in_zachet(const std::string& zachet) {
  constexpr std::size_t record = 37;
  if (zachet.size() % record != 0) return std::nullopt;
  std::map<std::string, int> names;
  for (std::size_t at = 0; at < zachet.size(); at += record) ++names[zachet.substr(at + 1, 12)];
  return names;
}

inline double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100.0 * sorted.size()));
  return sorted[i];
}

inline double ms_since(LoadClock::time_point t) {
  return std::chrono::duration<double, std::milli>(LoadClock::now() - t).count();
}

}  // namespace classroom_test
