// Where the results of a run are kept. The program sees only these few
// operations; the desktop keeps the log in a file, other homes of the
// program (a browser, a classroom server) keep it where they can.
//
// A new store is a class of its own beside file_store, and the program that
// uses it makes one and hands it to run_main.
#pragma once

#include <string>
#include <utility>

#include "console/errors.hpp"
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
  // Where the log is kept, in words for the user (UTF-8): the folder of the
  // file, or the browser's storage.
  virtual std::string place() const = 0;
};

// What the store was doing when it failed: the teacher is told in those
// words what went wrong.
enum class StoreStep {
  start,   // creating or emptying the log at the start of a run
  keep,    // keeping the previous run's log before emptying it
  write,   // adding a record
  read,    // reading the log back for the roster
};

// Reasons of a failure that are no error number of the system.
inline constexpr int another_copy_running = -1;  // the log is in use by a second copy
inline constexpr int log_cut_short = -2;         // the log ends in the middle of a record
inline constexpr int other_reason = 0;           // only the message says why

// A failure of the results log: the program stops with its message
// ("zachet: Permission denied") and shows the teacher what happened.
struct StoreFailure : console::ProgramFailure {
  StoreFailure(const std::string& message, std::string file, StoreStep step, int error, bool log_existed = false)
      : console::ProgramFailure(message), file(std::move(file)), step(step), error(error), log_existed(log_existed) {}
  std::string file;  // the log's name as the program was given it
  StoreStep step;
  int error;         // the system's error number, or one of the reasons above
  // At the start: the log was there already and could not be opened for
  // writing (it was not to be created).
  bool log_existed;
};

// Every failure of a store stops the program with "zachet: <the reason>".
[[noreturn]] void store_failure(const std::string& reason, StoreStep step = StoreStep::write,
                                int error = other_reason);

}  // namespace results
