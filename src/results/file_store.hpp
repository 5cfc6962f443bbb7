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
//
// A log may have companions: files beside it named after it ("zachet" and
// ".journal" give "zachet.journal") that hold more of each record than the
// log has room for. They are one with the log: kept with its previous run
// (as the kept copy's name and their ending, on the disk before the copy of
// the log, which marks the run as kept), emptied before it, and written with
// its records in one step that either completes or leaves every file as it
// was. A run on the disk may also be continued instead of started anew.
#pragma once

#include <string>
#include <vector>

#include "results/file_system.hpp"
#include "results/store.hpp"

namespace results {

class FileStore : public ResultsStore {
 public:
  explicit FileStore(std::string path = log_name, std::vector<std::string> companions = {});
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

  // The files of the store by number: 0 is the log, then its companions in
  // the order given.
  static constexpr std::size_t the_log = 0;
  std::string file_path(std::size_t part) const;
  // The kept copy of the log made by the last start, or empty.
  const std::string& kept_copy() const { return kept_; }

  // Opens the log without changing it (created empty when missing) and
  // locks it for this copy of the program; a second copy stops here. Each
  // start takes it; taken first, it lets the files be read before a run
  // goes on.
  void take_lock();
  // Goes on with the run on the disk: the lock taken, the log and its
  // companions opened for writing (a missing one created empty, its folder
  // then synchronised) and not a byte of them changed.
  void continue_run();
  // Every byte of one of the files as it is on the disk.
  std::string read_part(std::size_t part) const;
  // Adds each piece to the end of its file, in the order given, each written
  // and on the disk before the next. When a step fails, every file written
  // to is cut back to where it ended before and synchronised, and only then
  // is the failure reported: after a failure no file holds any of them.
  struct Piece {
    std::size_t part;
    std::string bytes;
  };
  void append_together(const std::vector<Piece>& pieces);
  // Cuts one of the files to `size` bytes, on the disk when it returns.
  void cut(std::size_t part, long long size);

 private:
  [[noreturn]] void fail_with(int error, StoreStep step) const;
  void open_parts();
  void keep_previous_run();
  void keep_copy(const std::string& bytes, const std::string& passing, const std::string& name);
  void write_all(const std::string& bytes);
  void sync(files::Handle file, StoreStep step);

  std::string path_;
  std::vector<std::string> companions_;       // their endings
  class Companion;  // opened while it is written, closed after
  // The two files a store keeps open: the lock, and the log while a run
  // goes on.
  files::Handle lock_file_ = files::no_file;  // held from the first start of a run to the end
  files::Handle file_ = files::no_file;       // where records are written during a run
  std::string kept_;
  bool log_made_ = false;  // the lock's opening created the log
};

}  // namespace results
