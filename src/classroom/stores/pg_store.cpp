#include "classroom/stores/pg_store.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>

#include "classroom/teacher/code_hash.hpp"
#include "classroom/classes/program_link.hpp"
#include "classroom/teacher/teacher_gate.hpp"
#include "results/record.hpp"

namespace classroom::pg {

namespace {

// The schema's steps, in order; step k brings the schema to version k.
const char* const schema_steps[] = {
    // 1: classes, their runs and the results with what the journal keeps.
    R"sql(
CREATE TABLE classes (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name text NOT NULL,
  short_code text NOT NULL UNIQUE,
  teacher_code_hash text NOT NULL,
  created timestamptz NOT NULL DEFAULT now(),
  ended timestamptz
);
CREATE TABLE runs (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  class_id bigint NOT NULL REFERENCES classes (id),
  identity text NOT NULL UNIQUE,
  started timestamptz NOT NULL DEFAULT now(),
  ended timestamptz,
  next_seq bigint NOT NULL DEFAULT 0
);
CREATE INDEX runs_of_class ON runs (class_id, id);
CREATE TABLE results (
  class_id bigint NOT NULL REFERENCES classes (id),
  run_id bigint NOT NULL REFERENCES runs (id),
  seq bigint NOT NULL,
  identity text NOT NULL,
  name bytea NOT NULL CHECK (length(name) = 12),
  rows text NOT NULL CHECK (length(rows) = 16),
  grade smallint NOT NULL CHECK (grade BETWEEN 2 AND 5),
  trail text NOT NULL CHECK (length(trail) = 16),
  record bytea NOT NULL CHECK (length(record) = 37),
  focus_lost integer NOT NULL,
  arrived text NOT NULL,
  PRIMARY KEY (class_id, identity),
  UNIQUE (run_id, seq)
);
)sql",
    // 2: the teachers' sessions, by the hash of their token.
    R"sql(
CREATE TABLE teacher_sessions (
  token_hash bytea PRIMARY KEY,
  class_id bigint NOT NULL REFERENCES classes (id),
  created timestamptz NOT NULL DEFAULT now(),
  expires timestamptz NOT NULL
);
CREATE INDEX sessions_by_expiry ON teacher_sessions (expires);
)sql",
    // 3: a session reaches one class, or every class (no class: opened by
    // the servers' own code); the page's token of each.
    R"sql(
ALTER TABLE teacher_sessions ALTER COLUMN class_id DROP NOT NULL;
ALTER TABLE teacher_sessions ADD COLUMN page_token text NOT NULL DEFAULT '';
)sql",
    // 4: the oldest sessions found quickly, when the newest are kept.
    R"sql(
CREATE INDEX sessions_by_created ON teacher_sessions (created);
)sql",
    // 5: results in the order of their transactions' ids (arrival), with no
    // counter row that every result of a lesson locks until its commit; the
    // results kept so far stand first (arrival 0), in their numbers' order.
    R"sql(
ALTER TABLE results ADD COLUMN arrival bigint NOT NULL DEFAULT 0;
ALTER TABLE results DROP CONSTRAINT results_run_id_seq_key;
ALTER TABLE results ADD CONSTRAINT results_in_order UNIQUE (run_id, arrival, seq);
ALTER TABLE runs DROP COLUMN next_seq;
)sql",
};
constexpr int step_count = static_cast<int>(std::size(schema_steps));

// Any number; the same in every server so that they wait for each other.
constexpr const char* migration_lock = "7311046221";

// A statement's failure that waiting may mend: the connection is gone, the
// server is starting or stopping, or the transaction lost a race.
bool is_transient(const char* sqlstate) {
  if (sqlstate == nullptr) return true;  // no answer from the server at all
  const std::string_view s(sqlstate);
  // 57014: cancelled by statement_timeout; 55P03: a lock not had.
  return s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03" || s.substr(0, 2) == "53" ||
         s == "40001" || s == "40P01" || s == "57014" || s == "55P03";
}

// A bytea column as the server writes it in text: "\x" and hex.
std::string bytea_of(const std::string& text) {
  if (text.empty()) return {};
  if (text.size() < 2 || text.compare(0, 2, "\\x") != 0) throw LogFailure("database: a byte column is not hex");
  std::optional<std::string> bytes = from_hex(std::string_view(text).substr(2));
  if (!bytes) throw LogFailure("database: a byte column is not hex");
  return *bytes;
}
std::string bytea_param(std::string_view bytes) { return "\\x" + to_hex(bytes); }

std::string sha256(std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), out, &length, EVP_sha256(), nullptr) != 1)
    throw LogFailure("database: no SHA-256");
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string grade_text(float grade) { return std::to_string(static_cast<int>(grade)); }

std::string rows_text(const results::Answers& rows) {
  std::string text;
  for (const std::uint8_t r : rows) text.push_back(static_cast<char>('0' + r));
  return text;
}

Entry entry_of(const std::vector<std::string>& row) {
  // identity, name, grade, trail, rows, focus_lost, arrived
  Entry e;
  e.id = row[0];
  e.name = bytea_of(row[1]);
  e.grade = static_cast<float>(std::stoi(row[2]));
  e.trail = row[3];
  if (row[4].size() != results::Answers{}.size()) throw LogFailure("database: a result's rows are damaged");
  for (std::size_t q = 0; q < row[4].size(); ++q) e.rows[q] = static_cast<std::uint8_t>(row[4][q] - '0');
  e.focus_lost = std::stoi(row[5]);
  e.time = row[6];
  return e;
}

// One result's row from its entry and record: class, run, seq, then the
// columns in the order of the table (arrival 0: a folder's results, before
// any that arrive at the database).
const char* const insert_result =
    "INSERT INTO results (class_id, run_id, seq, identity, name, rows, grade, trail, record, focus_lost, arrived) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) ON CONFLICT (class_id, identity) DO NOTHING "
    "RETURNING seq";
// A result arriving, in one statement (its own transaction): the run's row
// shared-locked, so that the lesson's end (which updates it) waits for the
// results on their way and every later one sees the end; the result
// numbered by its transaction's id. Answers whether the run has ended
// ("" when it is gone) and how many rows were stored (0: the identity was
// there).
const char* const add_result =
    "WITH run AS (SELECT ended IS NOT NULL AS ended FROM runs WHERE id = $2 FOR SHARE), "
    "stored AS (INSERT INTO results (class_id, run_id, arrival, seq, identity, name, rows, grade, trail, record, "
    "focus_lost, arrived) SELECT $1, $2, pg_current_xact_id()::text::bigint, $3, $4, $5, $6, $7, $8, $9, $10, $11 "
    "FROM run WHERE NOT run.ended ON CONFLICT (class_id, identity) DO NOTHING RETURNING 1) "
    "SELECT (SELECT ended FROM run), (SELECT count(*) FROM stored)";
// The results of run $1 that every reader sees in the same order for good:
// those whose transaction's id is below the oldest transaction still on
// its way, so that no result can come later among them.
#define SETTLED "arrival < pg_snapshot_xmin(pg_current_snapshot())::text::bigint "
#define SETTLED_RESULTS "FROM results WHERE run_id = $1 AND " SETTLED
std::vector<std::string> result_params(const std::string& class_id, const std::string& run_id,
                                       const std::string& seq, const Entry& e, const std::string& record) {
  return {class_id,        run_id,  seq, e.id, bytea_param(e.name), rows_text(e.rows), grade_text(e.grade),
          e.trail,         bytea_param(record), std::to_string(e.focus_lost), e.time};
}

void no_notices(void*, const char*) {}

}  // namespace

// ---- the connection

Connection::Connection(const std::string& uri, std::chrono::milliseconds statement_timeout)
    : uri_(uri), statement_timeout_(statement_timeout) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    // libpq's text may quote the URI: none of it is shown.
    PQfreemem(error);
    throw LogFailure("database: the connection URI cannot be read");
  }
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr && *o->val != '\0') secrets_.push_back(o->val);
  PQconninfoFree(options);
  if (const char* env = std::getenv("PGPASSWORD"); env != nullptr && *env != '\0') secrets_.push_back(env);
  // The password as it may stand in the URI, percent-encoded.
  const std::size_t plain = secrets_.size();
  for (std::size_t i = 0; i < plain; ++i) {
    std::string encoded;
    for (const unsigned char c : secrets_[i]) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        encoded.push_back(static_cast<char>(c));
      } else {
        encoded += "%" + to_hex(std::string(1, static_cast<char>(c)));
      }
    }
    if (encoded != secrets_[i]) secrets_.push_back(encoded);
  }
  connect();
}

Connection::~Connection() {
  if (conn_ != nullptr) PQfinish(conn_);
}

std::string Connection::scrub(std::string text) const {
  for (const std::string& secret : secrets_)
    for (std::size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "***");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

void Connection::connect() {
  if (conn_ != nullptr) PQfinish(conn_);
  // A database that does not answer is given up on within a few seconds,
  // unless the URI says otherwise (its own values come after these).
  const char* const keywords[] = {"connect_timeout", "tcp_user_timeout", "keepalives_idle", "keepalives_interval",
                                  "keepalives_count", "dbname", nullptr};
  const char* const values[] = {"3", "10000", "5", "2", "3", uri_.c_str(), nullptr};
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (conn_ == nullptr) throw StoreUnavailable("database: no memory for a connection");
  const char* host = PQhost(conn_);
  const char* port = PQport(conn_);
  const char* db = PQdb(conn_);
  where_ = std::string(host ? host : "") + ":" + (port ? port : "") + "/" + (db ? db : "");
  where_ = scrub(where_);
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string message = scrub(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreUnavailable("database " + where_ + ": " + message);
  }
  PQsetNoticeProcessor(conn_, no_notices, nullptr);
  exec("SET synchronous_commit = on");
  exec(("SET idle_in_transaction_session_timeout = " + std::to_string(idle_limit.count())).c_str());
  restore_statement_timeout();
  const Rows now = exec("SELECT current_setting('synchronous_commit')");
  if (now.size() != 1 || now[0][0] != "on")
    throw LogFailure("database " + where_ + ": synchronous_commit is not on for this session");
}

void Connection::restore_statement_timeout() {
  exec(("SET statement_timeout = " + std::to_string(statement_timeout_.count())).c_str());
}

void Connection::ensure_open() {
  // A session the server ended while it was idle (a restart, a standby's
  // promotion or a primary's demotion close every session) is seen here,
  // from what the server sent: it is opened again before its statement
  // instead of failing it. An idle session's socket has nothing to read
  // unless the server said something (its last words, then the close).
  if (conn_ != nullptr && !in_transaction_) {
    pollfd idle{PQsocket(conn_), POLLIN, 0};
    for (int reads = 0; reads < 8 && PQstatus(conn_) == CONNECTION_OK && ::poll(&idle, 1, 0) > 0; ++reads)
      if (PQconsumeInput(conn_) == 0) break;
  }
  if (conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK) return;
  if (in_transaction_) throw StoreUnavailable("database " + where_ + ": the connection was lost in a transaction");
  connect();
}

void Connection::begin() {
  exec("BEGIN");
  in_transaction_ = true;
}

void Connection::commit() {
  try {
    exec("COMMIT");
  } catch (...) {
    in_transaction_ = false;
    throw;
  }
  in_transaction_ = false;
}

void Connection::fail(const std::string& what, const char* sqlstate) {
  const bool gone = conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK;
  const std::string message = "database " + where_ + ": " + scrub(what);
  // A session on a server that takes no writes (a standby, or a primary
  // demoted since): closed, so that the next statement opens a new one,
  // on whichever server the URI's target_session_attrs finds writable.
  if (!gone && sqlstate != nullptr && std::string_view(sqlstate) == "25006") {
    PQfinish(conn_);
    conn_ = nullptr;
    throw StoreUnavailable(message);
  }
  if (gone || is_transient(sqlstate)) throw StoreUnavailable(message);
  const std::string state = sqlstate != nullptr ? sqlstate : "";
  throw DatabaseError(message + " (SQLSTATE " + state + ")", state);
}

Rows Connection::exec(const char* statement, const std::vector<std::string>& params) {
  ensure_open();
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  std::unique_ptr<PGresult, decltype(&PQclear)> result(
      PQexecParams(conn_, statement, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
      &PQclear);
  if (!result) fail(PQerrorMessage(conn_), nullptr);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    fail(PQresultErrorMessage(result.get()), PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
  Rows rows;
  const int n = PQntuples(result.get()), columns = PQnfields(result.get());
  rows.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int c = 0; c < columns; ++c) row.emplace_back(PQgetvalue(result.get(), i, c));
  }
  return rows;
}

void Connection::run_script(const char* statements) {
  ensure_open();
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn_, statements), &PQclear);
  if (!result) fail(PQerrorMessage(conn_), nullptr);
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
    fail(PQresultErrorMessage(result.get()), PQresultErrorField(result.get(), PG_DIAG_SQLSTATE));
}

void Connection::rollback() {
  in_transaction_ = false;
  // A connection that broke has no transaction left to undo.
  if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) return;
  PGresult* result = PQexec(conn_, "ROLLBACK");
  PQclear(result);
}

std::string Connection::durability() {
  const Rows rows = exec("SELECT current_setting('fsync'), current_setting('synchronous_commit')");
  return "fsync=" + rows.at(0)[0] + " synchronous_commit=" + rows.at(0)[1];
}

// ---- the schema

int latest_schema_version() { return step_count; }

int schema_version(Connection& db) {
  const Rows exists = db.exec("SELECT to_regclass('schema_version') IS NOT NULL");
  if (exists.at(0)[0] != "t") return 0;
  return std::stoi(db.exec("SELECT coalesce(max(version), 0) FROM schema_version").at(0)[0]);
}

int migrate(Connection& db, int up_to) {
  if (up_to < 0 || up_to > step_count) up_to = step_count;
  // Servers starting together wait here for the one that migrates, and a
  // step may take longer than a statement of a lesson: no limit until the
  // schema is done.
  db.exec("SET statement_timeout = 0");
  db.exec("SELECT pg_advisory_lock($1::bigint)", {migration_lock});
  int applied = 0;
  try {
    db.run_script(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        " version integer PRIMARY KEY, applied timestamptz NOT NULL DEFAULT now())");
    const int at = schema_version(db);
    if (at > step_count)
      throw LogFailure("database " + db.where() + ": its schema is version " + std::to_string(at) +
                       ", newer than this program's " + std::to_string(step_count));
    for (int version = at + 1; version <= up_to; ++version) {
      db.transaction([&] {
        db.run_script(schema_steps[version - 1]);
        db.exec("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(version)});
      });
      ++applied;
    }
  } catch (...) {
    try {
      db.exec("SELECT pg_advisory_unlock($1::bigint)", {migration_lock});
      db.restore_statement_timeout();
    } catch (const std::exception&) {
      // A broken connection has let go of its lock already, and is opened
      // again with its own limit.
    }
    throw;
  }
  db.exec("SELECT pg_advisory_unlock($1::bigint)", {migration_lock});
  db.restore_statement_timeout();
  return applied;
}

// ---- teachers' codes and sessions

std::optional<std::int64_t> insert_class(Connection& db, const std::string& name, const std::string& short_code,
                                         const std::string& code_hash) {
  const Rows rows = db.exec(
      "INSERT INTO classes (name, short_code, teacher_code_hash) VALUES ($1, $2, $3) "
      "ON CONFLICT (short_code) DO NOTHING RETURNING id",
      {name, short_code, code_hash});
  if (rows.empty()) return std::nullopt;
  return std::stoll(rows[0][0]);
}

std::int64_t create_class(Connection& db, const std::string& name, const std::string& short_code,
                          std::string_view teacher_code) {
  const std::optional<std::int64_t> made = insert_class(db, name, short_code, hash_teacher_code(teacher_code));
  if (!made) throw LogFailure("database " + db.where() + ": a class with this code exists already");
  return *made;
}

std::optional<ClassRow> find_class(Connection& db, const std::string& short_code) {
  const Rows rows =
      db.exec("SELECT id, name, short_code, ended IS NOT NULL FROM classes WHERE short_code = $1", {short_code});
  if (rows.empty()) return std::nullopt;
  return ClassRow{std::stoll(rows[0][0]), rows[0][1], rows[0][2], rows[0][3] == "t"};
}

bool class_code_opens(Connection& db, std::int64_t class_id, std::string_view teacher_code) {
  const Rows rows = db.exec("SELECT teacher_code_hash FROM classes WHERE id = $1", {std::to_string(class_id)});
  return !rows.empty() && teacher_code_matches(rows[0][0], teacher_code);
}

bool default_class_exists(Connection& db) { return find_class(db, default_class_code).has_value(); }

std::int64_t open_default_class(Connection& db, std::string_view teacher_code) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (const std::optional<ClassRow> known = find_class(db, default_class_code)) {
      if (!class_code_opens(db, known->id, teacher_code))
        throw TeacherCodeRefused("database " + db.where() +
                                 ": the class has another teacher's code (the one its first server was given)");
      return known->id;
    }
    if (const auto made = insert_class(db, "", default_class_code, hash_teacher_code(teacher_code))) return *made;
    // Another server made it in the meantime: its code is checked.
  }
  throw LogFailure("database " + db.where() + ": the default class cannot be made");
}

std::string open_session(Connection& db, std::optional<std::int64_t> class_id, std::chrono::seconds life,
                         const std::string& page_token, std::size_t most) {
  const std::string token = random_text(43, run_alphabet);
  db.transaction([&] {
    // Sessions over go as new ones come, and the oldest beyond the bound.
    db.exec("DELETE FROM teacher_sessions WHERE expires <= now()");
    db.exec(
        "DELETE FROM teacher_sessions WHERE token_hash IN (SELECT token_hash FROM teacher_sessions "
        "ORDER BY created DESC, token_hash OFFSET $1)",
        {std::to_string(most > 0 ? most - 1 : 0)});
    db.exec(
        "INSERT INTO teacher_sessions (token_hash, class_id, expires, page_token) "
        "VALUES ($1, NULLIF($2, '')::bigint, now() + make_interval(secs => $3), $4)",
        {bytea_param(sha256(token)), class_id ? std::to_string(*class_id) : std::string(),
         std::to_string(life.count()), page_token});
  });
  return token;
}

std::optional<TeacherSessionRow> find_session(Connection& db, const std::string& token) {
  const Rows rows = db.exec(
      "SELECT s.class_id, coalesce(c.short_code, ''), s.page_token FROM teacher_sessions s "
      "LEFT JOIN classes c ON c.id = s.class_id WHERE s.token_hash = $1 AND s.expires > now()",
      {bytea_param(sha256(token))});
  if (rows.empty()) return std::nullopt;
  TeacherSessionRow row{std::nullopt, rows[0][1], rows[0][2]};
  if (!rows[0][0].empty()) row.class_id = std::stoll(rows[0][0]);
  return row;
}

// ---- the connections of a server

Pool::Pool(std::string uri, std::size_t size, std::chrono::milliseconds wait, std::chrono::milliseconds statement_timeout)
    : uri_(std::move(uri)), size_(size < 1 ? 1 : size), wait_(wait), statement_timeout_(statement_timeout) {}

Pool::~Pool() = default;

Pool::Lease::~Lease() {
  if (!db_) return;
  std::lock_guard lock(pool_->mutex_);
  pool_->idle_.push_back(std::move(db_));
  pool_->freed_.notify_one();
}

Pool::Lease Pool::lease() {
  std::unique_lock lock(mutex_);
  if (!freed_.wait_for(lock, wait_, [&] { return !idle_.empty() || open_ < size_; }))
    throw StoreUnavailable("database " + where_ + ": every connection is busy");
  if (!idle_.empty()) {
    std::unique_ptr<Connection> db = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(db));
  }
  ++open_;
  lock.unlock();
  try {
    auto db = std::make_unique<Connection>(uri_, statement_timeout_);
    lock.lock();
    where_ = db->where();
    return Lease(*this, std::move(db));
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

std::string Pool::where() const {
  std::lock_guard lock(mutex_);
  return where_;
}

// ---- one class's store

PgStore::PgStore(const std::string& uri, std::int64_t class_id, Start start)
    : PgStore(std::make_shared<Pool>(uri, 1), class_id, start) {}

PgStore::PgStore(std::shared_ptr<Pool> pool, std::int64_t class_id, Start start)
    : pool_(std::move(pool)), class_id_(class_id) {
  const std::string id = std::to_string(class_id);
  const auto db = pool_->lease();
  db->transaction([&] {
    // The class's row locked: servers starting at once take their runs one
    // after another, and a join finds the run the first one made.
    if (db->exec("SELECT 1 FROM classes WHERE id = $1 FOR UPDATE", {id}).empty())
      throw LogFailure("database " + db->where() + ": no such class");
    if (start != Start::fresh) {
      const Rows latest = db->exec(
          "SELECT id, identity, ended IS NOT NULL FROM runs WHERE class_id = $1 ORDER BY id DESC LIMIT 1", {id});
      if (!latest.empty() && (start == Start::resume || latest[0][2] != "t")) {
        run_id_ = latest[0][0];
        run_ = latest[0][1];
        return;
      }
    }
    run_ = random_text(run_identity_length, run_alphabet);
    run_id_ = db->exec("INSERT INTO runs (class_id, identity) VALUES ($1, $2) RETURNING id", {id, run_}).at(0)[0];
  });
}

bool PgStore::add(const SentResult& result, const std::string& time) {
  Entry e{result.id, result.name, 0, "", result.rows, result.focus_lost, time};
  const Marked marked = mark_rows(e.rows);
  e.grade = marked.grade;
  e.trail = marked.trail;
  // Held as the log stores it, as the folder's class holds it.
  for (char& c : e.name)
    if (c == '"') c = '\'';
  const std::string record = record_of(e);
  const auto db = pool_->lease();
  // No row is held until the commit but the run's, shared: results of the
  // lesson from every connection of every server commit at once.
  const Rows answer = db->exec(add_result, result_params(std::to_string(class_id_), run_id_, "0", e, record));
  if (answer.at(0)[0].empty()) throw LogFailure("database " + db->where() + ": the class's run is gone");
  if (answer[0][0] == "t") throw LessonEnded("database " + db->where() + ": the lesson has ended");
  return answer[0][1] == "1";
}

std::vector<Entry> PgStore::entries_of(const std::string& run_id) const {
  const Rows rows = pool_->lease()->exec(
      "SELECT identity, name, grade, trail, rows, focus_lost, arrived " SETTLED_RESULTS "ORDER BY arrival, seq",
      {run_id});
  std::vector<Entry> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(entry_of(row));
  return out;
}

std::vector<Entry> PgStore::entries() const { return entries_of(run_id_); }

std::size_t PgStore::count() const {
  return std::stoul(pool_->lease()->exec("SELECT count(*) " SETTLED_RESULTS, {run_id_}).at(0)[0]);
}

std::string PgStore::log_bytes_of(const std::string& run_id) const {
  const Rows rows = pool_->lease()->exec(
      "SELECT string_agg(record, ''::bytea ORDER BY arrival, seq) " SETTLED_RESULTS, {run_id});
  return bytea_of(rows.at(0)[0]);
}

std::string PgStore::log_bytes() const { return log_bytes_of(run_id_); }

void PgStore::end() {
  pool_->lease()->exec("UPDATE runs SET ended = now() WHERE id = $1 AND ended IS NULL", {run_id_});
  ended_ = true;
}

bool PgStore::ended() const {
  if (ended_) return true;
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto asked = ended_asked_.load();
  const auto second = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::seconds(1)).count();
  // Asked within the second, or being asked by another caller now.
  if (asked != 0 && now - asked < second) return ended_;
  if (!ended_asked_.compare_exchange_strong(asked, now)) return ended_;
  if (pool_->lease()->exec("SELECT ended IS NOT NULL FROM runs WHERE id = $1", {run_id_}).at(0)[0] == "t")
    ended_ = true;
  return ended_;
}

std::string PgStore::place() const { return "база данных " + pool_->where(); }

bool PgStore::answers() const {
  try {
    return pool_->lease()->exec("SELECT 1").size() == 1;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<PgStore::Run> PgStore::other_runs() const {
  const Rows rows = pool_->lease()->exec(
      "SELECT r.id, to_char(r.started, 'YYYYMMDD-HH24MISS'), to_char(r.started, 'YYYY-MM-DD HH24:MI:SS'), "
      "(SELECT count(*) FROM results WHERE run_id = r.id AND " SETTLED ") "
      "FROM runs r WHERE r.class_id = $1 AND r.id <> $2 "
      "ORDER BY r.id DESC",
      {std::to_string(class_id_), run_id_});
  std::vector<Run> runs;
  std::map<std::string, int> seen;
  // Oldest first, so that a second run of a second is the one with "-2".
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    std::string name = std::string(log_name) + "-" + (*row)[1];
    if (const int n = ++seen[name]; n > 1) name += "-" + std::to_string(n);
    runs.push_back({(*row)[0], KeptRun{name, static_cast<std::size_t>(std::stoul((*row)[3])), (*row)[2]}});
  }
  std::reverse(runs.begin(), runs.end());
  return runs;
}

std::vector<KeptRun> PgStore::earlier_runs() const {
  std::vector<KeptRun> out;
  for (const Run& run : other_runs()) out.push_back(run.kept);
  return out;
}

std::optional<EarlierRun> PgStore::earlier_run(std::string_view name) const {
  for (const Run& run : other_runs())
    if (run.kept.name == name) return EarlierRun{log_bytes_of(run.id), entries_of(run.id)};
  return std::nullopt;
}

// ---- a folder's class taken in

std::int64_t import_folder(Connection& db, const std::filesystem::path& dir, const std::string& name,
                           const std::string& short_code, std::string_view teacher_code) {
  // Read as a resume reads it, and held under the folder's lock meanwhile,
  // so that no server is writing to it.
  const ClassLog folder(dir, true);
  const std::vector<Entry> entries = folder.entries();
  const std::string log = folder.log_bytes();
  if (log.size() != entries.size() * record_bytes)
    throw LogFailure("zachet: the records do not match the journal");
  const std::string hash = hash_teacher_code(teacher_code);
  return db.transaction([&] {
    const Rows run_known = db.exec("SELECT 1 FROM runs WHERE identity = $1", {folder.run_identity()});
    if (!run_known.empty()) throw ImportRefused("database " + db.where() + ": this class was imported already");
    const std::optional<std::int64_t> made = insert_class(db, name, short_code, hash);
    if (!made) throw LogFailure("database " + db.where() + ": a class with this code exists already");
    const std::string class_id = std::to_string(*made);
    const Rows run = db.exec(
        "INSERT INTO runs (class_id, identity) VALUES ($1, $2) ON CONFLICT (identity) DO NOTHING RETURNING id",
        {class_id, folder.run_identity()});
    if (run.empty()) throw ImportRefused("database " + db.where() + ": this class was imported already");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Rows stored = db.exec(insert_result, result_params(class_id, run[0][0], std::to_string(i), entries[i],
                                                               log.substr(i * record_bytes, record_bytes)));
      if (stored.empty()) throw LogFailure("zachet.journal: line " + std::to_string(i + 1) + " repeats a result");
    }
    return std::stoll(class_id);
  });
}

}  // namespace classroom::pg
