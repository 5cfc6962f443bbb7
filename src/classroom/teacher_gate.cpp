#include "classroom/teacher_gate.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace classroom {

std::string random_text(std::size_t count, std::string_view alphabet) {
  std::string out;
  while (out.size() < count) {
    unsigned char buf[64];
#ifdef _WIN32
    const long n = BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buf, sizeof buf, BCRYPT_USE_SYSTEM_PREFERRED_RNG))
                       ? static_cast<long>(sizeof buf)
                       : -1;
#else
    const ssize_t n = ::getrandom(buf, sizeof buf, 0);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random numbers from the system");
    }
    // Bytes above the last whole multiple of the alphabet are dropped, so
    // that every character is equally likely.
    const unsigned limit = 256 - 256 % alphabet.size();
    for (long i = 0; i < n && out.size() < count; ++i)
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

std::string normal_teacher_code(std::string_view code) {
  std::string out;
  out.reserve(code.size());
  for (const char c : code) {
    if (c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
    out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

bool teacher_code_acceptable(std::string_view code) {
  std::size_t characters = 0;
  for (const char c : normal_teacher_code(code))
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;  // not a UTF-8 continuation byte
  return characters >= min_teacher_code_length;
}

void TeacherGate::forget(Table::iterator client) {
  by_last_try_.erase({client->second.last_try, client->first});
  misses_.erase(client);
}

void TeacherGate::forget_old(Clock::time_point now) {
  // The wait never outlasts longest_wait, so a last try further back than
  // that is also a wait that is over.
  while (!by_last_try_.empty() && now - by_last_try_.begin()->first > longest_wait)
    forget(misses_.find(by_last_try_.begin()->second));
}

void TeacherGate::tried(Table::iterator client, Clock::time_point now) {
  Misses& m = client->second;
  if (now == m.last_try) return;
  by_last_try_.erase({m.last_try, client->first});
  m.last_try = now;
  by_last_try_.emplace(now, client->first);
}

TeacherGate::Try TeacherGate::try_code(const std::string& client, std::string_view code, Clock::time_point now,
                                       const OtherCode& other) {
  using std::chrono::milliseconds;
  std::lock_guard lock(mutex_);
  forget_old(now);
  auto miss = misses_.find(client);
  // Threads may bring their times a little out of order; a client's own
  // tries are taken in the order they are counted.
  if (miss != misses_.end()) now = std::max(now, miss->second.last_try);
  if (miss != misses_.end() && now < miss->second.next_try) {
    tried(miss, now);
    return {Answer::wait, "", std::chrono::ceil<milliseconds>(miss->second.next_try - now)};
  }
  if (miss == misses_.end() && misses_.size() >= clients_remembered) {
    // No room to count a miss: the code is not looked at, and the client
    // waits until the oldest client can be forgotten.
    const auto room = by_last_try_.begin()->first + longest_wait + milliseconds(1);
    return {Answer::wait, "", std::max(first_wait, std::chrono::ceil<milliseconds>(room - now))};
  }
  std::optional<Scope> scope;
  if (!code_.empty() && same_secret(normal_teacher_code(code), code_))
    scope = Scope{};
  else if (other)
    scope = other(code);
  if (scope) {
    if (miss != misses_.end()) forget(miss);
    return {Answer::opened, sessions_.open(*scope), milliseconds(0)};
  }
  if (miss == misses_.end()) {
    miss = misses_.emplace(client, Misses{0, now, now}).first;
    by_last_try_.emplace(now, client);
  } else {
    tried(miss, now);
  }
  Misses& m = miss->second;
  m.count = std::min(m.count + 1, 7);
  const milliseconds wait = std::min(first_wait * (1L << (m.count - 1)), longest_wait);
  m.next_try = now + wait;
  return {Answer::wrong, "", wait};
}

std::string MemorySessions::open(const Scope& scope) {
  constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string token = random_text(43, alphabet);
  TeacherSession session{scope, random_text(43, alphabet)};
  std::lock_guard lock(mutex_);
  sessions_.emplace(token, std::move(session));
  return token;
}

std::optional<TeacherSession> MemorySessions::find(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

std::optional<TeacherSession> TeacherGate::session(std::string_view token) const { return sessions_.find(token); }

bool TeacherGate::is_session(std::string_view token) const { return session(token).has_value(); }

std::string TeacherGate::page_token(std::string_view token) const {
  const std::optional<TeacherSession> found = session(token);
  return found ? found->page_token : std::string();
}

std::string TeacherGate::make_once(Clock::time_point now) {
  std::string token = random_text(32, "0123456789abcdef");
  std::lock_guard lock(mutex_);
  for (auto it = once_.begin(); it != once_.end();) it = it->second <= now ? once_.erase(it) : std::next(it);
  // Only the menu's start makes these: a few at most. The oldest goes first.
  while (once_.size() >= once_remembered)
    once_.erase(std::min_element(once_.begin(), once_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
  once_.emplace(token, now + once_lifetime);
  return token;
}

std::string TeacherGate::use_once(std::string_view token, bool own_pc, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = once_.find(token);
  if (found == once_.end()) return {};
  const bool good = own_pc && now < found->second;
  once_.erase(found);
  return good ? sessions_.open(Scope{}) : std::string();
}

}  // namespace classroom
