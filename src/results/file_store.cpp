#include "results/file_store.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <utility>

#include "results/file_system.hpp"

namespace results {
namespace {

[[noreturn]] void fail_at(const std::string& file, int error, StoreStep step) {
  throw StoreFailure(file + ": " + files::reason(error), file, step, error);
}

std::size_t last_separator(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (files::is_separator(path[i - 1])) return i - 1;
  return std::string::npos;
}

// The folder that holds `path` ("." for a bare name) and the name in it.
std::string folder_of(const std::string& path) {
  const std::size_t slash = last_separator(path);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const std::size_t slash = last_separator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder + files::separator + name;
}

std::string beside(const std::string& path, const std::string& name) {
  return last_separator(path) == std::string::npos ? name : in_folder(folder_of(path), name);
}

// Makes the entries of a folder (a file just created or renamed there)
// reach the disk; a failure is reported as one of `file`, the file whose
// entry it is.
void sync_folder(const std::string& folder, const std::string& file, StoreStep step) {
  int error = 0;
  if (!files::sync_folder(folder, error)) fail_at(file, error, step);
}

}  // namespace

FileStore::FileStore(std::string path, std::vector<std::string> companions)
    : path_(std::move(path)), companions_(std::move(companions)) {}

FileStore::~FileStore() {
  if (file_ != files::no_file) files::close_quietly(file_);
  if (lock_file_ != files::no_file) files::close_quietly(lock_file_);
}

// A companion opened for writing while it is written, and closed after: a
// store keeps two files open, its lock and its log.
class FileStore::Companion {
 public:
  Companion(const FileStore& store, std::size_t part, StoreStep step) {
    int error = 0;
    file_ = files::open_existing(store.file_path(part), error);
    if (file_ == files::no_file) fail_at(store.file_path(part), error, step);
  }
  ~Companion() {
    if (file_ != files::no_file) files::close_quietly(file_);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;
  files::Handle handle() const { return file_; }

 private:
  files::Handle file_ = files::no_file;
};

std::string FileStore::file_path(std::size_t part) const {
  return part == the_log ? path_ : path_ + companions_.at(part - 1);
}

void FileStore::fail_with(int error, StoreStep step) const { fail_at(path_, error, step); }

std::string FileStore::kept_runs_folder() const { return beside(path_, name_in_folder(path_) + "-runs"); }

// Opens the log without changing it and locks it for this copy of the
// program. The lock belongs to this handle and ends with it, so a copy that
// is killed leaves no stale lock behind. Where the file system has no locks
// at all, the program goes on without one, and so it does where the log is
// no disk file (a device is shared by every program).
void FileStore::take_lock() {
  if (lock_file_ != files::no_file) return;
  log_made_ = !files::exists(path_);
  int error = 0;
  const files::Handle file = files::open_log(path_, error);
  if (file == files::no_file) {
    const bool existed = error != EISDIR && files::exists(path_);
    throw StoreFailure(path_ + ": " + files::reason(error), path_, StoreStep::start, error, existed);
  }
  files::Lock lock = files::Lock::no_locks;
  if (!files::lock(file, lock, error)) {
    files::close_quietly(file);
    fail_with(error, StoreStep::start);
  }
  if (lock == files::Lock::taken) {
    files::close_quietly(file);
    throw StoreFailure(path_ + ": в этой папке уже запущена другая копия теста", path_, StoreStep::start,
                       another_copy_running);
  }
  lock_file_ = file;
}

// Copies the log as it is to a new file of the kept runs' folder, its
// companions first: each written and synchronised under a passing name,
// then given its own name, and the folder synchronised. Until the log's copy
// has its name and is on the disk, the log itself is not touched.
void FileStore::keep_previous_run() {
  std::vector<std::string> bytes(companions_.size() + 1);
  int error = 0;
  for (std::size_t part = 0; part < bytes.size(); ++part)
    if (!files::read_whole_file(file_path(part), bytes[part], error)) fail_at(file_path(part), error, StoreStep::keep);

  const std::string folder = kept_runs_folder();
  bool made = false;
  if (!files::make_folder(folder, made, error)) fail_at(folder, error, StoreStep::keep);
  if (made) sync_folder(folder_of(folder), folder, StoreStep::keep);
  const std::string base = in_folder(folder, name_in_folder(path_) + "-" + files::time_stamp());
  const auto taken = [this](const std::string& name) {
    if (files::exists(name)) return true;
    for (const std::string& ending : companions_)
      if (files::exists(name + ending)) return true;
    return false;
  };
  std::string name = base;
  for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);

  const std::string passing = in_folder(folder, "." + name_in_folder(path_) + "-being-kept");
  for (std::size_t c = 0; c < companions_.size(); ++c)
    if (!bytes[c + 1].empty()) keep_copy(bytes[c + 1], passing + companions_[c], name + companions_[c]);
  keep_copy(bytes[the_log], passing, name);
  kept_ = name;
}

// One file of the previous run kept as `name` by way of `passing`, which is
// removed again when the copy cannot be made.
void FileStore::keep_copy(const std::string& bytes, const std::string& passing, const std::string& name) {
  int error = 0;
  const files::Handle out = files::create(passing, error);
  if (out == files::no_file) fail_at(passing, error, StoreStep::keep);
  if (!files::write_all(out, bytes, error) || !files::sync(out, error)) {
    files::close_quietly(out);
    files::remove(passing);
    fail_at(name, error, StoreStep::keep);
  }
  if (!files::close(out, error) || !files::rename(passing, name, error)) {
    files::remove(passing);
    fail_at(name, error, StoreStep::keep);
  }
  sync_folder(folder_of(name), name, StoreStep::keep);
}

// The companions made, each created empty when missing; none is kept
// open.
void FileStore::open_parts() {
  for (std::size_t c = 0; c < companions_.size(); ++c) {
    int error = 0;
    const files::Handle file = files::open_log(file_path(c + 1), error);
    if (file == files::no_file) fail_at(file_path(c + 1), error, StoreStep::start);
    files::close_quietly(file);
  }
}

// The lock, the previous run kept, the companions and the log emptied, and
// the empty log and its folder entry on the disk: only then may the first
// record come.
void FileStore::start_run() {
  if (file_ != files::no_file) files::close_quietly(std::exchange(file_, files::no_file));
  kept_.clear();
  take_lock();
  open_parts();
  int error = 0;
  bool disk_file = false;
  long long size = 0;
  if (!files::size_of(lock_file_, disk_file, size, error)) fail_with(error, StoreStep::start);
  if (disk_file && size > 0) keep_previous_run();
  for (std::size_t c = 0; c < companions_.size(); ++c) {
    const Companion companion(*this, c + 1, StoreStep::start);
    bool companion_on_disk = false;
    long long companion_size = 0;
    if (!files::size_of(companion.handle(), companion_on_disk, companion_size, error) ||
        (companion_size > 0 && !files::truncate(companion.handle(), 0, error)) ||
        (companion_size > 0 && !files::sync(companion.handle(), error)))
      fail_at(file_path(c + 1), error, StoreStep::start);
  }
  if (disk_file && size > 0 && !files::truncate(lock_file_, 0, error)) fail_with(error, StoreStep::start);
  sync(lock_file_, StoreStep::start);
  sync_folder(folder_of(path_), path_, StoreStep::start);
  file_ = files::open_existing(path_, error);
  if (file_ == files::no_file) fail_with(error, StoreStep::start);
}

void FileStore::continue_run() {
  if (file_ != files::no_file) files::close_quietly(std::exchange(file_, files::no_file));
  kept_.clear();
  bool all_there = true;
  for (std::size_t c = 0; c < companions_.size(); ++c) all_there = all_there && files::exists(file_path(c + 1));
  take_lock();
  all_there = all_there && !log_made_;
  open_parts();
  if (!all_there) sync_folder(folder_of(path_), path_, StoreStep::start);
  int error = 0;
  file_ = files::open_existing(path_, error);
  if (file_ == files::no_file) fail_with(error, StoreStep::start);
}

std::string FileStore::read_part(std::size_t part) const {
  const std::string path = file_path(part);
  std::string bytes;
  int error = 0;
  if (files::exists(path) && !files::read_whole_file(path, bytes, error)) fail_at(path, error, StoreStep::read);
  return bytes;
}

void FileStore::append_together(const std::vector<Piece>& pieces) {
  // Each companion written to opened once, before the first byte, and
  // closed when the pieces are written or cut back.
  std::vector<std::unique_ptr<Companion>> opened(companions_.size() + 1);
  for (const Piece& piece : pieces)
    if (piece.part != the_log && !opened.at(piece.part))
      opened[piece.part] = std::make_unique<Companion>(*this, piece.part, StoreStep::write);
  const auto handle = [&](std::size_t part) { return part == the_log ? file_ : opened[part]->handle(); };
  std::vector<long long> ends(companions_.size() + 1, -1);  // where each file written to ended before
  const auto cut_back = [&] {
    int ignored = 0;
    for (std::size_t part = 0; part < ends.size(); ++part)
      if (ends[part] >= 0 && files::truncate(handle(part), ends[part], ignored)) files::sync(handle(part), ignored);
  };
  for (const Piece& piece : pieces) {
    const files::Handle file = handle(piece.part);
    const long long end = files::seek_end(file);
    if (end < 0) {
      cut_back();
      fail_at(file_path(piece.part), EIO, StoreStep::write);
    }
    if (ends[piece.part] < 0) ends[piece.part] = end;
    int error = 0;
    if (!files::write_all(file, piece.bytes, error) || !files::sync(file, error)) {
      cut_back();
      fail_at(file_path(piece.part), error, StoreStep::write);
    }
  }
}

void FileStore::cut(std::size_t part, long long size) {
  std::unique_ptr<Companion> companion;
  if (part != the_log) companion = std::make_unique<Companion>(*this, part, StoreStep::start);
  const files::Handle file = part == the_log ? file_ : companion->handle();
  int error = 0;
  if (!files::truncate(file, size, error) || !files::sync(file, error))
    fail_at(file_path(part), error, StoreStep::start);
}

// Writes one record. When the disk fills up part way through it, the part
// that was written is cut off again before the failure is reported, so that
// the log holds whole records only.
void FileStore::write_all(const std::string& bytes) {
  const long long start = files::seek_end(file_);
  int error = 0;
  if (!files::write_all(file_, bytes, error)) {
    const long long now = files::position(file_);
    int ignored = 0;
    if (start >= 0 && now > start && files::truncate(file_, start, ignored)) files::sync(file_, ignored);
    fail_with(error, StoreStep::write);
  }
}

void FileStore::sync(files::Handle file, StoreStep step) {
  int error = 0;
  if (!files::sync(file, error)) fail_with(error, step);
}

void FileStore::append(const ResultsRecord& record) {
  write_all(encode_record(record));
  sync(file_, StoreStep::write);
}

void FileStore::end_run() {
  if (file_ == files::no_file) return;
  // Every record has reached the disk already; only the handle is left. The
  // lock stays until the program ends.
  int error = 0;
  if (!files::close(std::exchange(file_, files::no_file), error)) fail_with(error, StoreStep::write);
}

std::string FileStore::read_all() {
  if (file_ != files::no_file) files::close_quietly(std::exchange(file_, files::no_file));
  std::string bytes;
  int error = 0;
  if (!files::read_whole_file(path_, bytes, error)) fail_with(error, StoreStep::read);
  return bytes;
}

std::string FileStore::place() const {
  // In UTF-8 on every system (on Windows from the system's wide names, not
  // the code page of the moment).
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(path_, error);
  if (error) return ".";
  const std::u8string text = file.parent_path().u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace results
