// The PostgreSQL class store against a real PostgreSQL: run by ctest inside
// tests/postgres/pg_test_cluster.sh, which gives this binary PGHOST, PGPORT,
// PGUSER and PGPASSWORD of a throw-away cluster of its own.
#include "classroom/stores/pg_store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <signal.h>

#include <atomic>
#include <barrier>
#include <future>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "classroom/classes/class_summary.hpp"
#include "classroom/classes/pg_classes.hpp"
#include "classroom/classes/program_link.hpp"
#include "postgres/pg_cluster.hpp"

namespace classroom::pg {
namespace {

namespace fs = std::filesystem;

using pg_cluster::env;

// Each test in a database of its own, named after the test.
struct PgTest : ::testing::Test {
  std::string uri;
  void SetUp() override { uri = pg_cluster::fresh_database(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
};

// A result whose first `right` answers are right, the others wrong.
SentResult result(int n, const std::string& name, int right, int focus = 0) {
  SentResult r;
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012d", n);
  r.id = std::string("00000000-0000-4000-8000-") + tail;
  r.name = name + std::string(12 - name.size(), ' ');
  for (int q = 0; q < 16; ++q) {
    const std::uint8_t good = right_options()[static_cast<std::size_t>(q)];
    r.rows[static_cast<std::size_t>(q)] = static_cast<std::uint8_t>(q < right ? good : good % 4 + 1);
  }
  r.focus_lost = focus;
  return r;
}

std::string time_of(int n) { return "2026-12-25T09:" + std::string(n % 60 < 10 ? "0" : "") + std::to_string(n % 60) + ":00"; }

void expect_same_entries(const std::vector<Entry>& a, const std::vector<Entry>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(a[i].id, b[i].id);
    EXPECT_EQ(a[i].name, b[i].name);
    EXPECT_EQ(a[i].grade, b[i].grade);
    EXPECT_EQ(a[i].trail, b[i].trail);
    EXPECT_EQ(a[i].rows, b[i].rows);
    EXPECT_EQ(a[i].focus_lost, b[i].focus_lost);
    EXPECT_EQ(a[i].time, b[i].time);
  }
}

struct TempFolder {
  fs::path dir;
  TempFolder() {
    char tmpl[] = "/tmp/modeltest-pgstore-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  ~TempFolder() { fs::remove_all(dir); }
};

// The results a class of several grades sends, one with a quote in its
// name and one in CP866 Cyrillic ("Петров").
std::vector<SentResult> a_class() {
  return {result(1, "\x8f\xa5\xe2\xe0\xae\xa2", 16, 2), result(2, "Sid\"s", 12), result(3, "Zero", 8),
          result(4, "Anna", 15, 7), result(5, "Boris", 0)};
}

// ---- the schema

bool table_exists(Connection& db, const char* table) {
  return db.exec("SELECT to_regclass($1) IS NOT NULL", {table}).at(0)[0] == "t";
}

TEST_F(PgTest, MigratesFromEmptyThenChangesNothing) {
  Connection db(uri);
  EXPECT_EQ(schema_version(db), 0);
  EXPECT_EQ(migrate(db), latest_schema_version());
  EXPECT_EQ(schema_version(db), latest_schema_version());
  for (const char* table : {"classes", "runs", "results", "teacher_sessions"}) EXPECT_TRUE(table_exists(db, table)) << table;
  EXPECT_EQ(migrate(db), 0);
  EXPECT_EQ(db.exec("SELECT count(*) FROM schema_version").at(0)[0], std::to_string(latest_schema_version()));
}

TEST_F(PgTest, UpgradesAnOlderSchemaStepByStep) {
  Connection db(uri);
  ASSERT_EQ(migrate(db, 1), 1);
  EXPECT_TRUE(table_exists(db, "results"));
  EXPECT_FALSE(table_exists(db, "teacher_sessions"));
  EXPECT_EQ(migrate(db), latest_schema_version() - 1);
  EXPECT_TRUE(table_exists(db, "teacher_sessions"));
}

TEST_F(PgTest, RefusesASchemaNewerThanItsOwn) {
  Connection db(uri);
  migrate(db);
  db.exec("INSERT INTO schema_version (version) VALUES ($1)", {std::to_string(latest_schema_version() + 1)});
  EXPECT_THROW(migrate(db), LogFailure);
}

TEST_F(PgTest, ServersStartingAtOnceMigrateOnce) {
  constexpr int servers = 6;
  std::vector<std::unique_ptr<Connection>> dbs;
  for (int i = 0; i < servers; ++i) dbs.push_back(std::make_unique<Connection>(uri));
  std::barrier start(servers);
  std::atomic<int> applied = 0, failed = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < servers; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        applied += migrate(*dbs[static_cast<std::size_t>(i)]);
      } catch (const std::exception& e) {
        ++failed;
        ADD_FAILURE() << e.what();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(applied, latest_schema_version());
  std::string every;
  for (int v = 1; v <= latest_schema_version(); ++v) every += (v > 1 ? "," : "") + std::to_string(v);
  EXPECT_EQ(dbs[0]->exec("SELECT string_agg(version::text, ',' ORDER BY version) FROM schema_version").at(0)[0], every);
}

TEST_F(PgTest, CommitsSynchronouslyWhateverTheDatabaseSays) {
  {
    Connection db(uri);
    const std::string name = db.exec("SELECT current_database()").at(0)[0];
    db.run_script(("ALTER DATABASE " + name + " SET synchronous_commit = off").c_str());
  }
  // The store's sessions turn it on for themselves, over the value their
  // session began with.
  Connection db(uri);
  EXPECT_EQ(db.exec("SELECT reset_val FROM pg_settings WHERE name = 'synchronous_commit'").at(0)[0], "off");
  EXPECT_NE(db.durability().find("synchronous_commit=on"), std::string::npos) << db.durability();
}

// ---- results

TEST_F(PgTest, StoresEachIdentityOnceInTheOrderCommitted) {
  Connection db(uri);
  migrate(db);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  PgStore store(uri, id, PgStore::Start::fresh);
  const std::vector<SentResult> sent = a_class();
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(store.add(sent[i], time_of(static_cast<int>(i))));
  // The same identity with other content, through this store and through
  // another server's, stores nothing.
  SentResult forged = result(1, "Forger", 0);
  EXPECT_FALSE(store.add(forged, time_of(9)));
  PgStore other(uri, id, PgStore::Start::resume);
  EXPECT_EQ(other.run_identity(), store.run_identity());
  EXPECT_FALSE(other.add(forged, time_of(9)));
  EXPECT_TRUE(other.add(result(6, "Late", 14), time_of(10)));

  ASSERT_EQ(store.count(), 6u);
  const std::vector<Entry> entries = store.entries();
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0].name, "\x8f\xa5\xe2\xe0\xae\xa2      ");
  EXPECT_EQ(entries[0].grade, 5);
  EXPECT_EQ(entries[0].focus_lost, 2);
  EXPECT_EQ(entries[1].name, "Sid's       ");
  EXPECT_EQ(entries[1].grade, 4);
  EXPECT_EQ(entries[4].grade, 2);
  EXPECT_EQ(entries[5].id, result(6, "", 0).id);
  EXPECT_EQ(entries[5].time, time_of(10));
  EXPECT_EQ(store.log_bytes().size(), 6 * record_bytes);
  EXPECT_EQ(store.log_bytes().substr(record_bytes, record_bytes), "\"Sid's       \",4,\"++++++++++++----\"\r\n");

  // A fresh start is a new run with a new identity and no results; the
  // earlier run's results stay in the database.
  PgStore next(uri, id, PgStore::Start::fresh);
  EXPECT_NE(next.run_identity(), store.run_identity());
  EXPECT_EQ(next.count(), 0u);
  EXPECT_EQ(next.log_bytes(), "");
  EXPECT_EQ(store.count(), 6u);
}

TEST_F(PgTest, TheSameResultsFromTwoServersAtOnceAreStoredOnce) {
  Connection db(uri);
  migrate(db);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  PgStore a(uri, id, PgStore::Start::fresh);
  PgStore b(uri, id, PgStore::Start::resume);
  constexpr int results = 60;
  std::barrier start(2);
  std::atomic<int> stored = 0;
  auto send = [&](PgStore& store, bool backwards) {
    start.arrive_and_wait();
    try {
      for (int i = 0; i < results; ++i) {
        const int n = backwards ? results - 1 - i : i;
        if (store.add(result(n, "S" + std::to_string(n), n % 17), time_of(n))) ++stored;
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  };
  std::thread ta(send, std::ref(a), false), tb(send, std::ref(b), true);
  ta.join();
  tb.join();
  EXPECT_EQ(stored, results);
  const std::vector<Entry> entries = a.entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(results));
  std::set<std::string> ids;
  for (const Entry& e : entries) ids.insert(e.id);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(results));
  // Each result has a place of its own in the run's order, and both
  // servers read the same log, the entries' records.
  EXPECT_EQ(db.exec("SELECT count(DISTINCT (arrival, seq)), count(*), min(arrival) > 0 FROM results").at(0),
            (std::vector<std::string>{std::to_string(results), std::to_string(results), "t"}));
  EXPECT_EQ(a.log_bytes(), b.log_bytes());
  EXPECT_EQ(a.log_bytes().size(), results * record_bytes);
}

// The class 7B in a database of the latest schema.
std::int64_t a_new_class(Connection& db) {
  migrate(db);
  return create_class(db, "7B", "ABC123", "K7QF-2M9X");
}

// The identities of a store's entries, in its order.
std::vector<std::string> ids_of(const PgStore& store) {
  std::vector<std::string> ids;
  for (const Entry& e : store.entries()) ids.push_back(e.id);
  return ids;
}

// Whether the backend `pid` waits for a lock now.
bool waits_for_lock(Connection& db, const std::string& pid) {
  return db.exec("SELECT wait_event_type = 'Lock' FROM pg_stat_activity WHERE pid = $1::integer", {pid}) ==
         Rows{{"t"}};
}

// Another session in the middle of storing a result of `identity` (a copy
// of the run's one result under it), not committed: a store's result of
// that identity waits for it.
void hold_identity(Connection& blocker, const std::string& identity) {
  blocker.begin();
  blocker.exec(
      "INSERT INTO results (class_id, run_id, identity, name, rows, grade, trail, record, focus_lost, arrived, seq) "
      "SELECT class_id, run_id, $1, name, rows, grade, trail, record, focus_lost, arrived, 99 FROM results",
      {identity});
}

// A result that arrived first commits after a later one (its statement held
// up by a lock): no reader sees the later one before it, so what a reader
// has seen is never changed by what comes after.
TEST_F(PgTest, AReaderNeverSeesTheOrderChange) {
  Connection db(uri);
  const std::int64_t id = a_new_class(db);
  auto first_pool = std::make_shared<Pool>(uri, 1);
  PgStore first(first_pool, id, PgStore::Start::fresh);
  PgStore second(uri, id, PgStore::Start::join);
  PgStore reader(uri, id, PgStore::Start::join);
  ASSERT_TRUE(second.add(result(0, "Before", 3), time_of(0)));
  const std::string first_pid = first_pool->lease()->exec("SELECT pg_backend_pid()").at(0)[0];

  // Another session is storing the first result's identity and has not
  // committed: the first store's statement (its transaction begun, its
  // number taken) waits for it.
  Connection blocker(uri);
  hold_identity(blocker, result(1, "", 0).id);
  std::future<bool> arrived_first = std::async(std::launch::async, [&] { return first.add(result(1, "First", 5), time_of(1)); });
  while (!waits_for_lock(db, first_pid)) {
    ASSERT_NE(arrived_first.wait_for(std::chrono::milliseconds(1)), std::future_status::ready)
        << "the first result did not wait for the other session";
  }
  ASSERT_TRUE(second.add(result(2, "Later", 4), time_of(2)));
  const std::vector<std::string> while_waiting = ids_of(reader);
  EXPECT_EQ(reader.count(), while_waiting.size());
  blocker.rollback();
  ASSERT_TRUE(arrived_first.get());

  const std::vector<std::string> all = ids_of(reader);
  EXPECT_EQ(all, (std::vector<std::string>{result(0, "", 0).id, result(1, "", 0).id, result(2, "", 0).id}));
  ASSERT_LE(while_waiting.size(), all.size());
  EXPECT_TRUE(std::equal(while_waiting.begin(), while_waiting.end(), all.begin()))
      << "a reader saw " << while_waiting.size() << " results, not the start of the class";
  EXPECT_EQ(reader.count(), 3u);
  EXPECT_EQ(reader.log_bytes().size(), 3 * record_bytes);
}

// The lesson ends on one server while a result is on its way on another:
// the end waits for it, so that the class at its end holds every result
// acknowledged, and none comes after.
TEST_F(PgTest, TheEndWaitsForTheResultsOnTheirWay) {
  Connection db(uri);
  const std::int64_t id = a_new_class(db);
  auto sending_pool = std::make_shared<Pool>(uri, 1), ending_pool = std::make_shared<Pool>(uri, 1);
  PgStore sending(sending_pool, id, PgStore::Start::fresh);
  PgStore ending(ending_pool, id, PgStore::Start::join);
  ASSERT_TRUE(sending.add(result(0, "Before", 3), time_of(0)));
  const std::string sending_pid = sending_pool->lease()->exec("SELECT pg_backend_pid()").at(0)[0];
  const std::string ending_pid = ending_pool->lease()->exec("SELECT pg_backend_pid()").at(0)[0];
  Connection blocker(uri);
  hold_identity(blocker, result(1, "", 0).id);
  std::future<bool> on_its_way =
      std::async(std::launch::async, [&] { return sending.add(result(1, "OnItsWay", 5), time_of(1)); });
  while (!waits_for_lock(db, sending_pid))
    ASSERT_NE(on_its_way.wait_for(std::chrono::milliseconds(1)), std::future_status::ready);
  std::future<void> end = std::async(std::launch::async, [&] { ending.end(); });
  while (!waits_for_lock(db, ending_pid) && end.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  EXPECT_NE(end.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
      << "the lesson ended with a result on its way";
  blocker.rollback();
  EXPECT_TRUE(on_its_way.get());
  end.get();
  EXPECT_EQ(ids_of(ending), (std::vector<std::string>{result(0, "", 0).id, result(1, "", 0).id}));
  EXPECT_THROW(sending.add(result(2, "After", 5), time_of(2)), LessonEnded);
}

// A database of the previous schema (results numbered by their run's
// counter) is migrated: its results keep their order, new ones come after
// them, and one sent again is still kept once.
TEST_F(PgTest, ADatabaseOfThePreviousSchemaKeepsItsResultsInOrder) {
  Connection db(uri);
  ASSERT_EQ(migrate(db, 4), 4);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  const std::string run_id =
      db.exec("INSERT INTO runs (class_id, identity, next_seq) VALUES ($1, 'old-run', 3) RETURNING id",
              {std::to_string(id)})
          .at(0)[0];
  // Stored in another order than their numbers'.
  for (const int n : {2, 0, 1}) {
    const std::string record = std::string(36, static_cast<char>('a' + n)) + "\n";
    db.exec(
        "INSERT INTO results (class_id, run_id, seq, identity, name, rows, grade, trail, record, focus_lost, arrived) "
        "VALUES ($1, $2, $3, $4, convert_to(rpad($5, 12), 'LATIN1'), '1111222233334444', 3, '++++++----------', "
        "convert_to($6, 'LATIN1'), 0, $7)",
        {std::to_string(id), run_id, std::to_string(n), result(n, "", 0).id, "Old" + std::to_string(n), record,
         time_of(n)});
  }
  EXPECT_EQ(migrate(db), 1);
  EXPECT_EQ(schema_version(db), latest_schema_version());
  PgStore store(uri, id, PgStore::Start::resume);
  EXPECT_EQ(store.run_identity(), "old-run");
  EXPECT_EQ(ids_of(store), (std::vector<std::string>{result(0, "", 0).id, result(1, "", 0).id, result(2, "", 0).id}));
  EXPECT_EQ(store.log_bytes().substr(0, 3 * record_bytes),
            std::string(36, 'a') + "\n" + std::string(36, 'b') + "\n" + std::string(36, 'c') + "\n");
  EXPECT_FALSE(store.add(result(1, "Again", 16), time_of(9)));
  EXPECT_TRUE(store.add(result(3, "New", 16), time_of(3)));
  EXPECT_TRUE(store.add(result(4, "Newer", 16), time_of(4)));
  EXPECT_EQ(ids_of(store), (std::vector<std::string>{result(0, "", 0).id, result(1, "", 0).id, result(2, "", 0).id,
                                                     result(3, "", 0).id, result(4, "", 0).id}));
  EXPECT_EQ(store.entries()[1].name, "Old1        ");
  EXPECT_EQ(store.count(), 5u);
  store.end();
  EXPECT_THROW(store.add(result(5, "Late", 16), time_of(5)), LessonEnded);
}

// Another server ends the lesson: this one knows it within a second,
// without asking the database at every call.
TEST_F(PgTest, TheEndOfALessonElsewhereIsKnownWithinASecond) {
  Connection db(uri);
  const std::int64_t id = a_new_class(db);
  PgStore here(uri, id, PgStore::Start::fresh);
  PgStore there(uri, id, PgStore::Start::join);
  EXPECT_FALSE(here.ended());
  there.end();
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_TRUE(here.ended());
  EXPECT_THROW(here.add(result(1, "Late", 16), time_of(1)), LessonEnded);
}

TEST_F(PgTest, TheClassFilesAreTheFolderClasssByteForByte) {
  Connection db(uri);
  migrate(db);
  PgStore store(uri, create_class(db, "7B", "ABC123", "K7QF-2M9X"), PgStore::Start::fresh);
  TempFolder folder;
  ClassLog log(folder.dir, false);
  const std::vector<SentResult> sent = a_class();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_TRUE(store.add(sent[i], time_of(static_cast<int>(i))));
    ASSERT_TRUE(log.add(sent[i], time_of(static_cast<int>(i))));
  }
  EXPECT_EQ(store.log_bytes(), log.log_bytes());
  std::ifstream on_disk(folder.dir / log_name, std::ios::binary);
  std::stringstream bytes;
  bytes << on_disk.rdbuf();
  EXPECT_EQ(store.log_bytes(), bytes.str());
  expect_same_entries(store.entries(), log.entries());
  EXPECT_EQ(class_csv(store.entries()), class_csv(log.entries()));
  EXPECT_EQ(class_xlsx(store.entries()), class_xlsx(log.entries()));
  EXPECT_EQ(class_json(store.entries(), 5), class_json(log.entries(), 5));
}

// ---- lessons

TEST_F(PgTest, ServersStartingTogetherJoinOneLesson) {
  Connection db(uri);
  migrate(db);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  constexpr int servers = 6;
  std::barrier start(servers);
  std::vector<std::string> runs(servers);
  std::vector<std::thread> threads;
  for (int i = 0; i < servers; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      runs[static_cast<std::size_t>(i)] = PgStore(uri, id, PgStore::Start::join).run_identity();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(runs.begin(), runs.end()).size(), 1u);
  EXPECT_EQ(db.exec("SELECT count(*) FROM runs").at(0)[0], "1");
}

TEST_F(PgTest, AnEndedLessonTakesNoResultAndIsListedAmongTheEarlierOnes) {
  Connection db(uri);
  migrate(db);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  PgStore first(uri, id, PgStore::Start::join), second(uri, id, PgStore::Start::join);
  ASSERT_EQ(first.run_identity(), second.run_identity());
  const std::vector<SentResult> sent = a_class();
  ASSERT_TRUE(first.add(sent[0], time_of(0)));
  ASSERT_TRUE(second.add(sent[1], time_of(1)));
  EXPECT_FALSE(second.ended());
  first.end();
  EXPECT_TRUE(first.ended());
  // The other server's store learns it from the database: at the latest
  // in its next result's transaction.
  EXPECT_THROW(second.add(sent[2], time_of(2)), LessonEnded);
  EXPECT_EQ(second.count(), 2u);
  const std::string lesson = first.log_bytes();

  // The next start is a new lesson; the ended one is kept.
  PgStore next(uri, id, PgStore::Start::join);
  EXPECT_NE(next.run_identity(), first.run_identity());
  EXPECT_EQ(next.count(), 0u);
  ASSERT_TRUE(next.add(sent[2], time_of(2)));
  // One more lesson within the same second gets a name of its own.
  PgStore last(uri, id, PgStore::Start::fresh);
  const std::vector<KeptRun> runs = last.earlier_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[0].name, runs[1].name);
  EXPECT_EQ(runs[1].count, 2u);  // newest first: the ended one is the older
  EXPECT_EQ(runs[0].count, 1u);
  EXPECT_EQ(runs[1].name.rfind("zachet-", 0), 0u) << runs[1].name;
  EXPECT_EQ(runs[1].time.size(), std::string("2027-01-01 10:00:00").size()) << runs[1].time;
  const std::optional<EarlierRun> kept = last.earlier_run(runs[1].name);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->log_bytes, lesson);
  ASSERT_EQ(kept->entries.size(), 2u);
  EXPECT_EQ(kept->entries[1].id, sent[1].id);
  EXPECT_EQ(last.earlier_run(runs[0].name)->log_bytes, next.log_bytes());
  EXPECT_FALSE(last.earlier_run("zachet-" + runs[1].name.substr(7, 8)));
  EXPECT_FALSE(last.earlier_run(""));
}

// ---- the database going away

TEST_F(PgTest, ARestartedDatabaseLosesNothingAcknowledged) {
  Connection db(uri);
  migrate(db);
  const std::int64_t id = create_class(db, "7B", "ABC123", "K7QF-2M9X");
  PgStore store(uri, id, PgStore::Start::fresh);

  // The pages send all the time the database restarts: the writer goes on
  // until it has had 20 results acknowledged after the restart was over.
  std::atomic<int> acknowledged = 0;
  std::atomic<bool> restarted = false;
  std::vector<std::string> order;  // as acknowledged
  std::vector<std::string> errors;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::thread writer([&] {
    int after = 0;
    for (int n = 0; after < 20; ++n) {
      const bool over = restarted;
      // As a page does: send again until the answer is an acknowledgement
      // (stored now, or stored before).
      for (;;) {
        try {
          store.add(result(n, "S" + std::to_string(n), n % 17), time_of(n));
          break;
        } catch (const LogFailure& e) {
          ADD_FAILURE() << "not a failure to wait out: " << e.what();
          return;
        } catch (const StoreUnavailable& e) {
          errors.push_back(e.what());
          if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no way back to the database: " << e.what();
            return;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      }
      order.push_back(result(n, "", 0).id);
      ++acknowledged;
      if (over) ++after;
    }
  });
  while (acknowledged < 40) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int status = pg_cluster::restart_fast();
  restarted = true;
  writer.join();
  ASSERT_EQ(status, 0) << "the restart of " << pg_cluster::cluster_name();

  // The session the restart cut was seen as such, and opened again.
  EXPECT_FALSE(errors.empty()) << "the restart was not seen by the store";
  for (const std::string& e : errors) {
    EXPECT_EQ(e.find(env("PGPASSWORD")), std::string::npos) << e;
    EXPECT_NE(e.find(env("PGHOST") + ":" + env("PGPORT")), std::string::npos) << e;
  }
  std::vector<std::string> stored;
  for (const Entry& e : store.entries()) stored.push_back(e.id);
  EXPECT_EQ(stored, order);
  EXPECT_EQ(store.count(), order.size());
  EXPECT_EQ(store.log_bytes().size(), order.size() * record_bytes);
}

TEST_F(PgTest, ASessionLostInATransactionIsNotOpenedAgainUntilItsEnd) {
  Connection db(uri), other(uri);
  db.run_script("CREATE TABLE kept (n integer)");
  const std::string pid = db.exec("SELECT pg_backend_pid()").at(0)[0];
  db.begin();
  db.exec("INSERT INTO kept VALUES (1)");
  other.exec("SELECT pg_terminate_backend($1::integer)", {pid});
  // The rest of the transaction must not go on by itself in a new
  // session: it would be committed without the first half.
  EXPECT_THROW(db.exec("INSERT INTO kept VALUES (2)"), StoreUnavailable);
  EXPECT_THROW(db.exec("INSERT INTO kept VALUES (3)"), StoreUnavailable);
  db.rollback();
  EXPECT_EQ(other.exec("SELECT count(*) FROM kept").at(0)[0], "0");
  // After the transaction's end the next statement opens a new session.
  EXPECT_NE(db.exec("SELECT pg_backend_pid()").at(0)[0], pid);
  EXPECT_EQ(db.exec("SELECT count(*) FROM kept").at(0)[0], "0");
}

// A session the server ended while it was idle is opened again at its next
// statement, which goes through: a pool's sessions after a restart or a
// failover fail no request each.
TEST_F(PgTest, AnIdleSessionTheServerEndedIsOpenedAgainForItsNextStatement) {
  Connection db(uri), other(uri);
  const std::string pid = db.exec("SELECT pg_backend_pid()").at(0)[0];
  other.exec("SELECT pg_terminate_backend($1::integer, 10000)", {pid});
  EXPECT_EQ(other.exec("SELECT count(*) FROM pg_stat_activity WHERE pid = $1::integer", {pid}).at(0)[0], "0");
  EXPECT_NE(db.exec("SELECT pg_backend_pid()").at(0)[0], pid);
}

// A failure that waiting may mend is StoreUnavailable (the page sends
// again), whatever raised it; the others name their state.
TEST_F(PgTest, EachFailureThatWaitingMendsIsStoreUnavailable) {
  Connection db(uri);
  const struct {
    const char* state;
    bool passes;  // a failure of the moment
  } cases[] = {
      {"08000", true},  {"08003", true},  {"08006", true},  {"08001", true},  {"08004", true},
      {"57P01", true},  {"57P03", true},  {"53300", true},  {"40001", true},  {"40P01", true},
      {"55P03", true},  {"57014", true},  {"25006", true},  {"23505", false}, {"42P01", false}, {"22P02", false},
      {"XX000", false}, {"0A000", false}, {"58030", false},
  };
  for (const auto& c : cases) {
    const std::string raise =
        std::string("DO $$ BEGIN RAISE EXCEPTION 'planted' USING ERRCODE = '") + c.state + "'; END $$";
    try {
      db.exec(raise.c_str());
      ADD_FAILURE() << c.state << ": no failure";
    } catch (const StoreUnavailable& e) {
      EXPECT_TRUE(c.passes) << c.state << " taken for a failure of the moment: " << e.what();
    } catch (const DatabaseError& e) {
      EXPECT_FALSE(c.passes) << c.state << " taken as lasting: " << e.what();
      EXPECT_EQ(e.sqlstate, c.state);
    }
    // The session goes on.
    EXPECT_EQ(db.exec("SELECT 1").at(0)[0], "1") << c.state;
  }
}

// A session that finds its server taking no writes (a standby, or a
// primary demoted since) is given up: the next statement is in a new
// session, which the URI's target_session_attrs puts on a writable server.
TEST_F(PgTest, ASessionOnAServerThatTakesNoWritesIsOpenedAgain) {
  Connection db(uri), other(uri);
  db.run_script("CREATE TABLE kept (n integer)");
  const std::string pid = db.exec("SELECT pg_backend_pid()").at(0)[0];
  db.exec("SET default_transaction_read_only = on");
  EXPECT_THROW(db.exec("INSERT INTO kept VALUES (1)"), StoreUnavailable);
  db.exec("INSERT INTO kept VALUES (2)");
  EXPECT_NE(db.exec("SELECT pg_backend_pid()").at(0)[0], pid);
  EXPECT_EQ(other.exec("SELECT string_agg(n::text, ',') FROM kept").at(0)[0], "2");
  // The same in a transaction: it fails whole, and the next one is written.
  db.exec("SET default_transaction_read_only = on");
  db.begin();
  EXPECT_THROW(db.exec("INSERT INTO kept VALUES (3)"), StoreUnavailable);
  db.rollback();
  db.begin();
  db.exec("INSERT INTO kept VALUES (4)");
  db.commit();
  EXPECT_EQ(other.exec("SELECT string_agg(n::text, ',' ORDER BY n) FROM kept").at(0)[0], "2,4");
}

// Connections that could not be made leave their places in the pool: once
// the database is there, the pool works.
TEST_F(PgTest, ConnectionsThatFailedLeaveThePoolFree) {
  const std::string later = uri.substr(0, uri.rfind('/') + 1) + "t_made_later";
  Connection admin(uri);
  admin.run_script("DROP DATABASE IF EXISTS t_made_later WITH (FORCE)");
  Pool pool(later, 2, std::chrono::milliseconds(100));
  for (int i = 0; i < 5; ++i) {
    try {
      (void)pool.lease();
      ADD_FAILURE() << "a lease of a database not made yet";
    } catch (const StoreUnavailable& e) {
      EXPECT_EQ(std::string(e.what()).find("busy"), std::string::npos) << e.what();
    }
  }
  admin.run_script("CREATE DATABASE t_made_later");
  auto one = pool.lease();
  auto two = pool.lease();
  EXPECT_EQ(one->exec("SELECT current_database()").at(0)[0], "t_made_later");
  EXPECT_EQ(two->exec("SELECT 2").at(0)[0], "2");
}

// ---- the password

TEST_F(PgTest, NoMessageShowsThePassword) {
  const std::string secret = "Wr0ngS3cretPass";
  struct Case {
    const char* what;
    std::string uri;
    const char* names;  // what the message names instead, "" for nothing
  };
  const std::string host = env("PGHOST"), port = env("PGPORT");
  const std::vector<Case> cases = {
      {"a wrong password", "postgresql://" + env("PGUSER") + ":" + secret + "@" + host + ":" + port + "/postgres",
       ""},
      {"nobody listening", "postgresql://" + env("PGUSER") + ":" + secret + "@127.0.0.1:1/postgres", "127.0.0.1:1/postgres"},
      {"no such database", "postgresql://" + env("PGUSER") + ":" + secret + "@" + host + ":" + port + "/nowhere",
       "/nowhere"},
      {"a URI that is none", "postgresql://" + env("PGUSER") + ":" + secret + "@" + host + ":" + port + "/x?bad=" + secret,
       ""},
      {"a percent-encoded password", "postgresql://u:" + secret + "%21@127.0.0.1:1/postgres", "127.0.0.1:1"},
      // libpq quotes the broken part of a URI, and the value of a setting
      // it does not know: here the password pasted in the wrong place.
      {"a broken percent sign", "postgresql://u:" + secret + "%ZZ@127.0.0.1:1/postgres", ""},
      {"the password as a setting", "postgresql://u:" + secret + "@127.0.0.1:1/postgres?sslmode=" + secret,
       "127.0.0.1:1/postgres"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Connection db(c.uri);
      ADD_FAILURE() << "connected";
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
      EXPECT_EQ(message.find(env("PGPASSWORD")), std::string::npos) << message;
      EXPECT_EQ(message.compare(0, 8, "database"), 0) << message;
      if (*c.names) {
        EXPECT_NE(message.find(c.names), std::string::npos) << message;
      }
    }
  }
}

// ---- a database that does not answer

TEST(MissCache, ForgetsAMissAtTheEndOfItsLifeAndTheOldestWhenFull) {
  using namespace std::chrono_literals;
  const MissCache::Clock::time_point t0{};
  MissCache misses(3, 10s);
  misses.remember("A", t0);
  const struct {
    MissCache::Clock::duration after;
    bool missed;
  } edges[] = {{0s, true}, {9999ms, true}, {10s, false}, {11s, false}};
  for (const auto& edge : edges) {
    MissCache one(3, 10s);
    one.remember("A", t0);
    EXPECT_EQ(one.missed("A", t0 + edge.after), edge.missed) << edge.after.count();
    EXPECT_FALSE(one.missed("B", t0 + edge.after));
  }
  // A miss again starts its life again.
  misses.remember("A", t0 + 5s);
  EXPECT_TRUE(misses.missed("A", t0 + 14s));
  EXPECT_FALSE(misses.missed("A", t0 + 15s));
  // Bounded: the fourth key takes the place of the oldest.
  for (const char* key : {"K1", "K2", "K3", "K4"}) misses.remember(key, t0 + 20s);
  EXPECT_EQ(misses.size(), 3u);
  EXPECT_FALSE(misses.missed("K1", t0 + 20s));
  EXPECT_TRUE(misses.missed("K2", t0 + 20s));
  EXPECT_TRUE(misses.missed("K4", t0 + 20s));
  misses.forget("K4");
  EXPECT_FALSE(misses.missed("K4", t0 + 20s));
  EXPECT_EQ(MissCache::default_most, 4096u);
}

// Each session runs with the statement limit; a statement past it is the
// store out of reach (503), any other refusal an error naming its SQLSTATE.
TEST_F(PgTest, EveryStatementHasItsLimitAndOtherFailuresNameTheirState) {
  Connection db(uri);
  EXPECT_EQ(db.exec("SELECT current_setting('statement_timeout')").at(0)[0], "2500ms");
  EXPECT_THROW(db.exec("SELECT pg_sleep(30)"), StoreUnavailable);
  // The session goes on after the cancel, with the same limit.
  EXPECT_EQ(db.exec("SELECT 1").at(0)[0], "1");
  const struct {
    const char* statement;
    const char* state;
  } refused[] = {{"SELECT * FROM no_such_table", "42P01"}, {"SELECT 1/0", "22012"}, {"SELEC 1", "42601"}};
  for (const auto& r : refused) {
    try {
      db.exec(r.statement);
      ADD_FAILURE() << r.statement;
    } catch (const StoreUnavailable& e) {
      ADD_FAILURE() << r.statement << " taken for the database out of reach: " << e.what();
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.sqlstate, r.state);
      EXPECT_NE(std::string(e.what()).find(std::string("SQLSTATE ") + r.state), std::string::npos) << e.what();
    }
  }
  // A migration waits for another server's as long as that takes, and
  // leaves the limit as it was.
  migrate(db);
  EXPECT_EQ(db.exec("SELECT current_setting('statement_timeout')").at(0)[0], "2500ms");
}

// Another session holds the class's tables locked: each store call ends
// with StoreUnavailable (the page sends again) instead of waiting for the
// lock, and once the lock goes the resend is stored.
TEST_F(PgTest, ALockedTableMakesTheStoreUnavailableNotAHang) {
  {
    Connection db(uri);
    migrate(db);
  }
  auto pool = std::make_shared<Pool>(uri, 2);
  std::int64_t class_id = 0;
  {
    Connection db(uri);
    class_id = open_default_class(db, "K7QF-2M9X");
  }
  PgClasses classes(pool, class_id);
  ClassStore& store = classes.own_class().store();
  ASSERT_TRUE(store.add(result(1, "Anna", 16), time_of(1)));
  Connection locker(uri, std::chrono::milliseconds(0));
  locker.begin();
  locker.exec("LOCK TABLE runs, results, classes, teacher_sessions IN ACCESS EXCLUSIVE MODE");
  EXPECT_THROW(store.add(result(2, "Boris", 8), time_of(2)), StoreUnavailable);
  EXPECT_THROW((void)store.count(), StoreUnavailable);
  EXPECT_THROW((void)store.entries(), StoreUnavailable);
  EXPECT_THROW((void)store.log_bytes(), StoreUnavailable);
  EXPECT_THROW((void)store.ended(), StoreUnavailable);
  EXPECT_THROW((void)classes.find("ZZZZZ"), StoreUnavailable);
  locker.rollback();
  EXPECT_TRUE(store.add(result(2, "Boris", 8), time_of(2)));
  EXPECT_EQ(store.count(), 2u);
}

// A code or cookie that names nothing costs one query, not one a request:
// asked again (with the tables locked, so that a query would fail) it is
// answered from the misses. A class made on another server is found once
// the miss's life is over (here none).
TEST_F(PgTest, AnUnknownCodeOrCookieAskedAgainCostsNoQuery) {
  std::int64_t class_id = 0;
  {
    Connection db(uri);
    migrate(db);
    class_id = open_default_class(db, "K7QF-2M9X");
  }
  auto pool = std::make_shared<Pool>(uri, 2);
  PgClasses classes(pool, class_id);
  PgSessions sessions(pool);
  const std::string cookie(43, 'x');
  EXPECT_EQ(classes.find("ZZZZZ"), nullptr);
  EXPECT_FALSE(sessions.find(cookie));
  {
    Connection other(uri);
    insert_class(other, "7A", "ZZZZZ", hash_teacher_code("AAAA-BBBB"));
    Connection locker(uri, std::chrono::milliseconds(0));
    locker.begin();
    locker.exec("LOCK TABLE classes, teacher_sessions IN ACCESS EXCLUSIVE MODE");
    EXPECT_EQ(classes.find("ZZZZZ"), nullptr);
    EXPECT_FALSE(classes.code_opens("ZZZZZ", "AAAA-BBBB"));
    EXPECT_FALSE(sessions.find(cookie));
    // Another code is asked, and meets the lock.
    EXPECT_THROW((void)classes.code_opens("YYYYY", "AAAA-BBBB"), StoreUnavailable);
    EXPECT_THROW((void)classes.find("YYYYY"), StoreUnavailable);
    EXPECT_THROW((void)sessions.find(std::string(43, 'y')), StoreUnavailable);
    locker.rollback();
  }
  PgClasses no_misses(pool, class_id, std::chrono::seconds(0));
  EXPECT_EQ(no_misses.find("ZZZZY"), nullptr);
  {
    Connection other(uri);
    insert_class(other, "7B", "ZZZZY", hash_teacher_code("AAAA-BBBB"));
  }
  const Lesson* found = no_misses.find("ZZZZY");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name(), "7B");
}

// The sessions over go, and the table keeps at most its bound: both in
// the transaction that opens a new one.
TEST_F(PgTest, SessionsExpireAndAreBounded) {
  Connection db(uri);
  migrate(db);
  const std::int64_t a = create_class(db, "7A", "ABC123", "K7QF-2M9X");
  const std::string over = open_session(db, a, std::chrono::seconds(0));
  const auto count = [&] { return std::stoul(db.exec("SELECT count(*) FROM teacher_sessions").at(0)[0]); };
  EXPECT_EQ(count(), 1u);
  // The next one takes the place of the one over, far below the bound.
  const std::string first = open_session(db, a, std::chrono::seconds(3600));
  EXPECT_EQ(count(), 1u);
  EXPECT_TRUE(find_session(db, first));
  db.exec("UPDATE teacher_sessions SET created = created - interval '1 hour'");
  std::vector<std::string> tokens;
  for (int i = 0; i < 5; ++i) {
    tokens.push_back(open_session(db, a, std::chrono::seconds(3600), "", 3));
    // Sessions of one statement's time apart, so that "oldest" is one.
    db.exec("UPDATE teacher_sessions SET created = created - interval '1 minute'");
  }
  EXPECT_EQ(count(), 3u);
  EXPECT_FALSE(find_session(db, first));
  for (std::size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(find_session(db, tokens[i]).has_value(), i >= 2) << i;
  EXPECT_EQ(max_sessions, 10000u);
}

// The pool's sessions all in use: a lease waits its limit, then the store
// is out of reach. The postmaster stopped (SIGSTOP): a new session is
// given up on at its connect timeout, while those open go on.
TEST_F(PgTest, ABusyPoolAndAStoppedPostmasterAreStoreUnavailable) {
  {
    Connection db(uri);
    migrate(db);
  }
  Pool pool(uri, 1, std::chrono::milliseconds(200));
  {
    // The wait for the other lease guards the test against hanging only:
    // a lease that waits without a limit gets the session when it is let go.
    auto held = std::make_unique<Pool::Lease>(pool.lease());
    std::future<void> other = std::async(std::launch::async, [&] { (void)pool.lease(); });
    const bool ended = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    held.reset();
    ASSERT_TRUE(ended) << "a lease waited for a busy session without a limit";
    EXPECT_THROW(other.get(), StoreUnavailable);
  }
  EXPECT_EQ(pool.lease()->exec("SELECT 1").at(0)[0], "1");

  Pool open_one(uri, 2);
  auto kept = std::make_unique<Pool::Lease>(open_one.lease());
  const pid_t postmaster = pg_cluster::postmaster();
  ASSERT_GT(postmaster, 0);
  ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{postmaster};
  // The session open answers: its own backend runs.
  EXPECT_EQ((*kept)->exec("SELECT 2").at(0)[0], "2");
  Pool fresh(uri, 1);
  EXPECT_THROW((void)fresh.lease(), StoreUnavailable);
  EXPECT_THROW((void)open_one.lease(), StoreUnavailable);
}

// The limit of classes counts those of the whole database whose lesson
// goes on (the latest run not ended); an ended one leaves its place.
// The default class of a new database, and classes made by other servers
// in all but one of the places.
std::int64_t all_places_but_one(const std::string& uri) {
  Connection db(uri);
  migrate(db);
  const std::int64_t own = open_default_class(db, "K7QF-2M9X");
  db.exec(
      "INSERT INTO classes (name, short_code, teacher_code_hash) "
      "SELECT 'c' || i, 'Q' || lpad(i::text, 4, '0'), 'x' FROM generate_series(1, $1::int) i",
      {std::to_string(max_classes - 1)});
  return own;
}

TEST_F(PgTest, OnlyClassesWhoseLessonGoesOnCountAgainstTheLimit) {
  const std::int64_t own = all_places_but_one(uri);
  {
    Connection db(uri);
    // One of them ended once and is on again with a new run: it counts.
    db.exec(
        "INSERT INTO runs (class_id, identity, ended) SELECT id, 'run-a', now() FROM classes WHERE short_code = 'Q0001'");
    db.exec("INSERT INTO runs (class_id, identity) SELECT id, 'run-b' FROM classes WHERE short_code = 'Q0001'");
  }
  auto pool = std::make_shared<Pool>(uri, 2);
  PgClasses classes(pool, own);
  // The servers' own class never counts, ended or not.
  classes.own_class().store().end();
  Lesson& last = classes.open("7A").lesson;
  EXPECT_THROW(classes.open("7B"), ClassRefused);
  last.store().end();
  EXPECT_EQ(classes.open("7B").lesson.name(), "7B");
  EXPECT_THROW(classes.open("7C"), ClassRefused);
  {
    Connection db(uri);
    db.exec("UPDATE runs SET ended = now() WHERE identity = 'run-b'");
  }
  EXPECT_EQ(classes.open("7C").lesson.name(), "7C");
  // The list holds the newest classes, as many as may be open.
  const std::vector<Lesson*> listed = classes.list();
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.back()->name(), "7C");
}

// A class being opened on another server holds the classes' table: an
// opening here waits for it and counts the class it made.
TEST_F(PgTest, ClassesOpenedOnTwoServersAtOnceKeepTheLimit) {
  const std::int64_t own = all_places_but_one(uri);
  auto pool = std::make_shared<Pool>(uri, 2);
  PgClasses classes(pool, own);
  const std::string pid = pool->lease()->exec("SELECT pg_backend_pid()").at(0)[0];
  // The other server in the middle of its opening: the table locked as
  // its opening locks it, the count taken, the last place about to go.
  Connection other(uri), watch(uri);
  other.begin();
  other.exec("LOCK TABLE classes IN SHARE ROW EXCLUSIVE MODE");
  std::future<void> here = std::async(std::launch::async, [&] { classes.open("7A"); });
  while (!waits_for_lock(watch, pid) && here.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
  }
  other.exec("INSERT INTO classes (name, short_code, teacher_code_hash) VALUES ('7Z', 'Z0001', 'x')");
  other.commit();
  EXPECT_THROW(here.get(), ClassRefused);
  EXPECT_EQ(watch.exec("SELECT count(*) FROM classes WHERE short_code <> $1", {default_class_code}).at(0)[0],
            std::to_string(max_classes));
}

// ---- classes, codes and sessions

TEST_F(PgTest, KeepsTeachersCodesAsSaltedHashesAndSessionsByHash) {
  Connection db(uri);
  migrate(db);
  // A name that would be SQL if it were pasted into a statement.
  const std::string name = "7\xd0\x91'); DROP TABLE results; --";
  const std::int64_t a = create_class(db, name, "ABC123", "K7QF-2M9X");
  const std::int64_t b = create_class(db, "8A", "XYZ789", "K7QF-2M9X");
  EXPECT_THROW(create_class(db, "9A", "ABC123", "OTHER-CODE"), LogFailure);
  const std::optional<ClassRow> found = find_class(db, "ABC123");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, a);
  EXPECT_EQ(found->name, name);
  EXPECT_FALSE(found->ended);
  EXPECT_FALSE(find_class(db, "abc123"));
  EXPECT_TRUE(table_exists(db, "results"));

  const Rows hashes = db.exec("SELECT teacher_code_hash FROM classes WHERE id IN ($1, $2) ORDER BY id",
                              {std::to_string(a), std::to_string(b)});
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_NE(hashes[0][0], hashes[1][0]) << "the same code twice gives the same hash: no salt";
  for (const auto& row : hashes) {
    EXPECT_EQ(row[0].find("K7QF"), std::string::npos);
    EXPECT_EQ(row[0].compare(0, 7, "scrypt$"), 0);
  }
  struct Try {
    const char* code;
    bool opens;
  };
  for (const Try& t : {Try{"K7QF-2M9X", true}, Try{"k7qf2m9x", true}, Try{" k7qf 2m9x ", true},
                       Try{"K7QF-2M9Y", false}, Try{"K7QF2M9", false}, Try{"", false}}) {
    SCOPED_TRACE(t.code);
    EXPECT_EQ(class_code_opens(db, a, t.code), t.opens);
  }
  EXPECT_FALSE(class_code_opens(db, a + b + 100, "K7QF-2M9X"));
  // A stored hash that is damaged opens nothing.
  const std::string good = hashes[0][0];
  for (const std::string& bad : {std::string("scrypt$15$8$1$00$00"), good.substr(0, good.size() - 2),
                                 "pbkdf2" + good.substr(6), good.substr(0, good.rfind('$')), std::string()})
    EXPECT_FALSE(teacher_code_matches(bad, "K7QF-2M9X")) << bad;

  const std::string token = open_session(db, a, std::chrono::seconds(3600), "PAGE");
  const std::optional<TeacherSessionRow> session = find_session(db, token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->class_id, a);
  EXPECT_EQ(session->short_code, "ABC123");
  EXPECT_EQ(session->page_token, "PAGE");
  EXPECT_FALSE(find_session(db, token.substr(1) + "0"));
  // Kept as its hash, never as itself.
  EXPECT_EQ(db.exec("SELECT count(*) FROM teacher_sessions WHERE token_hash = sha256(convert_to($1, 'UTF8'))",
                    {token}).at(0)[0],
            "1");
  EXPECT_EQ(db.exec("SELECT count(*) FROM teacher_sessions WHERE position(convert_to($1, 'UTF8') IN token_hash) > 0",
                    {token}).at(0)[0],
            "0");
  const std::string over = open_session(db, b, std::chrono::seconds(0));
  EXPECT_FALSE(find_session(db, over));
  // A session of every class.
  const std::optional<TeacherSessionRow> every =
      find_session(db, open_session(db, std::nullopt, std::chrono::seconds(60)));
  ASSERT_TRUE(every);
  EXPECT_FALSE(every->class_id);
  EXPECT_EQ(every->short_code, "");
}

// ---- a folder's class taken in

TEST_F(PgTest, ImportsAFolderClassOnce) {
  Connection db(uri);
  migrate(db);
  TempFolder folder;
  std::string run;
  std::vector<Entry> folder_entries;
  std::string folder_bytes;
  {
    ClassLog log(folder.dir, false);
    const std::vector<SentResult> sent = a_class();
    for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_TRUE(log.add(sent[i], time_of(static_cast<int>(i))));
    run = log.run_identity();
    folder_entries = log.entries();
    folder_bytes = log.log_bytes();
  }
  const std::int64_t id = import_folder(db, folder.dir, "7B", "ABC123", "K7QF-2M9X");
  EXPECT_TRUE(class_code_opens(db, id, "k7qf-2m9x"));
  PgStore store(uri, id, PgStore::Start::resume);
  EXPECT_EQ(store.run_identity(), run);
  EXPECT_EQ(store.log_bytes(), folder_bytes);
  expect_same_entries(store.entries(), folder_entries);
  // The class goes on in the database: its next result follows the
  // imported ones, and an imported one sent again is stored already.
  EXPECT_FALSE(store.add(a_class()[2], time_of(20)));
  EXPECT_TRUE(store.add(result(40, "Next", 11), time_of(21)));
  EXPECT_EQ(store.entries().back().id, result(40, "", 0).id);

  // Again, under another name and code: refused, and nothing added.
  EXPECT_THROW(import_folder(db, folder.dir, "7B again", "DEF456", "K7QF-2M9X"), ImportRefused);
  EXPECT_EQ(db.exec("SELECT count(*) FROM classes").at(0)[0], "1");
  EXPECT_EQ(db.exec("SELECT count(*) FROM results").at(0)[0], std::to_string(folder_entries.size() + 1));

  // A folder whose journal is damaged is refused as a resume refuses it,
  // and leaves nothing behind in the database.
  TempFolder damaged;
  {
    ClassLog log(damaged.dir, false);
    ASSERT_TRUE(log.add(result(50, "Damaged", 9), time_of(1)));
  }
  std::ofstream(damaged.dir / journal_name, std::ios::binary | std::ios::app) << "not a line\n";
  EXPECT_THROW(import_folder(db, damaged.dir, "8A", "GHI789", "K7QF-2M9X"), LogFailure);
  EXPECT_EQ(db.exec("SELECT count(*) FROM classes").at(0)[0], "1");
  EXPECT_FALSE(find_class(db, "GHI789"));
}

}  // namespace
}  // namespace classroom::pg
