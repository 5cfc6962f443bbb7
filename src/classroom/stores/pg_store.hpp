// The classes kept in PostgreSQL instead of a folder, so that several
// servers on several machines can serve the same classes.
//
// A Connection is one libpq session from a connection URI. It sets
// synchronous_commit on for itself and checks that the server took it, so
// a COMMIT that returned is on the database server's disk (as far as the
// server's own fsync setting goes: durability() tells it). A connection
// that broke (the database restarted, the network gone) is opened again at
// the next statement. Every statement with input sends it as parameters; the
// texts of the statements are the program's own.
//
// A Connection is used by one thread at a time (each piece of work leases
// one of a Pool).
//
// No statement waits long: each connection runs with statement_timeout set
// (statement_limit unless told otherwise), and a statement cancelled by it
// (57014), as any failure that waiting may mend, is StoreUnavailable (the
// database is out of reach for practical purposes; the page asks again).
// Any other failure of a statement is a DatabaseError naming its SQLSTATE.
//
// No message of this file holds the URI's password (nor PGPASSWORD's):
// failures name the database as host:port/database.
//
// The schema is made and upgraded by the program (migrate): numbered
// steps, each in a transaction of its own with its number in
// schema_version, taken under an advisory lock so that servers starting
// at the same time do not both migrate.
//
// PgStore is the ClassStore of one class in the database: the results of
// its current run. The same identity is kept once per class, also when two
// servers send it at once.
//
// The results of a lesson from every connection of every server commit at
// once (PostgreSQL flushes commits that come together with one write): a
// result is numbered by the id of the transaction that stores it, which the
// database gives out in the order the results arrive, and no row is locked
// until the commit but the run's, shared. The order of the class (its
// zachet, its tables, the teacher's page) is that order of arrival. A reader
// is shown a result once every transaction that arrived before it has
// committed or gone (those below the oldest transaction still running in
// the database), so what it has seen never changes: later results only come
// after it. Results whose transactions overlapped (they were acknowledged
// within the same few milliseconds) stand in the order they arrived, not
// necessarily the order their acknowledgements were sent; one-at-a-time
// results stand in the order acknowledged. A transaction left open in the
// same database cluster holds back what readers see (not what is
// acknowledged) until it ends: the store's own sessions close an idle
// transaction after idle_limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "classroom/stores/class_log.hpp"
#include "classroom/stores/class_store.hpp"
#include "classroom/teacher/code_hash.hpp"  // teachers' codes kept as hashes

struct pg_conn;

namespace classroom::pg {

// How long one statement may run (or wait for a lock) before the database
// cancels it.
inline constexpr std::chrono::milliseconds statement_limit{2500};
// How long a piece of work waits for a free connection of a Pool.
inline constexpr std::chrono::milliseconds lease_limit{3000};
// How long a session of the store may stay idle inside a transaction
// before the database ends it (a server gone in the middle of one).
inline constexpr std::chrono::milliseconds idle_limit{30000};

// A statement refused for a reason waiting does not mend (a table missing,
// 42P01; a constraint): "database host:port/db: <message> (SQLSTATE 42P01)".
struct DatabaseError : LogFailure {
  DatabaseError(const std::string& message, std::string state) : LogFailure(message), sqlstate(std::move(state)) {}
  std::string sqlstate;
};

// The rows of a statement's answer, each column as text ("" for NULL).
using Rows = std::vector<std::vector<std::string>>;

class Connection {
 public:
  // Connects at once; StoreUnavailable when the database cannot be
  // reached or refuses the session, LogFailure when the URI is no URI.
  explicit Connection(const std::string& uri, std::chrono::milliseconds statement_timeout = statement_limit);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // One statement, its input as parameters $1, $2, ...
  Rows exec(const char* statement, const std::vector<std::string>& params = {});
  // Several statements of the program's own, no input (the schema's steps).
  void run_script(const char* statements);

  // BEGIN, the work, COMMIT; ROLLBACK when the work throws. A failed
  // COMMIT throws: the work may or may not have been kept then.
  template <class Work>
  auto transaction(Work&& work) {
    begin();
    try {
      if constexpr (std::is_void_v<decltype(work())>) {
        work();
        commit();
      } else {
        auto answer = work();
        commit();
        return answer;
      }
    } catch (...) {
      rollback();
      throw;
    }
  }
  // A connection that breaks inside a transaction is not opened again
  // before the transaction's end: its statements fail.
  void begin();
  void commit();
  void rollback();

  // "host:port/database", for messages.
  const std::string& where() const { return where_; }
  // The connection's statement_timeout set again to its own
  // (after a piece of work that set it otherwise).
  void restore_statement_timeout();
  // The server's fsync and synchronous_commit, e.g. "fsync=on synchronous_commit=on".
  std::string durability();

 private:
  void connect();
  void ensure_open();
  [[noreturn]] void fail(const std::string& what, const char* sqlstate);
  std::string scrub(std::string text) const;

  std::string uri_;
  std::chrono::milliseconds statement_timeout_;
  std::vector<std::string> secrets_;  // texts never to be shown
  std::string where_;
  pg_conn* conn_ = nullptr;
  bool in_transaction_ = false;
};

// The schema's steps known to this program.
int latest_schema_version();
// Brings the database's schema to `up_to` (the latest by default); the
// number of steps this call applied (0 when another server had done them).
// LogFailure when the database's schema is newer than this program's.
int migrate(Connection& db, int up_to = -1);
int schema_version(Connection& db);

struct ClassRow {
  std::int64_t id = 0;
  std::string name;        // as the teacher typed it, UTF-8
  std::string short_code;  // of the class's address /k/CODE/
  bool ended = false;
};

// A new class's row with its code's hash, or nothing when its short code
// is taken.
std::optional<std::int64_t> insert_class(Connection& db, const std::string& name, const std::string& short_code,
                                         const std::string& code_hash);
// A new class; LogFailure when its short code is taken.
std::int64_t create_class(Connection& db, const std::string& name, const std::string& short_code,
                          std::string_view teacher_code);
std::optional<ClassRow> find_class(Connection& db, const std::string& short_code);
bool class_code_opens(Connection& db, std::int64_t class_id, std::string_view teacher_code);

// The class a server on the database serves at its root, without a class
// of its own: the same row for every server of the database.
inline constexpr const char* default_class_code = "default";
// The teacher's code given does not open the class.
struct TeacherCodeRefused : LogFailure {
  using LogFailure::LogFailure;
};
// The default class: made with `teacher_code` (kept hashed) at the first
// start of any server, and from then on opened only with the same code
// (TeacherCodeRefused), so that every server takes the same code.
std::int64_t open_default_class(Connection& db, std::string_view teacher_code);
// Whether the default class exists already, so that a server without a
// code of its own cannot serve it.
bool default_class_exists(Connection& db);

// A teacher's session of a class, or of every class (no class: opened
// with the servers' own code), good for `life`: the token for the cookie,
// 43 random characters; the database keeps only its SHA-256, with the
// page's token of the session. In the same transaction the sessions over
// go, and the oldest ones beyond the newest max_sessions - 1, so that the
// table never holds more than max_sessions.
inline constexpr std::size_t max_sessions = 10000;
struct TeacherSessionRow {
  std::optional<std::int64_t> class_id;  // nothing: every class
  std::string short_code;                // of that class
  std::string page_token;
};
std::string open_session(Connection& db, std::optional<std::int64_t> class_id, std::chrono::seconds life,
                         const std::string& page_token = "", std::size_t most = max_sessions);
// The teacher's session of a token while it is good, or nothing.
std::optional<TeacherSessionRow> find_session(Connection& db, const std::string& token);

// A few connections to one database shared by a server's classes: each
// piece of work leases one, and gives it back at its end. A connection is
// opened when none is free and fewer than `size` are open; otherwise the
// work waits for one, `wait` at the most (then StoreUnavailable).
class Pool {
 public:
  Pool(std::string uri, std::size_t size, std::chrono::milliseconds wait = lease_limit,
       std::chrono::milliseconds statement_timeout = statement_limit);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Connection> db) : pool_(&pool), db_(std::move(db)) {}
    Lease(Lease&& other) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Connection& operator*() const { return *db_; }
    Connection* operator->() const { return db_.get(); }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> db_;
  };
  // StoreUnavailable when a new connection cannot be opened, or none is
  // free within the wait.
  Lease lease();
  // "host:port/database", for messages (empty before the first connection).
  std::string where() const;

 private:
  const std::string uri_;
  const std::size_t size_;
  const std::chrono::milliseconds wait_;
  const std::chrono::milliseconds statement_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
  std::string where_;
};

class PgStore final : public ClassStore {
 public:
  // fresh: a new run of the class (the earlier runs stay in the database);
  // resume: the class's latest run, or a new one when it has none; join:
  // the latest run unless it has ended, or a new one, so that servers
  // starting together all take the same.
  enum class Start { fresh, resume, join };
  PgStore(std::shared_ptr<Pool> pool, std::int64_t class_id, Start start);
  // With a connection of its own.
  PgStore(const std::string& uri, std::int64_t class_id, Start start);

  bool add(const SentResult& result, const std::string& time) override;
  std::vector<Entry> entries() const override;
  std::size_t count() const override;
  std::string log_bytes() const override;
  const std::string& run_identity() const override { return run_; }
  // The run's end, as the runs' row keeps it.
  void end() override;
  // Asked of the database at most once a second, by one caller at a time:
  // the others meanwhile have the last answer without waiting. add()
  // itself checks in its transaction.
  bool ended() const override;
  // Nothing is written to a folder: the teacher's page downloads them.
  std::vector<std::filesystem::path> keep_tables(const std::string&, const std::string&) override { return {}; }
  std::string place() const override;
  // The class's other runs, named zachet-YYYYMMDD-HHMMSS by their start
  // ("-2" and on for a second one in the same second).
  std::vector<KeptRun> earlier_runs() const override;
  std::optional<EarlierRun> earlier_run(std::string_view name) const override;

  // Whether the database answers a trivial statement now.
  bool answers() const override;

 private:
  std::vector<Entry> entries_of(const std::string& run_id) const;
  std::string log_bytes_of(const std::string& run_id) const;
  struct Run {
    std::string id;
    KeptRun kept;
  };
  std::vector<Run> other_runs() const;

  std::shared_ptr<Pool> pool_;
  std::int64_t class_id_;
  std::string run_id_;  // the row's number, as text for the parameters
  std::string run_;
  mutable std::atomic<bool> ended_{false};
  // When the database was last asked, steady_clock's count; taken by the
  // caller that asks.
  mutable std::atomic<std::chrono::steady_clock::rep> ended_asked_{0};
};

// A class of the folder (its zachet and journal, read as a resume of the
// folder reads them, under the folder's lock) made a class of the
// database with the same run identity and the same results in the same
// order. A folder whose run is in the database already is refused
// (ImportRefused): a second import adds nothing.
struct ImportRefused : LogFailure {
  using LogFailure::LogFailure;
};
std::int64_t import_folder(Connection& db, const std::filesystem::path& dir, const std::string& name,
                           const std::string& short_code, std::string_view teacher_code);

}  // namespace classroom::pg
