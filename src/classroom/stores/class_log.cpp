#include "classroom/stores/class_log.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <sstream>
#include <string_view>

#include "classroom/classes/program_link.hpp"
#include "classroom/teacher/teacher_gate.hpp"
#include "results/file_system.hpp"

namespace classroom {

namespace fs = std::filesystem;

std::string utf8_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string shown_text(std::string_view text) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) length = 1;
    else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;       // no overlong forms
      if (lead == 0xED) high = 0x9F;      // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;      // nothing past U+10FFFF
    }
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
      const unsigned char b = byte(i + k);
      whole = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
    }
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out.append(replacement);
      ++i;
    }
  }
  return out;
}

std::string record_of(const Entry& e) {
  results::ResultsRecord record;
  record.name = e.name;
  record.grade = e.grade;
  record.trail = e.trail;
  return results::encode_record(record);
}

namespace {

// The store's files: the log, then its companions in this order. The run's
// identity comes first, so that a start is emptied of it before anything
// else: a start cut short leaves no run still named by the old identity.
constexpr std::size_t log_part = results::FileStore::the_log;
constexpr std::size_t run_part = 1;
constexpr std::size_t journal_part = 2;
constexpr std::size_t ended_part = 3;

[[noreturn]] void refuse(const std::string& what) { throw LogFailure(what); }

// A companion's path: the log's with `ending` added, kept a path (a narrow
// string made into a path again is read in the ANSI code page on Windows).
fs::path with_ending(const fs::path& log, const char* ending) {
  fs::path path = log;
  path += ending;
  return path;
}

// The class's own files are files of its folder: a symbolic link among
// them (to a file elsewhere, which a start would empty and a resume read)
// is refused before anything is opened.
void refuse_links(const fs::path& dir) {
  for (const char* name : {log_name, journal_name, run_name}) {
    std::error_code ec;
    if (fs::symlink_status(dir / name, ec).type() == fs::file_type::symlink)
      refuse(std::string(name) + ": a symbolic link, not a file of the class's folder; it is not followed");
  }
  std::error_code ec;
  fs::path ended = dir / log_name;
  ended += ended_ending;
  if (fs::symlink_status(ended, ec).type() == fs::file_type::symlink)
    refuse(utf8_path(ended.filename()) + ": a symbolic link, not a file of the class's folder; it is not followed");
}

std::string line_number(std::size_t index) { return std::to_string(index + 1); }

// seq id time focus rows "NAME        "
std::string journal_line(std::size_t seq, const Entry& e) {
  std::string rows;
  for (const std::uint8_t r : e.rows) rows.push_back(static_cast<char>('0' + r));
  return std::to_string(seq) + " " + e.id + " " + e.time + " " + std::to_string(e.focus_lost) + " " + rows + " \"" +
         e.name + "\"\n";
}

bool is_number(std::string_view text) {
  if (text.empty() || text.size() > 9) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// One journal line back, without its line end; false when it is not one
// this server wrote.
bool parse_journal_line(std::string_view line, std::size_t& seq, Entry& e) {
  std::string_view field[5];
  for (std::string_view& f : field) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return false;
    f = line.substr(0, blank);
    line.remove_prefix(blank + 1);
  }
  const std::size_t name_length = static_cast<std::size_t>(results::name_length);
  if (line.size() != name_length + 2 || line.front() != '"' || line.back() != '"') return false;
  const std::string_view name = line.substr(1, name_length);
  if (name.find('"') != std::string_view::npos) return false;
  if (!is_number(field[0]) || !is_result_id(field[1]) || field[2].empty() || !is_number(field[3]) ||
      field[4].size() != static_cast<std::size_t>(results::question_count))
    return false;
  const int focus = std::stoi(std::string(field[3]));
  if (focus > max_focus_lost) return false;
  for (std::size_t q = 0; q < field[4].size(); ++q) {
    if (field[4][q] < '1' || field[4][q] > '4') return false;
    e.rows[q] = static_cast<std::uint8_t>(field[4][q] - '0');
  }
  seq = static_cast<std::size_t>(std::stoul(std::string(field[0])));
  e.id = std::string(field[1]);
  e.time = std::string(field[2]);
  e.focus_lost = focus;
  e.name = std::string(name);
  return true;
}

// The journal's entry graded as the program grades it.
void grade(Entry& e) {
  const Marked marked = mark_rows(e.rows);
  e.grade = marked.grade;
  e.trail = marked.trail;
}

// One record of the log as it reads back; false when it is no record of
// this program: the same bytes are not what the program would write for
// what they hold.
bool read_record(std::string_view bytes, results::LoggedRecord& record) {
  try {
    const std::vector<results::LoggedRecord> records = results::decode_log(bytes);
    if (records.size() != 1) return false;
    record = records[0];
    if (record.grade != 2 && record.grade != 3 && record.grade != 4 && record.grade != 5) return false;
  } catch (const results::StoreFailure&) {
    return false;
  }
  results::ResultsRecord again;
  again.name = record.name;
  again.grade = record.grade;
  again.trail = record.trail;
  return results::encode_record(again) == bytes;
}

bool is_run_identity(std::string_view text) {
  if (text.size() != run_identity_length) return false;
  return text.find_first_not_of(run_alphabet) == std::string_view::npos;
}

// What a resume finds in the class's files, and what it must do to them
// before the next result: all decided before a byte is changed.
struct Found {
  std::vector<Entry> entries;
  std::size_t log_size = 0, journal_size = 0;  // bytes on the disk
  std::size_t log_whole = 0;            // bytes of whole records that stay
  std::size_t journal_whole = 0;        // bytes of whole lines that stay
  std::vector<std::string> rebuilt;     // records written again from their lines
  bool new_identity = false;            // the run has no identity yet
};

// The longest line this server writes (seq, identity, time, focus, rows,
// name, blanks and quotes) is far shorter: a longer one is no line of its.
constexpr std::size_t longest_journal_line = 1024;
// The journal and the log are read this much at a time, never whole: a
// journal of a gigabyte is refused, or read, in this much memory and the
// results it holds.
constexpr std::size_t read_chunk = 64 * 1024;

// A file of the class opened for reading, or nothing when it is missing
// (an empty file to a resume). Anything but a file is refused.
std::optional<std::ifstream> open_part(const fs::path& path, std::size_t& size) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  size = 0;
  if (status.type() == fs::file_type::not_found) return std::nullopt;
  const std::string name = shown_text(utf8_path(path.filename()));
  if (status.type() != fs::file_type::regular) throw LogUnreadable(name + ": не файл");
  size = static_cast<std::size_t>(fs::file_size(path, ec));
  std::ifstream in(path, std::ios::binary);
  if (ec || !in) throw LogUnreadable(name + ": файл не читается");
  return in;
}

// Reads up to `bytes.size()` bytes; false when the file could not be read.
bool read_some(std::ifstream& in, std::string& bytes) {
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

Found read_class(const fs::path& log_path, const fs::path& journal_path, const std::string& run) {
  Found found;
  const std::string journal_file = shown_text(utf8_path(journal_path.filename()));
  const std::string log_file = shown_text(utf8_path(log_path.filename()));
  const auto unreadable = [](const std::string& file) { throw LogUnreadable(file + ": файл не читается"); };

  // Every whole line of the journal, in order and numbered from 0. A line
  // cut short by a kill while it was written was never followed by its
  // record: it goes.
  std::unordered_set<std::string> ids;
  if (std::optional<std::ifstream> journal = open_part(journal_path, found.journal_size)) {
    std::string line, chunk;
    std::size_t read = 0;
    while (read < found.journal_size) {
      chunk.assign(std::min(read_chunk, found.journal_size - read), '\0');
      if (!read_some(*journal, chunk)) unreadable(journal_file);
      if (chunk.empty()) break;  // shorter than it was: the rest is not there
      read += chunk.size();
      for (std::size_t at = 0; at < chunk.size();) {
        const std::size_t end = chunk.find('\n', at);
        line.append(chunk, at, (end == std::string::npos ? chunk.size() : end) - at);
        const std::size_t index = found.entries.size();
        if (line.size() > longest_journal_line) refuse(journal_file + ": строка " + line_number(index) + " повреждена");
        if (end == std::string::npos) break;
        std::size_t seq = 0;
        Entry e;
        if (!parse_journal_line(line, seq, e) || seq != index)
          refuse(journal_file + ": строка " + line_number(index) + " повреждена");
        if (!ids.insert(e.id).second)
          refuse(journal_file + ": line " + line_number(index) + " repeats the result of an earlier line");
        grade(e);
        found.entries.push_back(std::move(e));
        found.journal_whole += line.size() + 1;
        line.clear();
        at = end + 1;
      }
    }
  }

  std::optional<std::ifstream> log = open_part(log_path, found.log_size);
  const std::size_t whole = found.log_size / record_bytes;
  if (whole > found.entries.size())
    refuse(journal_file + ": " + std::to_string(whole - found.entries.size()) + " records of " + log_file +
           " have no journal line; start a new class instead");
  std::string bytes;
  for (std::size_t i = 0; i < whole; ++i) {
    bytes.assign(record_bytes, '\0');
    if (!read_some(*log, bytes) || bytes.size() != record_bytes) unreadable(log_file);
    results::LoggedRecord record;
    if (!read_record(bytes, record))
      refuse(log_file + ": record " + line_number(i) + " is not one of this program's records");
    if (record_of(found.entries[i]) != bytes)
      refuse(journal_file + ": line " + line_number(i) + " does not match record " + line_number(i) + " of " +
             log_file);
  }
  found.log_whole = whole * record_bytes;

  // Lines after the last whole record: their results were written to the
  // journal and the record did not reach the log, or was cut short on its
  // way. The line holds all of the result: its record is written again. A
  // part of a record that is not the start of its line's record is damage.
  for (std::size_t i = whole; i < found.entries.size(); ++i) found.rebuilt.push_back(record_of(found.entries[i]));
  std::string tail(found.log_size - found.log_whole, '\0');
  if (!tail.empty() && !read_some(*log, tail)) unreadable(log_file);
  if (!tail.empty() && !found.rebuilt.empty() && found.rebuilt.front().compare(0, tail.size(), tail) != 0)
    refuse(log_file + ": record " + line_number(whole) + " is not one of this program's records");

  // The identity: a line, or nothing yet (a start cut short before it was
  // written, or a part of it).
  if (run.size() == run_identity_length + 1 && run.back() == '\n' &&
      is_run_identity(std::string_view(run).substr(0, run_identity_length)))
    found.new_identity = false;
  else if (run.size() <= run_identity_length && run.find_first_not_of(run_alphabet) == std::string::npos)
    found.new_identity = true;
  else
    refuse(std::string(run_name) + ": not a run's identity");
  return found;
}

// The start of a small file of the class (its run's identity), at most
// `most` bytes and one more: enough to tell it is longer.
std::string read_start(const fs::path& path, std::size_t most) {
  std::size_t size = 0;
  std::optional<std::ifstream> in = open_part(path, size);
  std::string bytes(std::min(size, most + 1), '\0');
  if (in && !read_some(*in, bytes)) throw LogUnreadable(shown_text(utf8_path(path.filename())) + ": файл не читается");
  return in ? bytes : std::string();
}

}  // namespace

std::string local_time_now() { return results::files::local_time("%Y-%m-%dT%H:%M:%S"); }

ClassLog::ClassLog(const fs::path& dir, bool resume)
    : dir_(dir), folder_(utf8_path(dir / "")), store_(utf8_path(dir / log_name), {run_ending, journal_ending, ended_ending}) {
  refuse_links(dir);
  try {
    if (resume) {
      resume_class();
    } else {
      start_class();
    }
  } catch (const results::StoreFailure& failure) {
    fail(failure);
  }
}

ClassLog::~ClassLog() = default;

// The store's message without the folder, as the teacher knows the files:
// "zachet: No space left on device".
void ClassLog::fail(const results::StoreFailure& failure) const {
  if (failure.error == results::another_copy_running) throw LogTaken(message_of(failure));
  throw LogFailure(message_of(failure));
}

std::string ClassLog::message_of(const results::StoreFailure& failure) const {
  const std::string message = failure.what();
  return message.compare(0, folder_.size(), folder_) == 0 ? message.substr(folder_.size()) : message;
}

void ClassLog::start_class() {
  store_.start_run();
  if (!store_.kept_copy().empty()) {
    const std::string& kept = store_.kept_copy();
    kept_ = fs::path(std::u8string(kept.begin(), kept.end()));
  }
  run_ = random_text(run_identity_length, run_alphabet);
  store_.append_together({{run_part, run_ + "\n"}});
  put_away_tables();
}

// The previous lesson's tables (zachet.csv, zachet.xlsx) go with its kept
// run, as zachet-runs/zachet-...csv and .xlsx: the new lesson starts with
// none. Tables of a run that was not kept (it had no results) describe
// nothing, and go. A table that cannot be moved (open in a program that
// holds it, on Windows) stays where it is: the kept run has every result,
// and the teacher's page makes its tables again.
void ClassLog::put_away_tables() {
  namespace files = results::files;
  const fs::path base = dir_ / log_name;
  bool moved = false;
  for (const char* ending : {".csv", ".xlsx"}) {
    const fs::path table = with_ending(base, ending);
    std::error_code ec;
    if (fs::symlink_status(table, ec).type() != fs::file_type::regular) continue;
    int error = 0;
    if (kept_.empty())
      files::remove(utf8_path(table));
    else if (!files::rename(utf8_path(table), utf8_path(with_ending(kept_, ending)), error))
      continue;
    moved = true;
  }
  int error = 0;
  if (moved) {
    files::sync_folder(utf8_path(dir_), error);
    if (!kept_.empty()) files::sync_folder(utf8_path(kept_.parent_path()), error);
  }
}

void ClassLog::resume_class() {
  store_.take_lock();
  const fs::path log = dir_ / log_name;
  const std::string run = read_start(with_ending(log, run_ending), run_identity_length + 1);
  Found found = read_class(log, with_ending(log, journal_ending), run);
  // Accepted: now the files are put right.
  store_.continue_run();
  if (found.journal_whole != found.journal_size) store_.cut(journal_part, static_cast<long long>(found.journal_whole));
  if (found.log_whole != found.log_size) store_.cut(log_part, static_cast<long long>(found.log_whole));
  for (const std::string& record : found.rebuilt) store_.append_together({{log_part, record}});
  if (found.new_identity) {
    if (!run.empty()) store_.cut(run_part, 0);
    run_ = random_text(run_identity_length, run_alphabet);
    store_.append_together({{run_part, run_ + "\n"}});
  } else {
    run_ = run.substr(0, run_identity_length);
  }
  // Continued by the teacher's choice: the lesson is on again.
  if (!read_start(with_ending(log, ended_ending), 0).empty()) store_.cut(ended_part, 0);
  entries_ = std::move(found.entries);
  for (const Entry& e : entries_) ids_.insert(e.id);
  count_ = entries_.size();
}

void ClassLog::set_write_hook(std::function<void(std::size_t)> hook) {
  std::lock_guard lock(write_mutex_);
  write_hook_ = std::move(hook);
}

// A result waiting for its write, or the write's outcome once `written`.
struct ClassLog::Queued {
  Entry entry;
  bool written = false;
  std::exception_ptr failure;  // why its write failed, when it did
};

std::size_t ClassLog::waiting() const {
  std::lock_guard lock(queue_mutex_);
  return waiting_;
}

namespace {

// Waits on `cv` counted among the callers waiting for another's write.
template <class Ready>
void wait_counted(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::size_t& waiting, Ready ready) {
  ++waiting;
  cv.wait(lock, ready);
  --waiting;
}

}  // namespace

bool ClassLog::add(const SentResult& result, const std::string& time) {
  Entry e{result.id, result.name, 0, "", result.rows, result.focus_lost, time};
  grade(e);
  // Held as the log stores it, so a resumed class shows the same names.
  for (char& c : e.name)
    if (c == '"') c = '\'';

  std::unique_lock lock(queue_mutex_);
  // An end being written decides first: after it, nothing is taken.
  wait_counted(written_, lock, waiting_, [&] { return !ending_ || ended_; });
  if (ended_) throw LessonEnded("the lesson is ended");
  if (ids_.count(e.id)) return false;
  if (const auto same = in_flight_.find(e.id); same != in_flight_.end()) {
    // Sent again while its first copy waits: that copy's write answers.
    const std::shared_ptr<Queued> first = same->second;
    wait_counted(written_, lock, waiting_, [&] { return first->written; });
    if (first->failure) std::rethrow_exception(first->failure);
    return false;
  }
  auto mine = std::make_shared<Queued>();
  mine->entry = std::move(e);
  in_flight_.emplace(mine->entry.id, mine);
  queue_.push_back(mine);
  // The first to find no write in progress writes what is queued; the
  // others wait for it.
  while (!mine->written) {
    if (writing_)
      wait_counted(written_, lock, waiting_, [&] { return mine->written || !writing_; });
    else
      write_batch(lock);
  }
  if (mine->failure) std::rethrow_exception(mine->failure);
  return true;
}

// Takes the queue's first results (with queue_mutex_ held by `queue_lock`),
// writes them with the lock let go, and marks them written.
void ClassLog::write_batch(std::unique_lock<std::mutex>& queue_lock) {
  writing_ = true;
  const std::size_t n = std::min(queue_.size(), batch_limit);
  std::vector<std::shared_ptr<Queued>> batch(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
  const std::size_t first_seq = count_;
  queue_lock.unlock();

  std::exception_ptr failure;
  try {
    std::string lines, records;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      lines += journal_line(first_seq + i, batch[i]->entry);
      records += record_of(batch[i]->entry);
    }
    std::lock_guard write_lock(write_mutex_);
    if (write_hook_) write_hook_(batch.size());
    try {
      store_.append_together({{journal_part, std::move(lines)}, {log_part, std::move(records)}});
    } catch (const results::StoreFailure& store_failure) {
      failure = std::make_exception_ptr(LogFailure(message_of(store_failure)));
    }
  } catch (...) {
    failure = std::current_exception();
  }

  queue_lock.lock();
  if (!failure) {
    std::lock_guard entries_lock(entries_mutex_);
    for (const std::shared_ptr<Queued>& q : batch) {
      ids_.insert(q->entry.id);
      entries_.push_back(q->entry);
    }
  }
  if (!failure) count_ += batch.size();
  for (const std::shared_ptr<Queued>& q : batch) {
    q->written = true;
    q->failure = failure;
    in_flight_.erase(q->entry.id);
  }
  writing_ = false;
  written_.notify_all();
}

void ClassLog::end() {
  std::unique_lock lock(queue_mutex_);
  // Another end first; then every result queued before this one is
  // written (its callers write it) before the mark.
  wait_counted(written_, lock, waiting_, [&] { return !ending_ || ended_; });
  if (ended_) return;
  ending_ = true;
  wait_counted(written_, lock, waiting_, [&] { return queue_.empty() && !writing_; });
  writing_ = true;
  lock.unlock();
  std::exception_ptr failure;
  try {
    std::lock_guard write_lock(write_mutex_);
    if (write_hook_) write_hook_(0);
    try {
      store_.append_together({{ended_part, run_ + "\n"}});
    } catch (const results::StoreFailure& store_failure) {
      failure = std::make_exception_ptr(LogFailure(message_of(store_failure)));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  lock.lock();
  if (!failure) ended_ = true;
  ending_ = false;
  writing_ = false;
  written_.notify_all();
  if (failure) std::rethrow_exception(failure);
}

bool ClassLog::ended() const { return ended_; }

namespace {

std::string read_whole(const fs::path& path) {
  std::string bytes;
  int error = 0;
  if (!results::files::read_whole_file(utf8_path(path), bytes, error))
    throw LogUnreadable(shown_text(utf8_path(path.filename())) + ": файл не читается (" + results::files::reason(error) +
                        ")");
  return bytes;
}


// zachet-YYYYMMDD-HHMMSS or zachet-YYYYMMDD-HHMMSS-N: its start as
// YYYY-MM-DD HH:MM:SS, or empty when the name is not a kept log's.
std::string kept_time(std::string_view name) {
  constexpr std::string_view prefix = "zachet-";
  if (name.substr(0, prefix.size()) != prefix) return {};
  name.remove_prefix(prefix.size());
  const auto digits = [](std::string_view t) { return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos; };
  if (name.size() < 15 || name[8] != '-' || !digits(name.substr(0, 8)) || !digits(name.substr(9, 6))) return {};
  const std::string_view rest = name.substr(15);
  if (!rest.empty() && (rest[0] != '-' || !digits(rest.substr(1)) || rest.size() > 6)) return {};
  const std::string d(name.substr(0, 8)), t(name.substr(9, 6));
  return d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + " " + t.substr(0, 2) + ":" + t.substr(2, 2) +
         ":" + t.substr(4, 2);
}

}  // namespace

// When a kept run began: the time of its journal's first line (the first
// result it took) as YYYY-MM-DD HH:MM:SS, or empty when the journal has no
// whole first line. The kept log's name is the time the next run started,
// which is when this one was put away.
std::string first_result_time(const fs::path& log) {
  std::string start;
  try {
    start = read_start(with_ending(log, journal_ending), longest_journal_line);
  } catch (const LogFailure&) {
    return {};
  }
  const std::size_t end = start.find('\n');
  if (end == std::string::npos) return {};
  std::size_t seq = 0;
  Entry e;
  if (!parse_journal_line(std::string_view(start).substr(0, end), seq, e) || seq != 0) return {};
  // YYYY-MM-DDTHH:MM:SS, the server's local time.
  if (e.time.size() != 19 || e.time[10] != 'T') return {};
  e.time[10] = ' ';
  return e.time;
}

std::vector<KeptRun> kept_runs(const fs::path& dir) {
  std::vector<KeptRun> runs;
  std::vector<std::pair<std::string, KeptRun>> by_kept;  // the time it was kept, for the order
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / kept_folder_name, ec)) {
    std::error_code status_ec;
    if (entry.symlink_status(status_ec).type() != fs::file_type::regular) continue;
    const std::string name = entry.path().filename().string();
    const std::string time = kept_time(name);
    if (time.empty()) continue;
    const auto size = entry.file_size(status_ec);
    if (status_ec) continue;
    by_kept.push_back({time, {name, static_cast<std::size_t>(size) / record_bytes, first_result_time(entry.path())}});
  }
  // Newest first, by when each was kept.
  std::sort(by_kept.begin(), by_kept.end(), [](const auto& x, const auto& y) {
    const KeptRun &a = x.second, &b = y.second;
    return x.first != y.first ? x.first > y.first
           : a.name.size() != b.name.size() ? a.name.size() > b.name.size()
                                            : a.name > b.name;
  });
  for (auto& [kept, run] : by_kept) runs.push_back(std::move(run));
  return runs;
}

std::vector<Entry> read_kept_run(const fs::path& log) {
  return read_class(log, with_ending(log, journal_ending), read_start(with_ending(log, run_ending), run_identity_length + 1))
      .entries;
}

bool menu_continues(const fs::path& dir, fs::file_time_type now) {
  std::error_code ec;
  const fs::path log = dir / log_name;
  if (!fs::is_regular_file(log, ec)) return false;
  std::string run;
  std::string ended;
  try {
    run = read_whole(with_ending(log, run_ending));
    if (fs::exists(with_ending(log, ended_ending), ec)) ended = read_whole(with_ending(log, ended_ending));
  } catch (const LogFailure&) {
    return false;
  }
  if (run.size() < run_identity_length) return false;
  if (!ended.empty() && ended.substr(0, run_identity_length) == run.substr(0, run_identity_length)) return false;
  // The files' last change: the journal's and the log's lines, or the
  // run's start when nothing came yet.
  fs::file_time_type last = fs::file_time_type::min();
  for (const fs::path& part : {log, with_ending(log, journal_ending), with_ending(log, run_ending)}) {
    const auto t = fs::last_write_time(part, ec);
    if (!ec) last = std::max(last, t);
  }
  return now - last < menu_continue_window;
}

std::vector<Entry> ClassLog::entries() const {
  std::lock_guard lock(entries_mutex_);
  return entries_;
}

std::size_t ClassLog::count() const { return count_; }

// The records of the results acknowledged when it was asked: a record
// being written meanwhile is past them, and left out.
std::string ClassLog::log_bytes() const {
  const std::size_t whole = count_ * record_bytes;
  std::string bytes;
  try {
    bytes = store_.read_part(log_part);
  } catch (const results::StoreFailure& failure) {
    throw LogUnreadable(std::string(log_name) + ": файл не читается (" + results::files::reason(failure.error) +
                        "); результаты класса видны на странице учителя");
  }
  if (bytes.size() < whole)
    throw LogUnreadable(std::string(log_name) + ": в файле меньше записей, чем результатов класса");
  bytes.resize(whole);
  return bytes;
}

void write_file(const fs::path& path, const std::string& bytes) {
  namespace files = results::files;
  const std::string target = utf8_path(path);
  const std::string passing = target + ".new";
  const auto fail = [&](int error) { throw LogFailure(utf8_path(path.filename()) + ": " + files::reason(error)); };
  int error = 0;
  const files::Handle file = files::create(passing, error);
  if (file == files::no_file) fail(error);
  if (!files::write_all(file, bytes, error) || !files::sync(file, error)) {
    files::close_quietly(file);
    files::remove(passing);
    fail(error);
  }
  if (!files::close(file, error) || !files::rename(passing, target, error)) {
    files::remove(passing);
    fail(error);
  }
  if (!files::sync_folder(utf8_path(path.parent_path()), error)) fail(error);
}

namespace {

fs::path full_path(const fs::path& dir) {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(dir), ec);
  return ec ? fs::absolute(dir) : full;
}

}  // namespace

std::string ClassLog::place() const { return shown_text(utf8_path(full_path(dir_))); }

std::vector<fs::path> ClassLog::keep_tables(const std::string& csv, const std::string& xlsx) {
  const fs::path base = full_path(dir_) / log_name;
  const fs::path csv_path = with_ending(base, ".csv"), xlsx_path = with_ending(base, ".xlsx");
  write_file(csv_path, csv);
  write_file(xlsx_path, xlsx);
  return {base, csv_path, xlsx_path};
}

std::vector<KeptRun> ClassLog::earlier_runs() const { return kept_runs(dir_); }

// The name is only compared with the listing's; the files opened are the
// listing's.
std::optional<EarlierRun> ClassLog::earlier_run(std::string_view name) const {
  for (const KeptRun& run : kept_runs(dir_)) {
    if (run.name != name) continue;
    const fs::path log = dir_ / kept_folder_name / run.name;
    return EarlierRun{read_whole(log), read_kept_run(log)};
  }
  return std::nullopt;
}

}  // namespace classroom
