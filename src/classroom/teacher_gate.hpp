// The teacher's code and the sessions of the teacher's page. The code is
// made at start (or taken from MODELTEST_TEACHER_CODE), shown on the
// terminal and kept only in memory. A right code opens a session: a random
// token in an HttpOnly cookie, never the code itself. A wrong code makes the
// client that sent it wait before its next try, twice as long after each
// wrong one in a row (from one second up to a minute).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace classroom {

using Clock = std::chrono::steady_clock;

// Random bytes from the system, as `count` characters of `alphabet`.
std::string random_text(std::size_t count, std::string_view alphabet);
std::string new_teacher_code();  // e.g. "K7QF-2M9X"

// Compares two texts in a time that depends on neither's content.
bool same_secret(std::string_view a, std::string_view b);

class TeacherGate {
 public:
  explicit TeacherGate(std::string code) : code_(std::move(code)) {}

  enum class Answer { opened, wrong, wait };
  struct Try {
    Answer answer;
    std::string session;              // when opened
    std::chrono::milliseconds retry;  // when wrong or wait: how long until the next try
  };
  Try try_code(const std::string& client, std::string_view code, Clock::time_point now);
  bool is_session(std::string_view token) const;

 private:
  struct Misses {
    int count = 0;
    Clock::time_point next_try{};
  };
  const std::string code_;
  mutable std::mutex mutex_;
  std::map<std::string, Misses> misses_;
  std::set<std::string, std::less<>> sessions_;
};

}  // namespace classroom
