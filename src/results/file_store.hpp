// The results log as a file: `zachet` in the current directory, one record
// a line. Each record reaches the disk before append returns. Every failure
// stops the program with the file's name and the system's reason
// ("zachet: Permission denied").
#pragma once

#include <string>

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

 private:
  [[noreturn]] void fail_with(int error) const;
  void write_all(const std::string& bytes);
  void sync();

  std::string path_;
  int fd_ = -1;
};

}  // namespace results
