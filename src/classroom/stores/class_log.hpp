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
// that sorts by time (zachet-YYYYMMDD-HHMMSS with its .journal and .run,
// the time of the new start), on disk before the files are emptied; the
// previous lesson's tables (zachet.csv, zachet.xlsx) go with it. A resumed class reads them back,
// and changes nothing when it refuses them.
//
// A result is written journal line first, then the record, each reaching
// the disk before the next step; results that arrive together are written
// so together, their journal lines in one piece, then their records in one.
// A step that fails leaves both files as they were. A kill between the two
// leaves journal lines without their records: a resume writes the records
// from the lines (the rows are graded again), so the page's resend finds
// its result there, exactly once.
//
// Each run of a class has an identity, a random text made at a fresh start
// and kept in `zachet.run` beside the log (and with a kept run, as its .run):
// a page's result names the run it was taken in, so that a result of
// another lesson is told apart. A resumed class keeps its identity.
//
// A lesson ended on the teacher's page is marked so in `zachet.ended`, one
// more companion, which then holds the run's identity (a file naming
// another run, as one left by an earlier version of the server may, marks
// nothing). A resume by the teacher's own choice takes the mark away.
#pragma once

#include <chrono>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "classroom/stores/class_store.hpp"
#include "classroom/edge/result_request.hpp"
#include "results/file_store.hpp"
#include "results/record.hpp"

namespace classroom {

// A path as UTF-8 text, on every system (a Windows path's own narrow form
// is the ANSI code page's, which has no room for most names): for the
// results store, which takes UTF-8, and for what the server prints or sends.
std::string utf8_path(const std::filesystem::path& path);
// Text as it may be shown or sent as JSON: valid UTF-8, each byte that is
// no part of a UTF-8 character (a folder named in CP1251, say) shown as
// U+FFFD. For messages and pages only: the files are opened by their own
// names.
std::string shown_text(std::string_view text);

inline constexpr const char* log_name = "zachet";
inline constexpr const char* journal_name = "zachet.journal";
inline constexpr const char* kept_folder_name = "zachet-runs";
inline constexpr const char* run_name = "zachet.run";
inline constexpr const char* journal_ending = ".journal";
inline constexpr const char* run_ending = ".run";
inline constexpr const char* ended_ending = ".ended";
// The characters of a run's identity, and how many: 22 of 64, 132 bits.
inline constexpr const char* run_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr std::size_t run_identity_length = 22;
inline constexpr std::size_t record_bytes = results::record_length;

// A failure of the class's files, "zachet: <reason>".
struct LogFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Another copy of the program (a server, the desktop test) holds the
// folder's zachet.
struct LogTaken : LogFailure {
  using LogFailure::LogFailure;
};

// The class's zachet could not be read back (a folder in its place, a
// disk error): the message is for the teacher's page, in Russian.
struct LogUnreadable : LogFailure {
  using LogFailure::LogFailure;
};

// A result that came after the lesson was ended: written nowhere.
struct LessonEnded : LogFailure {
  using LogFailure::LogFailure;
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

// The record the program writes for an entry, as zachet keeps it (in any
// store).
std::string record_of(const Entry& e);

class ClassLog final : public ClassStore {
 public:
  ClassLog(const std::filesystem::path& dir, bool resume);
  ~ClassLog();
  ClassLog(const ClassLog&) = delete;
  ClassLog& operator=(const ClassLog&) = delete;

  // Grades and writes the result durably. False when its identity is known
  // already: nothing is written then. Throws LessonEnded after end().
  //
  // Results that come while a write is in progress are written together:
  // they queue, and one of their callers then writes every queued result
  // (at most batch_limit) as one journal piece and one log piece, a flush
  // each, and wakes the others. Each add() returns only when its own lines
  // are on the disk, and throws when the write of its batch failed. A
  // result whose identity is queued or being written waits for that write
  // and then returns false (or throws when it failed).
  //
  // What the pages and the teacher's poll ask (ended(), count(), entries(),
  // log_bytes()) never waits for a write: ended() and count() are read
  // without any lock, entries() under a lock held only to copy them.
  bool add(const SentResult& result, const std::string& time) override;
  // The most results one write carries.
  static constexpr std::size_t batch_limit = 256;
  // The add() and end() calls waiting for a write that another caller
  // makes: queued behind it, or waiting for their result's first copy.
  std::size_t waiting() const;
  std::vector<Entry> entries() const override;
  std::size_t count() const override;
  // Every byte of the class's zachet as it is on disk.
  std::string log_bytes() const override;
  // Where the previous run was kept by this start, or empty.
  const std::filesystem::path& kept_copy() const { return kept_; }
  // This run's identity: URL-safe, made at a fresh start, the same after a
  // resume.
  const std::string& run_identity() const override { return run_; }
  // Marks the lesson ended, on the disk when it returns.
  void end() override;
  bool ended() const override;
  // zachet.csv and zachet.xlsx beside zachet, each written whole under a
  // passing name, on the disk, then put in place.
  std::vector<std::filesystem::path> keep_tables(const std::string& csv, const std::string& xlsx) override;
  // The folder's full path, as shown_text shows it.
  std::string place() const override;
  // The runs of zachet-runs/.
  std::vector<KeptRun> earlier_runs() const override;
  std::optional<EarlierRun> earlier_run(std::string_view name) const override;

  // Called with the writers' lock held just before each write, with the
  // number of results it carries (0 for end()'s mark): for the tests, which
  // hold a write there or count the writes.
  void set_write_hook(std::function<void(std::size_t results)> hook);

 private:
  void start_class();
  void put_away_tables();
  void resume_class();
  [[noreturn]] void fail(const results::StoreFailure& failure) const;
  std::string message_of(const results::StoreFailure& failure) const;
  struct Queued;
  void write_batch(std::unique_lock<std::mutex>& queue_lock);

  std::filesystem::path dir_;
  std::string folder_;  // the folder's path as the store's messages begin with it
  results::FileStore store_;
  // Held by the one writer across its write and fsyncs.
  std::mutex write_mutex_;
  std::function<void(std::size_t)> write_hook_;  // under write_mutex_
  // Held to queue a result, to take the queue for a write and to mark it
  // written, never across a write.
  mutable std::mutex queue_mutex_;
  std::condition_variable written_;  // a write ended, or the lesson's end
  std::unordered_set<std::string> ids_;                                 // written; under queue_mutex_
  std::unordered_map<std::string, std::shared_ptr<Queued>> in_flight_;  // queued or being written
  std::deque<std::shared_ptr<Queued>> queue_;                           // not yet taken by a writer
  bool writing_ = false;  // a writer holds a batch or the end's mark
  bool ending_ = false;   // end() is waiting for the queue or writing its mark
  std::size_t waiting_ = 0;
  // Held only to change or copy entries_, never across a write.
  mutable std::mutex entries_mutex_;
  std::vector<Entry> entries_;
  std::filesystem::path kept_;
  std::string run_;
  // Set after the write they stand for is on the disk.
  std::atomic<bool> ended_{false};
  std::atomic<std::size_t> count_{0};
};

// The runs kept in a folder's zachet-runs, by their names there
// (zachet-YYYYMMDD-HHMMSS, "-2" and on when taken): the runs kept beside the class's zachet in `dir`, newest first; only the
// logs themselves, as regular files. Each one's time is when it began, as
// its journal's first line has it (the name's is when it was put away),
// empty when it has no journal.
std::vector<KeptRun> kept_runs(const std::filesystem::path& dir);
// The results of a kept run (its log with its .journal and .run beside
// it). Throws LogFailure when they cannot be read.
std::vector<Entry> read_kept_run(const std::filesystem::path& log);

// Whether a start from the menu at `now` goes on with the class of `dir`:
// it has a run that was not ended on the teacher's page and whose files
// were last written less than menu_continue_window before.
inline constexpr std::chrono::minutes menu_continue_window{40};
bool menu_continues(const std::filesystem::path& dir, std::filesystem::file_time_type now);

// Writes `bytes` whole to a passing name beside `path`, on the disk, and
// then puts it in place with the folder's entry on the disk too: a failure
// or a power cut leaves no half file under the name. LogFailure naming the
// file when it cannot.
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The current local time as YYYY-MM-DDTHH:MM:SS.
std::string local_time_now();

}  // namespace classroom
