// Where the results of a run are kept. The program sees only these few
// operations; the desktop keeps the log in a file, other homes of the
// program (a browser, a classroom server) keep it where they can.
//
// A new store is a class of its own beside file_store, and the program that
// uses it makes one and hands it to run_main.
#pragma once

#include <string>

#include "results/record.hpp"

namespace results {

// The name of the log, in every store and in its messages.
inline constexpr const char* log_name = "zachet";

struct ResultsStore {
  virtual ~ResultsStore() = default;
  // A new run: the log is created, or emptied when it holds an earlier run.
  virtual void start_run() = 0;
  // Adds one record; returns only once the record is safe (on disk, in the
  // browser's storage), so that nothing finished is lost afterwards.
  virtual void append(const ResultsRecord& record) = 0;
  // The run is over: nothing more is appended.
  virtual void end_run() = 0;
  // Every byte of the log as it is kept.
  virtual std::string read_all() = 0;
};

// Every failure of a store stops the program with "zachet: <the reason>".
[[noreturn]] void store_failure(const std::string& reason);

}  // namespace results
