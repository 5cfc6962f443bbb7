#include "results/file_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace results {
namespace {

[[noreturn]] void fail_at(const std::string& file, int error, StoreStep step) {
  throw StoreFailure(file + ": " + std::strerror(error), file, step, error);
}

// The folder that holds `path` ("." for a bare name) and the name in it.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string beside(const std::string& path, const std::string& name) {
  return path.find('/') == std::string::npos ? name : folder_of(path) + "/" + name;
}

// Makes a file's data reach the disk. A file that cannot be synchronised at
// all (a device, not a disk file) has nothing more to wait for.
bool synchronised(int fd, int& error) {
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return true;
    error = errno;
    return false;
  }
  return true;
}

// Makes the entries of a folder (a file just created or renamed there)
// reach the disk; a failure is reported as one of `file`, the file whose
// entry it is.
void sync_folder(const std::string& folder, const std::string& file, StoreStep step) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_at(file, errno, step);
  int error = 0;
  const bool done = synchronised(fd, error);
  ::close(fd);
  if (!done) fail_at(file, error, step);
}

// Writes every byte; false with `error` set when the system refuses.
bool write_fully(int fd, const std::string& bytes, int& error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The time of day as it names a kept run: "20240607-101500".
std::string time_stamp() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Every byte of a file; false with `error` set when it cannot be read.
bool read_whole_file(const std::string& path, std::string& bytes, int& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

FileStore::FileStore(std::string path) : path_(std::move(path)) {}

FileStore::~FileStore() {
  if (fd_ >= 0) ::close(fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void FileStore::fail_with(int error, StoreStep step) const { fail_at(path_, error, step); }

std::string FileStore::kept_runs_folder() const { return beside(path_, name_in_folder(path_) + "-runs"); }

// Opens the log without changing it and locks it for this copy of the
// program. The lock belongs to this handle and ends with it, so a copy that
// is killed leaves no stale lock behind. Where the file system has no locks
// at all, the program goes on without one, and so it does where the log is
// no disk file (a device is shared by every program).
void FileStore::take_lock() {
  if (lock_fd_ >= 0) return;
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) fail_with(errno, StoreStep::start);
  struct stat st {};
  const bool disk_file = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  while (disk_file && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL) break;
    ::close(fd);
    if (error == EWOULDBLOCK)
      throw StoreFailure(path_ + ": another copy of the test is running in this folder", path_, StoreStep::start,
                         another_copy_running);
    fail_with(error, StoreStep::start);
  }
  lock_fd_ = fd;
}

// Copies the log as it is to a new file of the kept runs' folder: written
// and synchronised under a passing name, then given its own name, and the
// folder synchronised. Until the copy has its name and is on the disk, the
// log itself is not touched.
void FileStore::keep_previous_run() {
  std::string bytes;
  int error = 0;
  if (!read_whole_file(path_, bytes, error)) fail_with(error, StoreStep::keep);

  const std::string folder = kept_runs_folder();
  if (::mkdir(folder.c_str(), 0777) == 0) {
    sync_folder(folder_of(folder), folder, StoreStep::keep);
  } else if (errno != EEXIST) {
    fail_at(folder, errno, StoreStep::keep);
  }
  const std::string base = folder + "/" + name_in_folder(path_) + "-" + time_stamp();
  std::string name = base;
  for (int n = 2; exists(name); ++n) name = base + "-" + std::to_string(n);

  const std::string passing = folder + "/." + name_in_folder(path_) + "-being-kept";
  const int out = ::open(passing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail_at(passing, errno, StoreStep::keep);
  if (!write_fully(out, bytes, error) || !synchronised(out, error)) {
    ::close(out);
    ::unlink(passing.c_str());
    fail_at(name, error, StoreStep::keep);
  }
  if (::close(out) != 0 && errno != EINTR) fail_at(name, errno, StoreStep::keep);
  if (::rename(passing.c_str(), name.c_str()) != 0) fail_at(name, errno, StoreStep::keep);
  sync_folder(folder, name, StoreStep::keep);
}

// The lock, the previous run kept, the log emptied, and the empty log and
// its folder entry on the disk: only then may the first record come.
void FileStore::start_run() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  take_lock();
  struct stat st {};
  if (::fstat(lock_fd_, &st) != 0) fail_with(errno, StoreStep::start);
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    keep_previous_run();
    if (::ftruncate(lock_fd_, 0) != 0) fail_with(errno, StoreStep::start);
  }
  sync(lock_fd_, StoreStep::start);
  sync_folder(folder_of(path_), path_, StoreStep::start);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) fail_with(errno, StoreStep::start);
}

// Writes one record. When the disk fills up part way through it, the part
// that was written is cut off again before the failure is reported, so that
// the log holds whole records only.
void FileStore::write_all(const std::string& bytes) {
  const off_t start = ::lseek(fd_, 0, SEEK_END);
  int error = 0;
  if (!write_fully(fd_, bytes, error)) {
    const off_t now = ::lseek(fd_, 0, SEEK_CUR);
    if (start >= 0 && now > start && ::ftruncate(fd_, start) == 0) ::fsync(fd_);
    fail_with(error, StoreStep::write);
  }
}

void FileStore::sync(int fd, StoreStep step) {
  int error = 0;
  if (!synchronised(fd, error)) fail_with(error, step);
}

void FileStore::append(const ResultsRecord& record) {
  write_all(encode_record(record));
  sync(fd_, StoreStep::write);
}

void FileStore::end_run() {
  if (fd_ < 0) return;
  // Every record has reached the disk already; only the handle is left. The
  // lock stays until the program ends.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) fail_with(errno, StoreStep::write);
}

std::string FileStore::read_all() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  std::string bytes;
  int error = 0;
  if (!read_whole_file(path_, bytes, error)) fail_with(error, StoreStep::read);
  return bytes;
}

}  // namespace results
