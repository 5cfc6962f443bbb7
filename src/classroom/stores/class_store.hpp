// What the server asks of a class's store, wherever the class is kept: the
// folder of the teacher's PC (ClassLog) or a database shared by several
// servers (PgStore).
//
// add() stores a graded result with its identity and what the journal
// keeps of it (time, focus count, rows, name) exactly once: true when this
// call stored it, false when the identity was stored before (by this
// server or another one); only a return, never an exception, means the
// result is kept. A store that cannot be reached at the moment throws
// StoreUnavailable, which the server answers with 503 so that the page
// sends again; nothing was acknowledged then. Other failures of the
// class's files or tables throw LogFailure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/edge/result_request.hpp"

namespace classroom {

// One stored result as the teacher's page and files show it (class_log.hpp).
struct Entry;

// An earlier run of the class: its name as the store lists it (the
// folder's zachet-YYYYMMDD-HHMMSS), its count of results and its start as
// YYYY-MM-DD HH:MM:SS.
struct KeptRun {
  std::string name;
  std::size_t count = 0;
  std::string time;
};

// An earlier run's results and its zachet, byte for byte.
struct EarlierRun {
  std::string log_bytes;
  std::vector<Entry> entries;
};

// The store is out of reach for now (a database restarting or
// unreachable): try again later. The text names no password.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ClassStore {
 public:
  virtual ~ClassStore() = default;

  virtual bool add(const SentResult& result, const std::string& time) = 0;
  // The run's results in the order they were acknowledged.
  virtual std::vector<Entry> entries() const = 0;
  virtual std::size_t count() const = 0;
  // The class's zachet: the records of entries(), in the same order.
  virtual std::string log_bytes() const = 0;
  // The run's identity, URL-safe, as the pages are given it.
  virtual const std::string& run_identity() const = 0;

  // Marks the lesson ended, kept when it returns; add() refuses results
  // with LessonEnded from then on.
  virtual void end() = 0;
  virtual bool ended() const = 0;
  // The class's tables at the end of the lesson (CSV, XLSX), kept beside
  // its results where the store keeps files: the full paths of the
  // zachet and of the tables, or none when the store keeps no files (the
  // teacher's page downloads them).
  virtual std::vector<std::filesystem::path> keep_tables(const std::string& csv, const std::string& xlsx) = 0;
  // Where the class is kept, as the teacher's page names it (a folder's
  // full path).
  virtual std::string place() const = 0;
  // Whether the store can be reached now (a database: a trivial statement
  // answers); a folder always can.
  virtual bool answers() const { return true; }

  // The earlier runs, newest first, and one of them by the name the list
  // gives (nothing for any other name: a name is only compared, never
  // joined into a path). LogFailure when it cannot be read.
  virtual std::vector<KeptRun> earlier_runs() const = 0;
  virtual std::optional<EarlierRun> earlier_run(std::string_view name) const = 0;
};

}  // namespace classroom
