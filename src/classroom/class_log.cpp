#include "classroom/class_log.hpp"

#include <string_view>

#include "classroom/program_link.hpp"
#include "classroom/teacher_gate.hpp"
#include "results/file_system.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

// The store takes UTF-8 paths on every system (a Windows path's own
// narrow form is the ANSI code page's, which has no room for most names).
std::string utf8_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The store's files: the log, then its companions in this order. The run's
// identity comes first, so that a start is emptied of it before anything
// else: a start cut short leaves no run still named by the old identity.
constexpr std::size_t log_part = results::FileStore::the_log;
constexpr std::size_t run_part = 1;
constexpr std::size_t journal_part = 2;

[[noreturn]] void refuse(const std::string& what) { throw LogFailure(what); }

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

// The record the program writes for a graded result.
std::string record_of(const Entry& e) {
  results::ResultsRecord record;
  record.name = e.name;
  record.grade = e.grade;
  record.trail = e.trail;
  return results::encode_record(record);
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
  std::size_t log_whole = 0;            // bytes of whole records that stay
  std::size_t journal_whole = 0;        // bytes of whole lines that stay
  std::vector<std::string> rebuilt;     // records written again from their lines
  bool new_identity = false;            // the run has no identity yet
};

Found read_class(const std::string& log, const std::string& journal, const std::string& run) {
  Found found;
  const std::string journal_file = journal_name;
  const std::string log_file = log_name;

  // Every whole line of the journal, in order and numbered from 0. A line
  // cut short by a kill while it was written was never followed by its
  // record: it goes.
  std::unordered_set<std::string> ids;
  for (std::size_t at = 0;;) {
    const std::size_t end = journal.find('\n', at);
    if (end == std::string::npos) break;
    const std::size_t index = found.entries.size();
    std::size_t seq = 0;
    Entry e;
    if (!parse_journal_line(std::string_view(journal).substr(at, end - at), seq, e) || seq != index)
      refuse(journal_file + ": line " + line_number(index) + " is damaged");
    if (!ids.insert(e.id).second)
      refuse(journal_file + ": line " + line_number(index) + " repeats the result of an earlier line");
    grade(e);
    found.entries.push_back(std::move(e));
    at = end + 1;
    found.journal_whole = at;
  }

  const std::size_t whole = log.size() / record_bytes;
  if (whole > found.entries.size())
    refuse(journal_file + ": " + std::to_string(whole - found.entries.size()) + " records of " + log_file +
           " have no journal line; start a new class instead");
  for (std::size_t i = 0; i < whole; ++i) {
    const std::string_view bytes = std::string_view(log).substr(i * record_bytes, record_bytes);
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
  const std::string_view tail = std::string_view(log).substr(found.log_whole);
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

}  // namespace

std::string local_time_now() { return results::files::local_time("%Y-%m-%dT%H:%M:%S"); }

ClassLog::ClassLog(const fs::path& dir, bool resume)
    : folder_(utf8_path(dir / "")), store_(utf8_path(dir / log_name), {run_ending, journal_ending}) {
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
  const std::string message = failure.what();
  if (message.compare(0, folder_.size(), folder_) == 0) throw LogFailure(message.substr(folder_.size()));
  throw LogFailure(message);
}

void ClassLog::start_class() {
  store_.start_run();
  if (!store_.kept_copy().empty()) {
    const std::string& kept = store_.kept_copy();
    kept_ = fs::path(std::u8string(kept.begin(), kept.end()));
  }
  run_ = random_text(run_identity_length, run_alphabet);
  store_.append_together({{run_part, run_ + "\n"}});
}

void ClassLog::resume_class() {
  store_.take_lock();
  const std::string run = store_.read_part(run_part);
  Found found = read_class(store_.read_part(log_part), store_.read_part(journal_part), run);
  // Accepted: now the files are put right.
  store_.continue_run();
  if (found.journal_whole != store_.read_part(journal_part).size())
    store_.cut(journal_part, static_cast<long long>(found.journal_whole));
  if (found.log_whole != store_.read_part(log_part).size())
    store_.cut(log_part, static_cast<long long>(found.log_whole));
  for (const std::string& record : found.rebuilt) store_.append_together({{log_part, record}});
  if (found.new_identity) {
    if (!run.empty()) store_.cut(run_part, 0);
    run_ = random_text(run_identity_length, run_alphabet);
    store_.append_together({{run_part, run_ + "\n"}});
  } else {
    run_ = run.substr(0, run_identity_length);
  }
  entries_ = std::move(found.entries);
  for (const Entry& e : entries_) ids_.insert(e.id);
}

bool ClassLog::add(const SentResult& result, const std::string& time) {
  std::lock_guard lock(mutex_);
  if (ids_.count(result.id)) return false;
  Entry e{result.id, result.name, 0, "", result.rows, result.focus_lost, time};
  grade(e);
  // Held as the log stores it, so a resumed class shows the same names.
  for (char& c : e.name)
    if (c == '"') c = '\'';
  try {
    store_.append_together({{journal_part, journal_line(entries_.size(), e)}, {log_part, record_of(e)}});
  } catch (const results::StoreFailure& failure) {
    fail(failure);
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
  try {
    return store_.read_part(log_part);
  } catch (const results::StoreFailure& failure) {
    fail(failure);
  }
}

}  // namespace classroom
