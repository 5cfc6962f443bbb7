// The class's results on the teacher's PC: `zachet` in the server's folder
// (the program's own 37-byte records, in the order they were acknowledged)
// and beside it `zachet.journal`, one line per record with what the log has
// no room for: the result's identity, the time, the focus count, the rows
// chosen and the name again. The files are the desktop's file store with
// the journal (and the run's identity, below) as companions of the log:
// held under an exclusive lock on `zachet` for as long as the server runs,
// so a second server, or the desktop program, in the same folder cannot
// empty them.
//
// A new class keeps a non-empty previous run in zachet-runs/ under a name
// that sorts by time (zachet-YYYYMMDD-HHMMSS with its .journal and .run),
// on disk before the files are emptied. A resumed class reads them back,
// and changes nothing when it refuses them.
//
// A result is written journal line first, then the record, each reaching
// the disk before the next step; a step that fails leaves both files as
// they were. A kill between the two leaves a journal line without its
// record: a resume writes the record from the line (the rows are graded
// again), so the page's resend finds its result there, exactly once.
//
// Each run of a class has an identity, a random text made at a fresh start
// and kept in `zachet.run` beside the log (and with a kept run, as its .run):
// a page's result names the run it was taken in, so that a result of
// another lesson is told apart. A resumed class keeps its identity.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "classroom/result_request.hpp"
#include "results/file_store.hpp"
#include "results/record.hpp"

namespace classroom {

inline constexpr const char* log_name = "zachet";
inline constexpr const char* journal_name = "zachet.journal";
inline constexpr const char* kept_folder_name = "zachet-runs";
inline constexpr const char* run_name = "zachet.run";
inline constexpr const char* journal_ending = ".journal";
inline constexpr const char* run_ending = ".run";
// The characters of a run's identity, and how many: 22 of 64, 132 bits.
inline constexpr const char* run_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr std::size_t run_identity_length = 22;
inline constexpr std::size_t record_bytes = results::record_length;

// A failure of the class's files, "zachet: <reason>".
struct LogFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Entry {
  std::string id;
  std::string name;  // CP866, results::name_length bytes
  float grade = 0;
  std::string trail;
  results::Answers rows{};
  int focus_lost = 0;
  std::string time;  // local time of the acknowledgement, YYYY-MM-DDTHH:MM:SS
};

class ClassLog {
 public:
  ClassLog(const std::filesystem::path& dir, bool resume);
  ~ClassLog();
  ClassLog(const ClassLog&) = delete;
  ClassLog& operator=(const ClassLog&) = delete;

  // Grades and writes the result durably. False when its identity is known
  // already: nothing is written then.
  bool add(const SentResult& result, const std::string& time);
  std::vector<Entry> entries() const;
  std::size_t count() const;
  // Every byte of the class's zachet as it is on disk.
  std::string log_bytes() const;
  // Where the previous run was kept by this start, or empty.
  const std::filesystem::path& kept_copy() const { return kept_; }
  // This run's identity: URL-safe, made at a fresh start, the same after a
  // resume.
  const std::string& run_identity() const { return run_; }

 private:
  void start_class();
  void resume_class();
  [[noreturn]] void fail(const results::StoreFailure& failure) const;

  std::string folder_;  // the folder's path as the store's messages begin with it
  results::FileStore store_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> ids_;
  std::filesystem::path kept_;
  std::string run_;
};

// The current local time as YYYY-MM-DDTHH:MM:SS.
std::string local_time_now();

}  // namespace classroom
