// The teacher's code and the sessions of the teacher's page. The code is
// made at start (or taken from MODELTEST_TEACHER_CODE), shown on the
// terminal and kept only in memory. It is taken as typed in any case, with
// or without the dash and blanks: "k7qf2m9x" opens as "K7QF-2M9X" does. A
// right code opens a session: a random token in an HttpOnly cookie, never
// the code itself. A wrong code makes the client that sent it wait before
// its next try, twice as long after each wrong one in a row (from one
// second up to a minute). A client is an IPv4 address, or an IPv6 one's
// /64 (client_key): one network's addresses are one client.
//
// The waits are kept in two tables: one for the server's own address
// (its code alone is looked at there) and one for the classes' addresses
// /k/CODE/ (a class's code, or the server's), so that guesses at one never
// lock the other out. The teacher's own PC (the caller says which request
// is its) has a place of its own beside each table and waits only for its
// own misses.
//
// A table forgets a client only when its wait is over and its last try is
// more than the longest wait ago, so nobody's wait is cut short. It holds
// at most clients_remembered clients: while it is full, the clients not in
// it share a small common budget of tries (shared_burst at once, then one
// each shared_interval), so that clients from ever new addresses get no more
// guesses than that, and an honest one still gets its code looked at.
//
// The code is compared (a class's code hashed, slow on purpose) with no
// lock held: the try is counted as a miss first, and forgotten when the
// code opened. A client's second try during its first one's hash waits.
//
// Each session has a second random token of its own, the page's: a request
// that changes the class (ending the lesson) must carry it in a header, so
// that a page of another site, which cannot read it, cannot make one.
//
// A start from the menu opens the teacher's page through a one-time link
// instead of the code: a token of 128 random bits (hex) that opens a session
// once, within ten minutes of being made, and only for a request from this
// PC itself; the caller says whether the request is.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace classroom {

using Clock = std::chrono::steady_clock;

// Fills `count` bytes at `into` with random ones.
using RandomBytes = std::function<void(unsigned char* into, std::size_t count)>;
// The system's random bytes (throws std::runtime_error when it has none).
void system_random_bytes(unsigned char* into, std::size_t count);

// Random bytes as `count` characters of `alphabet`, each equally likely:
// a byte at or above the last whole multiple of the alphabet's size is
// skipped, never folded onto the first characters.
std::string random_text(std::size_t count, std::string_view alphabet);
std::string random_text(std::size_t count, std::string_view alphabet, const RandomBytes& bytes);
std::string new_teacher_code();  // e.g. "K7QF-2M9X"

// Compares two texts in a time that depends on neither's content: every
// byte of the longer one is read, wherever they differ. `Bytes` is any
// type with size() and operator[] giving a char (the tests count reads).
template <class Bytes>
bool same_bytes_throughout(const Bytes& a, const Bytes& b) {
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}
bool same_secret(std::string_view a, std::string_view b);

// The code point of the UTF-8 sequence at `at`, moving `at` past it, or
// -1 for bytes that are not one (overlong forms and surrogates too).
long next_code_point(std::string_view text, std::size_t& at);

// The form codes are compared in: letters a-z and the Cyrillic а-я, ё (and
// the rest of U+0450-U+045F) upper-cased, the dashes and blanks (spaces,
// tabs, line ends) dropped; every other character kept, and every byte
// that is no UTF-8 as it is.
std::string normal_teacher_code(std::string_view code);

// Whether a code given to the server (MODELTEST_TEACHER_CODE) is fit to
// guard the class: valid UTF-8 with at least this many characters (not
// bytes) in its normal form.
inline constexpr std::size_t min_teacher_code_length = 8;
bool teacher_code_acceptable(std::string_view code);
// Why a code given to the server is refused, for the terminal (Russian,
// naming MODELTEST_TEACHER_CODE), or nothing when it is acceptable.
std::optional<std::string> teacher_code_refusal(std::string_view code);

// The client an address's tries are counted for: an IPv4 address as it
// is, an IPv4 one mapped into IPv6 (::ffff:a.b.c.d) as a.b.c.d, any other
// IPv6 address as its /64 ("2001:db8:1:2::/64"); a text that is no
// address, as it is.
std::string client_key(std::string_view address);

// What a teacher's session reaches: every class of the server (opened by
// the server's own code or its one-time link) or one class (opened by that
// class's code), named by the short code of its address /k/CODE/.
struct Scope {
  std::string class_code;  // empty: every class
  bool every_class() const { return class_code.empty(); }
  bool reaches(std::string_view code) const { return every_class() || class_code == code; }
};

struct TeacherSession {
  Scope scope;
  std::string page_token;  // the page's token of the session
  bool own_pc = false;     // opened by a request of the teacher's own PC
};

// Where the teacher's sessions are kept: in the server's memory (the
// folder's classes, MemorySessions) or in a database several servers share.
class TeacherSessions {
 public:
  virtual ~TeacherSessions() = default;
  // A new session of `scope`: its token, for the cookie.
  virtual std::string open(const Scope& scope) = 0;
  // The same, noting whether the teacher's own PC opened it; a store that
  // keeps no such note opens it as one of another PC.
  virtual std::string open_with(const Scope& scope, bool /*own_pc*/) { return open(scope); }
  // The session of a token, or nothing.
  virtual std::optional<TeacherSession> find(std::string_view token) const = 0;
};

// Sessions in memory, for as long as the server runs: random tokens of 43
// characters (258 bits), each with a page's token as random. A session
// unused for `idle` is forgotten, and of more than `most` the one unused
// longest goes first.
class MemorySessions final : public TeacherSessions {
 public:
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::hours idle_life{12};
  static constexpr std::size_t most_sessions = 10000;

  explicit MemorySessions(Now now = &Clock::now, Clock::duration idle = idle_life, std::size_t most = most_sessions);
  std::string open(const Scope& scope) override;
  std::string open_with(const Scope& scope, bool own_pc) override;
  // Finding a session is a use of it.
  std::optional<TeacherSession> find(std::string_view token) const override;
  std::size_t size() const;

 private:
  struct Kept;
  using Map = std::map<std::string, Kept, std::less<>>;
  struct Kept {
    TeacherSession session;
    Clock::time_point used;
    std::list<Map::iterator>::iterator in_use_order;
  };
  void forget_idle(Clock::time_point now) const;

  const Now now_;
  const Clock::duration idle_;
  const std::size_t most_;
  mutable std::mutex mutex_;
  mutable Map sessions_;
  mutable std::list<Map::iterator> by_use_;  // unused longest first
};

class TeacherGate {
 public:
  // The code in any form; a code with nothing left in its normal form
  // opens nothing. The sessions are kept in `sessions`, or in the gate's
  // own memory.
  explicit TeacherGate(std::string_view code) : code_(normal_teacher_code(code)), sessions_(own_sessions_) {}
  TeacherGate(std::string_view code, TeacherSessions& sessions)
      : code_(normal_teacher_code(code)), sessions_(sessions) {}

  static constexpr std::chrono::milliseconds first_wait{1000};
  static constexpr std::chrono::milliseconds longest_wait{60000};
  static constexpr std::size_t clients_remembered = 4096;
  // The budget the clients not in a full table share: this many tries at
  // once, then one each shared_interval.
  static constexpr int shared_burst = 4;
  static constexpr std::chrono::milliseconds shared_interval{500};

  enum class Answer { opened, wrong, wait };
  struct Try {
    Answer answer;
    std::string session;              // when opened
    std::chrono::milliseconds retry;  // when wrong or wait: how long until the next try
  };
  // The server's code opens a session of every class; `other`, when
  // given, is asked about any other code (a class's own: the scope it
  // opens, or nothing). A try with `other` is a try at a class's address
  // and counted in the classes' table; one without, in the server's.
  // `client` is the address as text (client_key makes it the client);
  // `own_pc`: the request is the teacher's own PC's. Safe to call from
  // any thread; `other` is called with no lock held.
  using OtherCode = std::function<std::optional<Scope>(std::string_view code)>;
  Try try_code(std::string_view client, bool own_pc, std::string_view code, Clock::time_point now,
               const OtherCode& other = {});
  // The same for a request of another PC.
  Try try_code(const std::string& client, std::string_view code, Clock::time_point now, const OtherCode& other = {}) {
    return try_code(client, false, code, now, other);
  }
  bool is_session(std::string_view token) const;
  // The page's token of a session, or empty when it is none.
  std::string page_token(std::string_view session) const;
  std::optional<TeacherSession> session(std::string_view token) const;
  // Whether the session was opened by a request of the teacher's own PC
  // (false for no session): only such a one is shown the server's code.
  bool opened_on_own_pc(std::string_view token) const;

  static constexpr std::chrono::minutes once_lifetime{10};
  static constexpr std::size_t once_remembered = 64;
  // A new one-time token, good until now + once_lifetime.
  std::string make_once(Clock::time_point now);
  // The session a one-time token opens, or empty: when it is not one made
  // here, was used already (from this PC), has expired, or `own_pc` is
  // false. A token tried from this PC is spent, in time or late; a try
  // from another PC leaves it as it was.
  std::string use_once(std::string_view token, bool own_pc, Clock::time_point now);

 private:
  struct Misses {
    int count = 0;                  // wrong codes in a row
    Clock::time_point next_try{};   // no code is looked at before
    Clock::time_point last_try{};   // of any try, in time or early
  };
  // One table of waits, with its own PC's place and its shared budget.
  struct Waits {
    using Table = std::map<std::string, Misses, std::less<>>;
    Table misses;
    // The clients of misses by their last try, oldest first.
    std::set<std::pair<Clock::time_point, std::string>> by_last_try;
    std::optional<Misses> own_pc;
    // When the shared budget has given out all it has: a try is taken
    // while this is at most (shared_burst - 1) intervals ahead of now.
    Clock::time_point shared_due{};

    void forget_old(Clock::time_point now);
    void forget(Table::iterator client);
    void tried(Table::iterator client, Clock::time_point now);
    // Takes a try from the shared budget: nothing, or the time until one
    // can be taken when none is left.
    std::optional<std::chrono::milliseconds> take_shared(Clock::time_point now);
  };
  // Counts a miss ahead of the comparison: the wait it makes.
  static std::chrono::milliseconds count_miss(Misses& m, Clock::time_point now);

  const std::string code_;  // in its normal form
  MemorySessions own_sessions_;
  TeacherSessions& sessions_;
  mutable std::mutex mutex_;
  Waits server_waits_, class_waits_;
  // One-time token -> when it stops working.
  std::map<std::string, Clock::time_point, std::less<>> once_;
};

}  // namespace classroom
