#include "results/file_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "console/errors.hpp"

namespace results {

FileStore::FileStore(std::string path) : path_(std::move(path)) {}

FileStore::~FileStore() {
  if (fd_ >= 0) ::close(fd_);
}

void FileStore::fail_with(int error) const { console::fail(path_ + ": " + std::strerror(error)); }

void FileStore::start_run() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail_with(errno);
}

// Writes one record. When the disk fills up part way through it, the part
// that was written is cut off again before the failure is reported, so that
// the log holds whole records only.
void FileStore::write_all(const std::string& bytes) {
  const off_t start = ::lseek(fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (done > 0 && start >= 0 && ::ftruncate(fd_, start) == 0) ::fsync(fd_);
      fail_with(error);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Makes what was written reach the disk. A file that cannot be synchronised
// at all (a device, not a disk file) has nothing more to wait for.
void FileStore::sync() {
  while (::fsync(fd_) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return;
    fail_with(errno);
  }
}

void FileStore::append(const ResultsRecord& record) {
  write_all(encode_record(record));
  sync();
}

void FileStore::end_run() {
  if (fd_ < 0) return;
  // Every record has reached the disk already; only the handle is left.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) fail_with(errno);
}

std::string FileStore::read_all() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_with(errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      fail_with(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace results
