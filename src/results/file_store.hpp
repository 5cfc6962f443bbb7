// The results log as a file: `zachet` in the current directory, one record
// a line. Each record reaches the disk before append returns. Every failure
// stops the program with the file's name and the system's reason
// ("zachet: Permission denied"). The order of the steps is the same on
// every system; the calls that make them are in file_system*.cpp.
//
// One copy of the program at a time uses a log: the store holds a lock on
// the file from the start of the run to the end of the program, and a
// second copy started on the same file stops before touching it.
//
// The previous run is never lost: before the log is emptied for a new run,
// a log that holds anything is copied to the folder `zachet-runs` beside it,
// as `zachet-YYYYMMDD-HHMMSS` (the local time of the start; "-2", "-3" when
// that name is taken), and the copy is on the disk before the emptying.
#pragma once

#include <string>

#include "results/file_system.hpp"
#include "results/store.hpp"

namespace results {

class FileStore : public ResultsStore {
 public:
  explicit FileStore(std::string path = log_name);
  ~FileStore() override;
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  void start_run() override;
  void append(const ResultsRecord& record) override;
  void end_run() override;
  std::string read_all() override;
  // The folder the log is in.
  std::string place() const override;

  // The folder of the kept runs, beside the log.
  std::string kept_runs_folder() const;

 private:
  [[noreturn]] void fail_with(int error, StoreStep step) const;
  void take_lock();
  void keep_previous_run();
  void write_all(const std::string& bytes);
  void sync(files::Handle file, StoreStep step);

  std::string path_;
  files::Handle lock_file_ = files::no_file;  // held from the first start of a run to the end
  files::Handle file_ = files::no_file;       // where records are written during a run
};

}  // namespace results
