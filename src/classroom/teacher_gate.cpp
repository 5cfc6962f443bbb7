#include "classroom/teacher_gate.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace classroom {

std::string random_text(std::size_t count, std::string_view alphabet) {
  std::string out;
  while (out.size() < count) {
    unsigned char buf[64];
    const ssize_t n = ::getrandom(buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random numbers from the system");
    }
    // Bytes above the last whole multiple of the alphabet are dropped, so
    // that every character is equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    for (ssize_t i = 0; i < n && out.size() < count; ++i)
      if (buf[i] < limit) out.push_back(alphabet[buf[i] % alphabet.size()]);
  }
  return out;
}

std::string new_teacher_code() {
  // No 0/O, 1/I/L: the code is read off a terminal and typed.
  const std::string text = random_text(8, "23456789ABCDEFGHJKMNPQRSTUVWXYZ");
  return text.substr(0, 4) + "-" + text.substr(4);
}

bool same_secret(std::string_view a, std::string_view b) {
  // Every byte of the longer text is looked at, whatever differs.
  const std::size_t n = std::max(a.size(), b.size());
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

TeacherGate::Try TeacherGate::try_code(const std::string& client, std::string_view code, Clock::time_point now) {
  using std::chrono::milliseconds;
  std::lock_guard lock(mutex_);
  auto miss = misses_.find(client);
  if (miss != misses_.end() && now < miss->second.next_try)
    return {Answer::wait, "", std::chrono::ceil<milliseconds>(miss->second.next_try - now)};
  if (same_secret(code, code_)) {
    if (miss != misses_.end()) misses_.erase(miss);
    std::string token = random_text(43, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    sessions_.insert(token);
    return {Answer::opened, token, milliseconds(0)};
  }
  // A bounded table: a flood of clients cannot grow it without end.
  if (miss == misses_.end() && misses_.size() >= 4096) misses_.clear();
  Misses& m = misses_[client];
  m.count = std::min(m.count + 1, 7);
  const milliseconds wait = std::min(milliseconds(1000L << (m.count - 1)), milliseconds(60000));
  m.next_try = now + wait;
  return {Answer::wrong, "", wait};
}

bool TeacherGate::is_session(std::string_view token) const {
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  return sessions_.find(token) != sessions_.end();
}

}  // namespace classroom
