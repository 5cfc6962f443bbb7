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
#include <stdexcept>
#include <string>
#include <vector>

#include "classroom/result_request.hpp"

namespace classroom {

// One stored result as the teacher's page and files show it (class_log.hpp).
struct Entry;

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
};

}  // namespace classroom
