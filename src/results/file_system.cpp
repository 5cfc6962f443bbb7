// The file store's calls on a POSIX system.
#include "results/file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace results::files {
namespace {

// Handle is wider than a descriptor, but the values come from open, so narrowing loses nothing.
int fd_of(Handle file) { return static_cast<int>(file); }

// Must take the result of open directly, since a call in between could change errno. On success
// `error` keeps its old value.
Handle opened(int fd, int& error) {
  if (fd < 0) {
    error = errno;
    return no_file;
  }
  return fd;
}

}  // namespace

const char separator = '/';
bool is_separator(char c) { return c == '/'; }

// There is no O_TRUNC, because the log is opened before it is known whether another copy holds it.
// O_CLOEXEC keeps a program started from this one from inheriting the descriptor, and the lock
// with it.
Handle open_log(const std::string& path, int& error) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666), error);
}

// A device is shared by every program and is not locked.
bool lock(Handle file, Lock& result, int& error) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    result = Lock::no_locks;
    return true;
  }
  // LOCK_NB makes flock answer at once instead of waiting for the other holder.
  while (::flock(fd_of(file), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) {
      result = Lock::no_locks;
      return true;
    }
    // A lock held elsewhere is an answer and not a failure: the call returns true, and the caller
    // must look at `result`.
    if (errno == EWOULDBLOCK) {
      result = Lock::taken;
      return true;
    }
    error = errno;
    return false;
  }
  result = Lock::held;
  return true;
}

bool size_of(Handle file, bool& disk_file, long long& size, int& error) {
  struct stat st {};
  if (::fstat(fd_of(file), &st) != 0) {
    error = errno;
    return false;
  }
  disk_file = S_ISREG(st.st_mode);
  size = st.st_size;
  return true;
}

bool sync(Handle file, int& error) {
  while (::fsync(fd_of(file)) != 0) {
    if (errno == EINTR) continue;
    // Nothing can be flushed here, so it counts as done; sync_folder relies on this for folders
    // that cannot be synchronised.
    if (errno == EINVAL || errno == EROFS) return true;
    error = errno;
    return false;
  }
  return true;
}

bool sync_folder(const std::string& folder, int& error) {
  // A folder can be opened only for reading, which is enough for fsync.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  const bool done = sync(fd, error);
  ::close(fd);
  return done;
}

// The file position does not move with the cut. A caller that goes on writing must seek first, or
// a gap of zero bytes appears.
bool truncate(Handle file, long long size, int& error) {
  if (::ftruncate(fd_of(file), static_cast<off_t>(size)) == 0) return true;
  error = errno;
  return false;
}

Handle open_existing(const std::string& path, int& error) {
  return opened(::open(path.c_str(), O_WRONLY | O_CLOEXEC), error);
}

Handle create(const std::string& path, int& error) {
  return opened(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), error);
}

bool write_all(Handle file, const std::string& bytes, int& error) {
  std::size_t done = 0;
  // write may take only a part. With room for 11 of 17 bytes, the first pass writes 11 and the
  // second asks for the other 6 and fails; the 11 stay in the file for the caller to cut off.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_of(file), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

long long seek_end(Handle file) { return ::lseek(fd_of(file), 0, SEEK_END); }
long long position(Handle file) { return ::lseek(fd_of(file), 0, SEEK_CUR); }

bool close(Handle file, int& error) {
  // After EINTR Linux has already released the descriptor; closing it again could hit a file
  // opened since.
  if (::close(fd_of(file)) == 0 || errno == EINTR) return true;
  error = errno;
  return false;
}

void close_quietly(Handle file) { ::close(fd_of(file)); }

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
      // Saved before close, which may change errno.
      error = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    // Added to what `bytes` already holds; after a failed read the part read so far remains in it.
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool make_folder(const std::string& path, bool& made, int& error) {
  made = ::mkdir(path.c_str(), 0777) == 0;
  if (made || errno == EEXIST) return true;
  error = errno;
  return false;
}

// lstat looks at the name itself, so a link that points nowhere still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// An existing `to` is replaced in the same step. Both names must be on one file system, and the
// new entry is sure to be on the disk only after sync_folder.
bool rename(const std::string& from, const std::string& to, int& error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

void remove(const std::string& path) { ::unlink(path.c_str()); }

std::string time_stamp() { return local_time("%Y%m%d-%H%M%S"); }

std::string local_time(const char* format) {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[64];
  // strftime returns 0 when the text and its end mark do not fit in 64 bytes, and the contents of
  // `text` are then undefined.
  if (std::strftime(text, sizeof text, format, &local) == 0) return "";
  return text;
}

std::string reason(int error) { return std::strerror(error); }

}  // namespace results::files
