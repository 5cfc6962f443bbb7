// The results log as a file on Windows: the same store as on POSIX systems,
// through the C library's Windows calls. The file is opened in binary mode,
// so that each record's CR LF is written once as it is (text mode would
// write CR CR LF); each record is committed to the disk before append
// returns; and the file is opened for this copy of the program alone to
// write, so that a second copy started in the same folder cannot empty it
// under the first.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "console/errors.hpp"
#include "results/file_store.hpp"

namespace results {

namespace {

// The path as Windows' wide characters (the program's names are UTF-8).
std::wstring wide(const std::string& path) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, w.data(), n);
  return w;
}

int open_file(const std::string& path, int flags, int share) {
  int fd = -1;
  const errno_t error = _wsopen_s(&fd, wide(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, share,
                                  _S_IREAD | _S_IWRITE);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

FileStore::FileStore(std::string path) : path_(std::move(path)) {}

FileStore::~FileStore() {
  if (fd_ >= 0) _close(fd_);
}

void FileStore::fail_with(int error) const { console::fail(path_ + ": " + std::strerror(error)); }

void FileStore::start_run() {
  if (fd_ >= 0) _close(fd_);
  // Others may read the log meanwhile, but not write it.
  fd_ = open_file(path_, _O_WRONLY | _O_CREAT | _O_TRUNC, _SH_DENYWR);
  if (fd_ < 0) fail_with(errno);
}

// Writes one record. When the disk fills up part way through it, the part
// that was written is cut off again before the failure is reported, so that
// the log holds whole records only.
void FileStore::write_all(const std::string& bytes) {
  const long long start = _lseeki64(fd_, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int n = _write(fd_, bytes.data() + done, static_cast<unsigned>(bytes.size() - done));
    if (n < 0) {
      const int error = errno;
      if (done > 0 && start >= 0 && _chsize_s(fd_, start) == 0) _commit(fd_);
      fail_with(error);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Makes what was written reach the disk (FlushFileBuffers underneath).
void FileStore::sync() {
  if (_commit(fd_) != 0) fail_with(errno);
}

void FileStore::append(const ResultsRecord& record) {
  write_all(encode_record(record));
  sync();
}

void FileStore::end_run() {
  if (fd_ < 0) return;
  const int fd = std::exchange(fd_, -1);
  if (_close(fd) != 0) fail_with(errno);
}

std::string FileStore::read_all() {
  if (fd_ >= 0) _close(std::exchange(fd_, -1));
  const int fd = open_file(path_, _O_RDONLY, _SH_DENYNO);
  if (fd < 0) fail_with(errno);
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const int n = _read(fd, buffer, sizeof buffer);
    if (n < 0) {
      const int error = errno;
      _close(fd);
      fail_with(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  _close(fd);
  return bytes;
}

}  // namespace results
