// A small library preloaded into the script driver (LD_PRELOAD) that sees
// the program's calls on the results log, its kept copies and folders, so
// that tests can check how a record is made durable, and make those calls
// fail or stop the program at any one of them.
//
// Environment:
//   MODELTEST_SHIM_TRACE=FILE   one line per call: "CALL NAME" ("write zachet 37",
//                               "fsync .", "rename zachet-runs/.zachet-being-kept zachet-runs/zachet-...");
//                               calls that open a PNG shot or a .mark file as "fopen NAME",
//                               removals of watched files as "unlink NAME"
//   MODELTEST_SHIM_FAIL=CALL NAME N     the Nth such call fails with EIO
//   MODELTEST_SHIM_PART=write NAME N    the Nth such write writes the first half of its
//                               bytes only, and the next write to NAME fails with EIO
//                               (a disk that fills up part way through)
//   MODELTEST_SHIM_HOLD=CALL NAME N     after the Nth such call, wait until a byte can be
//                               read from the FIFO MODELTEST_SHIM_FIFO
//   MODELTEST_SHIM_KILL=N       SIGKILL just before the Nth traced call (from 1)
// Names are the paths as the program gave them; a descriptor is named by
// the path it was opened with. Watched are paths whose last part starts
// with "zachet" or ".zachet", and folders.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int max_fds = 4096;
char fd_names[max_fds][256];

struct Rule {
  char call[32] = {};
  char name[256] = {};
  int nth = 0;
  int seen = 0;
};
Rule fail_rule, hold_rule, part_rule;
char part_failing[256];  // the file whose next write fails after a part
int kill_at = 0;
int traced = 0;
int trace_fd = -2;  // -2: not opened yet

void parse_rule(const char* env, Rule& rule) {
  const char* text = getenv(env);
  if (!text || sscanf(text, "%31s %255s %d", rule.call, rule.name, &rule.nth) != 3) rule.nth = 0;
}

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  parse_rule("MODELTEST_SHIM_FAIL", fail_rule);
  parse_rule("MODELTEST_SHIM_HOLD", hold_rule);
  parse_rule("MODELTEST_SHIM_PART", part_rule);
  if (const char* k = getenv("MODELTEST_SHIM_KILL")) kill_at = atoi(k);
  if (const char* t = getenv("MODELTEST_SHIM_TRACE"))
    trace_fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, t, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  else
    trace_fd = -1;
}

bool watched_path(const char* path, bool is_folder) {
  if (!path) return false;
  if (is_folder) return true;
  const char* last = strrchr(path, '/');
  last = last ? last + 1 : path;
  return strncmp(last, "zachet", 6) == 0 || strncmp(last, ".zachet", 7) == 0;
}

const char* name_of(int fd) { return fd >= 0 && fd < max_fds && fd_names[fd][0] ? fd_names[fd] : nullptr; }

// Counts a call, kills before it when asked, and writes its line.
void trace(const char* call, const char* name, const char* extra = "") {
  set_up();
  ++traced;
  if (kill_at > 0 && traced == kill_at) raise(SIGKILL);
  if (trace_fd < 0) return;
  char line[700];
  const int n = snprintf(line, sizeof line, "%s %s%s%s\n", call, name, extra[0] ? " " : "", extra);
  if (n > 0) syscall(SYS_write, trace_fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
}

bool matches(Rule& rule, const char* call, const char* name) {
  if (rule.nth == 0 || strcmp(rule.call, call) != 0 || strcmp(rule.name, name) != 0) return false;
  return ++rule.seen == rule.nth;
}

// Whether this call is to fail; counts it for the hold rule too.
bool should_fail(const char* call, const char* name) {
  set_up();
  if (matches(fail_rule, call, name)) {
    trace("injected-EIO", call);
    return true;
  }
  return false;
}

void hold_after(const char* call, const char* name) {
  if (!matches(hold_rule, call, name)) return;
  const char* fifo = getenv("MODELTEST_SHIM_FIFO");
  if (!fifo) return;
  const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, fifo, O_RDONLY | O_CLOEXEC));
  char byte;
  if (fd >= 0) {
    while (syscall(SYS_read, fd, &byte, 1) < 0 && errno == EINTR) {
    }
    syscall(SYS_close, fd);
  }
}

template <typename F>
F real(const char* symbol) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, symbol));
}

void remember(int fd, const char* path, bool is_folder) {
  if (fd < 0 || fd >= max_fds) return;
  if (watched_path(path, is_folder)) {
    snprintf(fd_names[fd], sizeof fd_names[fd], "%s", path);
  } else {
    fd_names[fd][0] = 0;
  }
}

bool is_folder_path(const char* path, int flags) {
  if (flags & O_DIRECTORY) return true;
  struct stat st {};
  return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int traced_open(const char* symbol, int dirfd, const char* path, int flags, mode_t mode) {
  const bool folder = is_folder_path(path, flags);
  const bool watched = watched_path(path, folder);
  if (watched) trace(folder ? "open-folder" : "open", path);
  int fd;
  if (dirfd == AT_FDCWD && strncmp(symbol, "openat", 6) != 0) {
    fd = real<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
  } else {
    fd = real<int (*)(int, const char*, int, ...)>(symbol)(dirfd, path, flags, mode);
  }
  remember(fd, path, folder);
  return fd;
}

bool is_marker(const char* path) { return path && (strstr(path, ".png") || strstr(path, ".mark")); }

mode_t mode_argument(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return traced_open("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return traced_open("open64", AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return traced_open("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  return traced_open("openat64", dirfd, path, flags, mode);
}

FILE* fopen(const char* path, const char* how) {
  if (is_marker(path)) trace("fopen", path);
  return real<FILE* (*)(const char*, const char*)>("fopen")(path, how);
}

FILE* fopen64(const char* path, const char* how) {
  if (is_marker(path)) trace("fopen", path);
  return real<FILE* (*)(const char*, const char*)>("fopen64")(path, how);
}

ssize_t write(int fd, const void* data, size_t size) {
  const char* name = name_of(fd);
  if (!name) return real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  char bytes[32];
  snprintf(bytes, sizeof bytes, "%zu", size);
  trace("write", name, bytes);
  if (should_fail("write", name) || (part_failing[0] && strcmp(part_failing, name) == 0)) {
    part_failing[0] = 0;
    errno = EIO;
    return -1;
  }
  if (size > 1 && matches(part_rule, "write", name)) {
    trace("injected-part", "write");
    snprintf(part_failing, sizeof part_failing, "%s", name);
    size /= 2;
  }
  const ssize_t n = real<ssize_t (*)(int, const void*, size_t)>("write")(fd, data, size);
  hold_after("write", name);
  return n;
}

int fsync(int fd) {
  const char* name = name_of(fd);
  if (!name) return real<int (*)(int)>("fsync")(fd);
  trace("fsync", name);
  if (should_fail("fsync", name)) {
    errno = EIO;
    return -1;
  }
  const int r = real<int (*)(int)>("fsync")(fd);
  hold_after("fsync", name);
  return r;
}

int fdatasync(int fd) {
  const char* name = name_of(fd);
  if (name) trace("fdatasync", name);
  return real<int (*)(int)>("fdatasync")(fd);
}

int close(int fd) {
  const char* name = name_of(fd);
  if (!name) return real<int (*)(int)>("close")(fd);
  char kept[256];
  snprintf(kept, sizeof kept, "%s", name);
  trace("close", kept);
  fd_names[fd][0] = 0;
  const int r = real<int (*)(int)>("close")(fd);
  // A close that fails has still let go of the descriptor.
  if (should_fail("close", kept)) {
    errno = EIO;
    return -1;
  }
  return r;
}

int ftruncate(int fd, off_t length) {
  const char* name = name_of(fd);
  if (name) {
    char size[32];
    snprintf(size, sizeof size, "%lld", static_cast<long long>(length));
    trace("ftruncate", name, size);
  }
  return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int flock(int fd, int how) {
  const char* name = name_of(fd);
  if (name) trace("flock", name);
  return real<int (*)(int, int)>("flock")(fd, how);
}

int rename(const char* from, const char* to) {
  if (watched_path(from, false) || watched_path(to, false)) trace("rename", from, to);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
  if (watched_path(path, false)) trace("unlink", path);
  return real<int (*)(const char*)>("unlink")(path);
}

int mkdir(const char* path, mode_t mode) {
  if (watched_path(path, false)) trace("mkdir", path);
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}

}  // extern "C"
