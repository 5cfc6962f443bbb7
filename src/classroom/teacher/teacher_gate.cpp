/*
 * Makes the random secrets of the teacher's page, decides whether a typed code is looked at, and
 * keeps the one-time links and the sessions held in memory. In try_code the address becomes a
 * client key, a miss is booked under the gate's lock, the code is compared with the lock released,
 * and a match removes the miss and opens a session. Later requests bring the session's token back
 * for lookup. The gate and MemorySessions have a mutex each, and the gate lets go of its own
 * before it calls the session store.
 */
#include "classroom/teacher/teacher_gate.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace classroom {

void system_random_bytes(unsigned char* into, std::size_t count) {
  while (count > 0) {
#ifdef _WIN32
    // ULONG is narrower than a 64-bit size_t, so a large count is filled in pieces of at most 1
    // MiB.
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(count, 1 << 20));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, into, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      throw std::runtime_error("no random numbers from the system");
    into += n;
    count -= n;
#else
    // The call may give fewer bytes than asked for, so the loop advances by what came; one
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::getrandom(into, std::min<std::size_t>(count, 256), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random numbers from the system");
    }
    into += n;
    count -= static_cast<std::size_t>(n);
#endif
  }
}

std::string random_text(std::size_t count, std::string_view alphabet) {
  return random_text(count, alphabet, system_random_bytes);
}

std::string random_text(std::size_t count, std::string_view alphabet, const RandomBytes& bytes) {
  // One byte picks one character, so more than 256 could not all be reached, and an empty alphabet
  // would divide by zero below.
  if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("an alphabet of 1 to 256 characters");
  // Bytes at or above the last whole multiple of the alphabet are skipped,
  // so that every character is equally likely.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(count);
  // Skipped bytes leave the text short, so the loop draws again for what is missing. With 31
  // characters the limit is 256 - 8 = 248 and bytes 248 to 255 are skipped; with 64 it is 256 and
  // every byte counts.
  while (out.size() < count) {
    unsigned char buf[64];
    const std::size_t n = std::min(sizeof buf, count - out.size());
    bytes(buf, n);
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] < limit) out.push_back(alphabet[buf[i] % alphabet.size()]);
  }
  return out;
}

// Eight characters out of 31 make about 8.5 * 10^11 codes. The dash adds nothing to that, since
// the normal form drops it.
std::string new_teacher_code() {
  // No 0/O, 1/I/L: the code is read off a terminal and typed.
  const std::string text = random_text(8, "23456789ABCDEFGHJKMNPQRSTUVWXYZ");
  return text.substr(0, 4) + "-" + text.substr(4);
}

bool same_secret(std::string_view a, std::string_view b) { return same_bytes_throughout(a, b); }

// `at` must be inside the text. On failure it stays where it was, so a caller that wants to go on
// has to step over the bad byte itself. The bytes D0 B0 give 0x10 << 6 | 0x30 = 0x430, the letter
// а.
long next_code_point(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t length = 0;
  long point = 0, least = 0;
  if (first < 0x80) {
    ++at;
    return first;
  } else if ((first & 0xE0) == 0xC0) {
    length = 2, point = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, point = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, point = first & 0x07, least = 0x10000;
  } else {
    return -1;
  }
  // Checked before the following bytes are read, as a sequence may be cut off by the end of the
  // text.
  if (at + length > text.size()) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return -1;
    point = point << 6 | (byte(at + i) & 0x3F);
  }
  // `least` catches overlong forms: C0 AF decodes to 0x2F, which is below the 0x80 a two-byte
  // sequence must reach.
  if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return -1;
  at += length;
  return point;
}

namespace {

bool is_code_blank(long c) { return c == '-' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// A code point's upper case as codes are compared: a-z, and the Cyrillic
// small letters U+0430-U+045F (а-я, then ѐ-џ with ё).
long code_upper(long c) {
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  // The two ranges lie at different distances from their capitals: а U+0430 becomes U+0410, but ё
  // U+0451 becomes U+0401.
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

// The reverse of next_code_point. It checks no range, so it must be given only valid code points;
// the shifts bind tighter than the | beside them.
void append_utf8(std::string& out, long c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | c >> 18));
    out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Calls `each` with every character of a code's normal form (-1 for a
// byte that is no UTF-8, `raw` then holding it).
template <class Each>
void walk_normal_form(std::string_view code, Each each) {
  for (std::size_t at = 0; at < code.size();) {
    const std::size_t from = at;
    const long c = next_code_point(code, at);
    if (c < 0) {
      // The failed decode did not move `at`, so this step is what keeps the loop from standing
      // still. Just one byte is passed on, and decoding starts afresh at the next.
      at = from + 1;
      each(-1L, code[from]);
    } else if (!is_code_blank(c)) {
      each(code_upper(c), '\0');
    }
  }
}

}  // namespace

std::string normal_teacher_code(std::string_view code) {
  std::string out;
  // Enough for the whole result: none of the upper-casing makes a character longer in UTF-8.
  out.reserve(code.size());
  walk_normal_form(code, [&](long c, char raw) {
    if (c < 0)
      out.push_back(raw);
    else
      append_utf8(out, c);
  });
  return out;
}

bool teacher_code_acceptable(std::string_view code) {
  std::size_t characters = 0;
  bool valid = true;
  // Blanks never reach this callback, so "abcd-efgh" counts eight characters and passes, while
  // "abc-defg" counts seven and does not.
  walk_normal_form(code, [&](long c, char) {
    if (c < 0) valid = false;
    ++characters;
  });
  return valid && characters >= min_teacher_code_length;
}

std::optional<std::string> teacher_code_refusal(std::string_view code) {
  if (teacher_code_acceptable(code)) return std::nullopt;
  const std::string tail = " Или не задавайте его: тогда код учителя будет создан при запуске.";
  // The code is already known to be unacceptable, so it is either badly encoded or too short. The
  // scan stops at the first bad byte; reaching the end means the encoding is good and the length
  // is the reason.
  std::size_t at = 0;
  while (at < code.size() && next_code_point(code, at) >= 0) {
  }
  if (at < code.size())
    return "код учителя в MODELTEST_TEACHER_CODE не в кодировке UTF-8: задайте его заново буквами и цифрами." + tail;
  return "код учителя в MODELTEST_TEACHER_CODE слишком короткий: нужно не меньше " +
         std::to_string(min_teacher_code_length) +
         " букв или цифр (дефисы и пробелы не считаются), иначе код можно подобрать." + tail;
}

namespace {

// An IPv4 address's four numbers, or nothing.
std::optional<std::array<unsigned, 4>> ipv4_of(std::string_view text) {
  std::array<unsigned, 4> part{};
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    std::size_t digits = 0;
    unsigned value = 0;
    // Up to four digits are read so that a fourth one is noticed and refused below; the bound also
    // keeps value from overflowing.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at, ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    part[static_cast<std::size_t>(i)] = value;
  }
  if (at != text.size()) return std::nullopt;
  return part;
}

// The groups of one side of an IPv6 address's "::" (an IPv4 tail counting
// as two), or nothing.
std::optional<std::vector<unsigned>> ipv6_groups(std::string_view text, bool last) {
  std::vector<unsigned> groups;
  // An empty side is valid: "::1" has nothing before its gap.
  if (text.empty()) return groups;
  for (std::size_t at = 0;;) {
    const std::size_t end = std::min(text.find(':', at), text.size());
    const std::string_view group = text.substr(at, end - at);
    if (last && end == text.size() && group.find('.') != std::string_view::npos) {
      const auto v4 = ipv4_of(group);
      if (!v4) return std::nullopt;
      groups.push_back((*v4)[0] << 8 | (*v4)[1]);
      groups.push_back((*v4)[2] << 8 | (*v4)[3]);
      return groups;
    }
    // An empty group means a stray colon at an end, as in "1:2:". Four hex digits at most keep
    // each group within 16 bits.
    if (group.empty() || group.size() > 4) return std::nullopt;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(value);
    if (end == text.size()) return groups;
    at = end + 1;
  }
}

// An IPv6 address's eight groups, or nothing.
std::optional<std::array<unsigned, 8>> ipv6_of(std::string_view text) {
  // Brackets and a zone such as "%eth0" are not part of the address's bits and are cut off first.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (const std::size_t zone = text.find('%'); zone != std::string_view::npos) text = text.substr(0, zone);
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  std::array<unsigned, 8> out{};
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    const auto all = ipv6_groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    std::copy(all->begin(), all->end(), out.begin());
    return out;
  }
  // Searching from gap + 1 finds an overlapping pair too, so ":::" is refused along with a second
  // "::".
  if (text.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
  const auto before = ipv6_groups(text.substr(0, gap), false), after = ipv6_groups(text.substr(gap + 2), true);
  // The gap stands for at least one group, so the two sides may have seven between them. For
  // "2001:db8::1" the first two groups go to the front and the 1 to the last place; the zeros
  // between are there from the start.
  if (!before || !after || before->size() + after->size() > 7) return std::nullopt;
  std::copy(before->begin(), before->end(), out.begin());
  std::copy(after->begin(), after->end(), out.end() - static_cast<std::ptrdiff_t>(after->size()));
  return out;
}

// Leading zeros are left out, but the last digit is always written: 0x0db8 gives "db8" and 0 gives
// "0". The value must fit in 16 bits.
std::string hex_group(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4)
    if (const unsigned d = value >> shift & 15; d != 0 || !out.empty() || shift == 0) out.push_back(digits[d]);
  return out;
}

}  // namespace

std::string client_key(std::string_view address) {
  if (ipv4_of(address)) return std::string(address);
  const auto v6 = ipv6_of(address);
  if (!v6) return std::string(address);
  const auto& g = *v6;
  if (g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF)
    return std::to_string(g[6] >> 8) + "." + std::to_string(g[6] & 255) + "." + std::to_string(g[7] >> 8) + "." +
           std::to_string(g[7] & 255);
  // Built from the parsed numbers, not the text, so every spelling of a network gives one key:
  // "2001:DB8::1" becomes "2001:db8:0:0::/64".
  return hex_group(g[0]) + ":" + hex_group(g[1]) + ":" + hex_group(g[2]) + ":" + hex_group(g[3]) + "::/64";
}

// misses and by_last_try must hold the same clients. The set's entry goes first, because its key
// is read from the map's entry, which the second erase destroys.
void TeacherGate::Waits::forget(Table::iterator client) {
  by_last_try.erase({client->second.last_try, client->first});
  misses.erase(client);
}

// Starts at the oldest entry and stops at the first recent one, so a call costs only as much as it
// drops. The gate's mutex must be held, as for the other methods of Waits.
void TeacherGate::Waits::forget_old(Clock::time_point now) {
  // The wait never outlasts longest_wait, so a last try further back than
  // that is also a wait that is over.
  while (!by_last_try.empty() && now - by_last_try.begin()->first > longest_wait)
    forget(misses.find(by_last_try.begin()->second));
  if (own_pc && now - own_pc->last_try > longest_wait) own_pc.reset();
}

void TeacherGate::Waits::tried(Table::iterator client, Clock::time_point now) {
  Misses& m = client->second;
  if (now == m.last_try) return;
  // The time is part of the set's key, so the entry is taken out under the old time before
  // last_try changes, then put in under the new one.
  by_last_try.erase({m.last_try, client->first});
  m.last_try = now;
  by_last_try.emplace(now, client->first);
}

std::optional<std::chrono::milliseconds> TeacherGate::Waits::take_shared(Clock::time_point now) {
  // Quiet time saves up no more than the burst. Five tries at one moment after a rest find `due`
  // at 0, 500, 1000, 1500 and 2000 ms from now; 1500 is still allowed, so the fifth is told to
  // wait 500 ms.
  const Clock::time_point due = std::max(shared_due, now);
  const Clock::time_point allowed = now + (shared_burst - 1) * shared_interval;
  if (due > allowed) return std::chrono::ceil<std::chrono::milliseconds>(due - allowed);
  shared_due = due + shared_interval;
  return std::nullopt;
}

std::chrono::milliseconds TeacherGate::count_miss(Misses& m, Clock::time_point now) {
  // The waits run 1, 2, 4, 8, 16 and 32 seconds, then 64 cut to 60. Stopping the count at 7
  // changes no wait and keeps the shift small.
  m.count = std::min(m.count + 1, 7);
  const std::chrono::milliseconds wait = std::min(first_wait * (1L << (m.count - 1)), longest_wait);
  m.next_try = now + wait;
  return wait;
}

TeacherGate::Try TeacherGate::try_code(std::string_view client, bool own_pc, std::string_view code,
                                       Clock::time_point now, const OtherCode& other) {
  using std::chrono::milliseconds;
  Waits& waits = other ? class_waits_ : server_waits_;
  const std::string key = own_pc ? std::string() : client_key(client);
  // Decided under the lock: whether the code is looked at, and the miss it
  // makes if it is wrong, counted now so that the client's next try waits
  // even while this one is compared.
  milliseconds wait{0};
  bool counted = false;
  {
    std::lock_guard lock(mutex_);
    waits.forget_old(now);
    Misses* m = nullptr;
    auto entry = waits.misses.end();
    if (own_pc) {
      // next_try starts at now, so a first try is never too early.
      if (!waits.own_pc) waits.own_pc = Misses{0, now, now};
      m = &*waits.own_pc;
    } else if (entry = waits.misses.find(key); entry != waits.misses.end()) {
      m = &entry->second;
    }
    if (m) {
      // Threads may bring their times a little out of order; a client's
      // own tries are taken in the order they are counted.
      now = std::max(now, m->last_try);
      if (own_pc)
        m->last_try = now;
      else
        waits.tried(entry, now);
      // An early try has renewed last_try, so the client stays remembered, but it neither raises
      // the count nor moves next_try. Rounding up keeps a client that waits as told from coming
      // back a moment too soon.
      if (now < m->next_try) return {Answer::wait, "", std::chrono::ceil<milliseconds>(m->next_try - now)};
      wait = count_miss(*m, now);
      counted = true;
    } else if (waits.misses.size() < clients_remembered) {
      // A new client enters both tables with the same time, as forget and tried later look it up
      // by that time.
      entry = waits.misses.emplace(key, Misses{0, now, now}).first;
      waits.by_last_try.emplace(now, key);
      wait = count_miss(entry->second, now);
      counted = true;
    } else if (const std::optional<milliseconds> until = waits.take_shared(now)) {
      return {Answer::wait, "", *until};
    } else {
      wait = first_wait;  // a try of the shared budget: no wait of its own
    }
  }

  std::optional<Scope> scope;
  // Without the check for an empty code_, a typed code of nothing but dashes would match a gate
  // that has no code.
  if (!code_.empty() && same_secret(normal_teacher_code(code), code_))
    scope = Scope{};
  else if (other)
    scope = other(code);
  if (!scope) return {Answer::wrong, "", wait};
  if (counted) {
    // The right code clears the client's misses.
    std::lock_guard lock(mutex_);
    // The client is looked up again because another thread may have removed it while the lock was
    // released, which would leave the earlier iterator dangling.
    if (own_pc)
      waits.own_pc.reset();
    else if (const auto entry = waits.misses.find(key); entry != waits.misses.end())
      waits.forget(entry);
  }
  return {Answer::opened, sessions_.open_with(*scope, own_pc), milliseconds(0)};
}

MemorySessions::MemorySessions(Now now, Clock::duration idle, std::size_t most)
    : now_(std::move(now)), idle_(idle), most_(most) {}

// The caller holds mutex_. by_use_ has the session unused longest in front, so the loop ends at
// the first one still in use; the map's entry is erased before the list drops the iterator to it.
void MemorySessions::forget_idle(Clock::time_point now) const {
  while (!by_use_.empty() && now - by_use_.front()->second.used >= idle_) {
    sessions_.erase(by_use_.front());
    by_use_.pop_front();
  }
}

std::string MemorySessions::open(const Scope& scope) { return open_with(scope, false); }

std::string MemorySessions::open_with(const Scope& scope, bool own_pc) {
  constexpr const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // Both tokens are drawn before the lock is taken, so other requests do not wait for the system's
  // random numbers.
  std::string token = random_text(43, alphabet);
  TeacherSession session{scope, random_text(43, alphabet), own_pc};
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  forget_idle(now);
  // Room is made before the insertion, so the new session is never the one pushed out.
  while (!by_use_.empty() && sessions_.size() >= most_) {
    sessions_.erase(by_use_.front());
    by_use_.pop_front();
  }
  const auto [it, made] = sessions_.emplace(token, Kept{std::move(session), now, {}});
  // The list and the session point at each other. Both containers keep their iterators valid while
  // other entries come and go, so the links hold until the session itself is erased.
  if (made) it->second.in_use_order = by_use_.insert(by_use_.end(), it);
  return token;
}

std::optional<TeacherSession> MemorySessions::find(std::string_view token) const {
  if (token.empty()) return std::nullopt;
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  forget_idle(now);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  // now was read before the lock, so another thread may already have stored a later time; used
  // never goes back.
  found->second.used = std::max(found->second.used, now);
  // splice moves the node without copying it, so in_use_order stays valid.
  by_use_.splice(by_use_.end(), by_use_, found->second.in_use_order);
  return found->second.session;
}

std::size_t MemorySessions::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

// The methods below all ask through here, so with MemorySessions even a mere question about a
// session counts as a use and keeps it alive.
std::optional<TeacherSession> TeacherGate::session(std::string_view token) const { return sessions_.find(token); }

bool TeacherGate::is_session(std::string_view token) const { return session(token).has_value(); }

std::string TeacherGate::page_token(std::string_view token) const {
  const std::optional<TeacherSession> found = session(token);
  return found ? found->page_token : std::string();
}

bool TeacherGate::opened_on_own_pc(std::string_view token) const {
  const std::optional<TeacherSession> found = session(token);
  return found && found->own_pc;
}

std::string TeacherGate::make_once(Clock::time_point now) {
  std::string token = random_text(32, "0123456789abcdef");
  std::lock_guard lock(mutex_);
  // Links that have run out go first, so they do not push out one that still works.
  for (auto it = once_.begin(); it != once_.end();) it = it->second <= now ? once_.erase(it) : std::next(it);
  // Only the menu's start makes these: a few at most. The oldest goes first.
  while (once_.size() >= once_remembered)
    once_.erase(std::min_element(once_.begin(), once_.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; }));
  once_.emplace(token, now + once_lifetime);
  return token;
}

std::string TeacherGate::use_once(std::string_view token, bool own_pc, Clock::time_point now) {
  bool good = false;
  {
    std::lock_guard lock(mutex_);
    const auto found = once_.find(token);
    // A try from another PC leaves the link as it was: the teacher's own
    // try still opens it.
    if (found == once_.end() || !own_pc) return {};
    // The time is read before the erase, which makes `found` invalid. Looking up and erasing under
    // one lock lets only one of two simultaneous tries open a session.
    good = now < found->second;
    once_.erase(found);
  }
  return good ? sessions_.open_with(Scope{}, true) : std::string();
}

}  // namespace classroom
