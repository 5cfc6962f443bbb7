// The disk's own pace, for the classroom's benchmarks to print beside what
// the server does on it: records of the server's size (37 bytes) appended
// one after another, each followed by fsync, as the server does for each
// result before it acknowledges it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct DiskPace {
  double seconds = 0;
  std::vector<double> latencies_ms;  // of each append and fsync
  int failures = 0;
};

// Appends and fsyncs in a file of `dir` for `over`.
inline DiskPace disk_alone(const std::filesystem::path& dir, std::chrono::milliseconds over) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  const auto path = dir / "disk-alone";
  DiskPace pace;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    pace.failures = 1;
    return pace;
  }
  const std::string line = std::string(35, 'x') + "\r\n";
  const auto start = Clock::now();
  while (Clock::now() - start < over) {
    const auto t = Clock::now();
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || ::fsync(fd) != 0) ++pace.failures;
    pace.latencies_ms.push_back(ms_since(t));
  }
  pace.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(fd);
  std::filesystem::remove(path);
  return pace;
}

}  // namespace bench
