// The teacher's code and the sessions of the teacher's page. The code is
// made at start (or taken from MODELTEST_TEACHER_CODE), shown on the
// terminal and kept only in memory. It is taken as typed in any case, with
// or without the dash and blanks: "k7qf2m9x" opens as "K7QF-2M9X" does. A
// right code opens a session: a random token in an HttpOnly cookie, never
// the code itself. A wrong code makes the client that sent it wait before
// its next try, twice as long after each wrong one in a row (from one
// second up to a minute).
//
// The table of waiting clients forgets a client only when its wait is over
// and its last try is more than the longest wait ago, so nobody's wait is
// cut short. It holds at most clients_remembered clients: while it is full,
// a client not in it gets a wait without its code being looked at, so
// clients from ever new addresses get no guesses the table cannot count.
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
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace classroom {

using Clock = std::chrono::steady_clock;

// Random bytes from the system, as `count` characters of `alphabet`.
std::string random_text(std::size_t count, std::string_view alphabet);
std::string new_teacher_code();  // e.g. "K7QF-2M9X"

// Compares two texts in a time that depends on neither's content.
bool same_secret(std::string_view a, std::string_view b);

// The form codes are compared in: letters a-z upper-cased, the dashes and
// blanks (spaces, tabs, line ends) dropped; every other byte kept.
std::string normal_teacher_code(std::string_view code);

// Whether a code given to the server (MODELTEST_TEACHER_CODE) is long
// enough to guard the class: at least this many characters in its normal
// form (UTF-8 characters, not bytes).
inline constexpr std::size_t min_teacher_code_length = 8;
bool teacher_code_acceptable(std::string_view code);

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
};

// Where the teacher's sessions are kept: in the server's memory (the
// folder's classes, MemorySessions) or in a database several servers share.
class TeacherSessions {
 public:
  virtual ~TeacherSessions() = default;
  // A new session of `scope`: its token, for the cookie.
  virtual std::string open(const Scope& scope) = 0;
  // The session of a token, or nothing.
  virtual std::optional<TeacherSession> find(std::string_view token) const = 0;
};

// Sessions in memory, for as long as the server runs: random tokens of 43
// characters (258 bits), each with a page's token as random.
class MemorySessions final : public TeacherSessions {
 public:
  std::string open(const Scope& scope) override;
  std::optional<TeacherSession> find(std::string_view token) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TeacherSession, std::less<>> sessions_;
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

  enum class Answer { opened, wrong, wait };
  struct Try {
    Answer answer;
    std::string session;              // when opened
    std::chrono::milliseconds retry;  // when wrong or wait: how long until the next try
  };
  // The server's code opens a session of every class; `other`, when
  // given, is asked about any other code (a class's own: the scope it
  // opens, or nothing). The waits count both alike.
  using OtherCode = std::function<std::optional<Scope>(std::string_view code)>;
  Try try_code(const std::string& client, std::string_view code, Clock::time_point now,
               const OtherCode& other = {});
  bool is_session(std::string_view token) const;
  // The page's token of a session, or empty when it is none.
  std::string page_token(std::string_view session) const;
  std::optional<TeacherSession> session(std::string_view token) const;

  static constexpr std::chrono::minutes once_lifetime{10};
  static constexpr std::size_t once_remembered = 64;
  // A new one-time token, good until now + once_lifetime.
  std::string make_once(Clock::time_point now);
  // The session a one-time token opens, or empty: when it is not one made
  // here, was used already (by any request, from anywhere), has expired, or
  // `own_pc` is false. A token tried is spent.
  std::string use_once(std::string_view token, bool own_pc, Clock::time_point now);

 private:
  struct Misses {
    int count = 0;                  // wrong codes in a row
    Clock::time_point next_try{};   // no code is looked at before
    Clock::time_point last_try{};   // of any try, in time or early
  };
  using Table = std::map<std::string, Misses, std::less<>>;
  void forget_old(Clock::time_point now);
  void forget(Table::iterator client);
  void tried(Table::iterator client, Clock::time_point now);

  const std::string code_;  // in its normal form
  MemorySessions own_sessions_;
  TeacherSessions& sessions_;
  mutable std::mutex mutex_;
  Table misses_;
  // The clients of misses_ by their last try, oldest first.
  std::set<std::pair<Clock::time_point, std::string>> by_last_try_;
  // One-time token -> when it stops working.
  std::map<std::string, Clock::time_point, std::less<>> once_;
};

}  // namespace classroom
