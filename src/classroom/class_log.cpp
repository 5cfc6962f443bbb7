#include "classroom/class_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "classroom/program_link.hpp"
#include "classroom/teacher_gate.hpp"
#include "results/file_system.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw LogFailure(what + ": " + std::strerror(error));
}

[[noreturn]] void fail(const std::string& what) { throw LogFailure(what); }

// The file store's calls on files, each failure reported with `what`.
void write_all(int fd, const std::string& bytes, const char* what) {
  int error = 0;
  if (!results::files::write_all(fd, bytes, error)) fail(what, error);
}

void sync_fd(int fd, const char* what) {
  int error = 0;
  if (!results::files::sync(fd, error)) fail(what, error);
}

void sync_dir(const fs::path& dir) {
  int error = 0;
  if (!results::files::sync_folder(dir.string(), error)) fail(dir.string(), error);
}

std::string read_fd(int fd, const char* what) {
  std::string bytes;
  char buf[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(what, errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

void truncate_to(int fd, off_t size, const char* what) {
  int error = 0;
  if (!results::files::truncate(fd, size, error)) fail(what, error);
  if (::lseek(fd, size, SEEK_SET) < 0) fail(what, errno);
  sync_fd(fd, what);
}

// Writes `bytes` as dir/name, on disk with its directory entry before it
// returns: written under a temporary name, synchronised, renamed.
void write_durable_copy(const fs::path& dir, const std::string& name, const std::string& bytes) {
  const fs::path tmp = dir / ("." + name + ".tmp");
  int error = 0;
  const results::files::Handle file = results::files::create(tmp.string(), error);
  if (file == results::files::no_file) fail(tmp.string(), error);
  const int fd = static_cast<int>(file);
  try {
    write_all(fd, bytes, kept_folder_name);
    sync_fd(fd, kept_folder_name);
  } catch (...) {
    results::files::close_quietly(file);
    throw;
  }
  if (!results::files::close(file, error)) fail(tmp.string(), error);
  if (!results::files::rename(tmp.string(), (dir / name).string(), error)) fail((dir / name).string(), error);
  sync_dir(dir);
}

bool is_record(std::string_view r) {
  return r.size() == record_bytes && r[0] == '"' && r[13] == '"' && r[14] == ',' && r[15] >= '2' &&
         r[15] <= '5' && r[16] == ',' && r[17] == '"' && r[34] == '"' && r[35] == '\r' && r[36] == '\n';
}

std::string journal_line(std::size_t seq, const Entry& e) {
  std::string rows;
  for (const std::uint8_t r : e.rows) rows.push_back(static_cast<char>('0' + r));
  return std::to_string(seq) + " " + e.id + " " + e.time + " " + std::to_string(e.focus_lost) + " " + rows + "\n";
}

// One journal line back; false when it is not one this server wrote.
bool parse_journal_line(const std::string& line, std::size_t& seq, Entry& e) {
  std::istringstream in(line);
  std::string rows;
  long long s = -1;
  long long focus = -1;
  if (!(in >> s >> e.id >> e.time >> focus >> rows)) return false;
  std::string rest;
  if (in >> rest) return false;
  if (s < 0 || focus < 0 || focus > max_focus_lost || !is_result_id(e.id) || rows.size() != 16) return false;
  for (std::size_t q = 0; q < 16; ++q) {
    if (rows[q] < '1' || rows[q] > '4') return false;
    e.rows[q] = static_cast<std::uint8_t>(rows[q] - '0');
  }
  seq = static_cast<std::size_t>(s);
  e.focus_lost = static_cast<int>(focus);
  return true;
}

// A run's identity as its file holds it: the text and a line end.
bool is_run_identity(std::string_view text) {
  if (text.size() != run_identity_length) return false;
  for (const char c : text)
    if (std::string_view(run_alphabet).find(c) == std::string_view::npos) return false;
  return true;
}

// The identity kept in dir's zachet.run; empty when there is none.
std::string read_run_identity(const fs::path& dir) {
  const fs::path path = dir / run_name;
  if (!fs::exists(path)) return "";
  std::string bytes;
  int error = 0;
  if (!results::files::read_whole_file(path.string(), bytes, error)) fail(run_name, error);
  if (bytes.empty() || bytes.back() != '\n' || !is_run_identity(std::string_view(bytes).substr(0, bytes.size() - 1)))
    fail(std::string(run_name) + ": not a run's identity");
  bytes.pop_back();
  return bytes;
}

}  // namespace

std::string local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

ClassLog::ClassLog(const fs::path& dir, bool resume) {
  const fs::path log_path = dir / log_name;
  const bool existed = fs::exists(log_path);
  log_fd_ = ::open(log_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (log_fd_ < 0) fail(log_name, errno);
  if (::flock(log_fd_, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(log_fd_);
    log_fd_ = -1;
    if (error == EWOULDBLOCK) fail(std::string(log_name) + ": another copy of the test is running in this folder");
    fail(log_name, error);
  }
  try {
    journal_fd_ = ::open((dir / journal_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (journal_fd_ < 0) fail(journal_name, errno);
    if (resume) {
      run_ = read_run_identity(dir);
      read_back();
      // A class kept before runs had identities gets one now.
      if (run_.empty()) {
        run_ = random_text(run_identity_length, run_alphabet);
        write_durable_copy(dir, run_name, run_ + "\n");
      }
    } else {
      keep_previous_run(dir);
      // The old identity goes first: a start cut short leaves no run
      // named by it, and a resume then makes a new one.
      if (fs::exists(dir / run_name)) {
        results::files::remove((dir / run_name).string());
        sync_dir(dir);
      }
      truncate_to(log_fd_, 0, log_name);
      truncate_to(journal_fd_, 0, journal_name);
      run_ = random_text(run_identity_length, run_alphabet);
      write_durable_copy(dir, run_name, run_ + "\n");
    }
    if (!existed) sync_dir(dir);
    sync_dir(dir);
  } catch (...) {
    if (journal_fd_ >= 0) ::close(journal_fd_);
    ::close(log_fd_);
    throw;
  }
}

ClassLog::~ClassLog() {
  if (journal_fd_ >= 0) ::close(journal_fd_);
  if (log_fd_ >= 0) ::close(log_fd_);
}

void ClassLog::keep_previous_run(const fs::path& dir) {
  const std::string log = read_fd(log_fd_, log_name);
  if (log.empty()) return;
  const std::string journal = read_fd(journal_fd_, journal_name);
  const fs::path kept_dir = dir / kept_folder_name;
  std::error_code ec;
  if (fs::create_directory(kept_dir, ec)) sync_dir(dir);
  if (ec) fail(kept_dir.string(), ec.value());
  std::string name = std::string(log_name) + "-" + results::files::time_stamp();
  for (int n = 2; fs::exists(kept_dir / name); ++n)
    name = std::string(log_name) + "-" + results::files::time_stamp() + "-" + std::to_string(n);
  // The journal and the identity first: the log's copy is what marks the
  // run as kept.
  if (!journal.empty()) write_durable_copy(kept_dir, name + ".journal", journal);
  std::string run;
  int error = 0;
  if (fs::exists(dir / run_name) && !results::files::read_whole_file((dir / run_name).string(), run, error))
    fail(run_name, error);
  if (!run.empty()) write_durable_copy(kept_dir, name + ".run", run);
  write_durable_copy(kept_dir, name, log);
  kept_ = kept_dir / name;
}

void ClassLog::read_back() {
  std::string log = read_fd(log_fd_, log_name);
  // A record cut short by a kill while it was written was never
  // acknowledged: its page sends it again.
  const std::size_t whole = log.size() / record_bytes;
  if (log.size() % record_bytes != 0) {
    log.resize(whole * record_bytes);
    truncate_to(log_fd_, static_cast<off_t>(log.size()), log_name);
  }
  for (std::size_t i = 0; i < whole; ++i) {
    const std::string_view r(log.data() + i * record_bytes, record_bytes);
    if (!is_record(r)) fail(std::string(log_name) + ": record " + std::to_string(i + 1) + " is not one of this program's records");
    Entry e;
    e.name = std::string(r.substr(1, 12));
    e.grade = static_cast<float>(r[15] - '0');
    e.trail = std::string(r.substr(18, 16));
    entries_.push_back(std::move(e));
  }
  const std::string journal = read_fd(journal_fd_, journal_name);
  std::size_t at = 0;
  std::size_t kept_bytes = 0;
  std::size_t lines = 0;
  while (lines < whole) {
    const std::size_t end = journal.find('\n', at);
    if (end == std::string::npos) break;
    std::size_t seq = 0;
    Entry j;
    if (!parse_journal_line(journal.substr(at, end - at), seq, j) || seq != lines)
      fail(std::string(journal_name) + ": line " + std::to_string(lines + 1) + " is damaged");
    Entry& e = entries_[lines];
    e.id = j.id;
    e.time = j.time;
    e.focus_lost = j.focus_lost;
    e.rows = j.rows;
    if (mark_rows(e.rows).trail != e.trail || !ids_.insert(e.id).second)
      fail(std::string(journal_name) + ": line " + std::to_string(lines + 1) + " does not match record " +
           std::to_string(lines + 1) + " of " + log_name);
    ++lines;
    at = end + 1;
    kept_bytes = at;
  }
  if (lines < whole)
    fail(std::string(journal_name) + ": " + std::to_string(whole - lines) + " records of " + log_name +
         " have no journal line; start a new class instead");
  // Lines after the last record (their record never reached the disk).
  if (kept_bytes != journal.size()) truncate_to(journal_fd_, static_cast<off_t>(kept_bytes), journal_name);
  if (::lseek(journal_fd_, 0, SEEK_END) < 0 || ::lseek(log_fd_, 0, SEEK_END) < 0) fail(log_name, errno);
}

bool ClassLog::add(const SentResult& result, const std::string& time) {
  std::lock_guard lock(mutex_);
  if (ids_.count(result.id)) return false;
  const Marked marked = mark_rows(result.rows);
  Entry e{result.id, result.name, marked.grade, marked.trail, result.rows, result.focus_lost, time};
  // Held as the log stores it, so a resumed class shows the same names.
  for (char& c : e.name)
    if (c == '"') c = '\'';
  const std::string line = journal_line(entries_.size(), e);
  const std::string record = record_line(e.name, e.grade, e.trail);
  const off_t journal_end = ::lseek(journal_fd_, 0, SEEK_CUR);
  const off_t log_end = ::lseek(log_fd_, 0, SEEK_CUR);
  try {
    write_all(journal_fd_, line, journal_name);
    sync_fd(journal_fd_, journal_name);
    write_all(log_fd_, record, log_name);
    sync_fd(log_fd_, log_name);
  } catch (...) {
    // Whatever part got written is taken back, so both files hold whole
    // entries only, and the page will send the result again.
    if (log_end >= 0 && ::ftruncate(log_fd_, log_end) == 0) {
      ::lseek(log_fd_, log_end, SEEK_SET);
      ::fsync(log_fd_);
    }
    if (journal_end >= 0 && ::ftruncate(journal_fd_, journal_end) == 0) {
      ::lseek(journal_fd_, journal_end, SEEK_SET);
      ::fsync(journal_fd_);
    }
    throw;
  }
  ids_.insert(e.id);
  entries_.push_back(std::move(e));
  return true;
}

std::vector<Entry> ClassLog::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::size_t ClassLog::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::string ClassLog::log_bytes() const {
  std::lock_guard lock(mutex_);
  return read_fd(log_fd_, log_name);
}

}  // namespace classroom
