#include "run/results_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/errors.hpp"
#include "console/screen.hpp"
#include "run/run_values.hpp"

namespace {

int log_fd = -1;

// Reading goes through a small buffer so that at_log_end can look at the
// next byte without taking it away.
char read_buffer[4096];
std::size_t read_pos = 0;
std::size_t read_len = 0;

constexpr int end_of_log = -1;
constexpr char end_of_file_byte = 0x1A;

[[noreturn]] void log_failure(int error) {
  console::fail(std::string(results_log_name) + ": " + std::strerror(error));
}

[[noreturn]] void record_cut_short() {
  console::fail(std::string(results_log_name) + ": record cut short");
}

// Drops a handle left from an earlier run in this process (a run that
// stopped with a failure), without reporting anything about it.
void forget_open_log() {
  if (log_fd >= 0) ::close(log_fd);
  log_fd = -1;
  read_pos = read_len = 0;
}

// Writes one record. When the disk fills up part way through it, the part
// that was written is cut off again before the failure is reported, so that
// the log holds whole records only.
void write_all(const std::string& bytes) {
  const off_t start = ::lseek(log_fd, 0, SEEK_CUR);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(log_fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (done > 0 && start >= 0 && ::ftruncate(log_fd, start) == 0) ::fsync(log_fd);
      log_failure(error);
    }
    done += static_cast<std::size_t>(n);
  }
}

// Makes what was written reach the disk. A file that cannot be synchronised
// at all (a device, not a disk file) has nothing more to wait for.
void sync_log() {
  while (::fsync(log_fd) != 0) {
    if (errno == EINTR) continue;
    if (errno == EINVAL || errno == EROFS) return;
    log_failure(errno);
  }
}

// The next byte of the log, or end_of_log at the physical end of the file
// or at a 0x1A byte. Leaves the byte in place.
int peek_byte() {
  if (read_pos == read_len) {
    for (;;) {
      const ssize_t n = ::read(log_fd, read_buffer, sizeof read_buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        log_failure(errno);
      }
      read_pos = 0;
      read_len = static_cast<std::size_t>(n);
      break;
    }
    if (read_len == 0) return end_of_log;
  }
  const char c = read_buffer[read_pos];
  if (c == end_of_file_byte) return end_of_log;
  return static_cast<unsigned char>(c);
}

int take_byte() {
  const int c = peek_byte();
  if (c != end_of_log) ++read_pos;
  return c;
}

void skip_blanks() {
  while (peek_byte() == ' ') take_byte();
}

bool is_line_end(int c) { return c == '\r' || c == '\n'; }

// After an item: blanks, then one comma or one line end (CR and the LF
// after it). Anything else stays for the next item.
void finish_item() {
  skip_blanks();
  const int c = peek_byte();
  if (c == ',') {
    take_byte();
  } else if (c == '\r') {
    take_byte();
    if (peek_byte() == '\n') take_byte();
  } else if (c == '\n') {
    take_byte();
  }
}

// A text item: between double quotes exactly as stored, or without quotes
// up to the next comma or line end, without its surrounding blanks.
std::string read_text_item() {
  skip_blanks();
  if (peek_byte() == end_of_log) record_cut_short();
  std::string item;
  if (peek_byte() == '"') {
    take_byte();
    for (;;) {
      const int c = take_byte();
      if (c == end_of_log) record_cut_short();
      if (c == '"') break;
      item.push_back(static_cast<char>(c));
    }
  } else {
    for (int c = peek_byte(); c != end_of_log && c != ',' && !is_line_end(c); c = peek_byte())
      item.push_back(static_cast<char>(take_byte()));
    while (!item.empty() && item.back() == ' ') item.pop_back();
  }
  finish_item();
  return item;
}

// A number item: up to the next comma, blank or line end, read as a decimal
// number; text that is no number reads as 0.
float read_number_item() {
  skip_blanks();
  if (peek_byte() == end_of_log) record_cut_short();
  std::string item;
  for (int c = peek_byte(); c != end_of_log && c != ',' && c != ' ' && !is_line_end(c); c = peek_byte())
    item.push_back(static_cast<char>(take_byte()));
  finish_item();
  return std::strtof(item.c_str(), nullptr);
}

// The grade as its number text, without the blank before a positive number.
std::string grade_text(float grade) {
  std::string text = console::number_text(grade);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

void open_log_for_writing() {
  forget_open_log();
  const int fd = ::open(results_log_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) log_failure(errno);
  log_fd = fd;
}

void write_results_record(const std::string& name, float grade, const std::string& trail) {
  // The record has no escape for a double quote: one in the name is stored
  // as an apostrophe, so that every record reads back as three items.
  std::string stored_name = name;
  for (char& c : stored_name)
    if (c == '"') c = '\'';
  const std::string record =
      "\"" + stored_name + "\"," + grade_text(grade) + ",\"" + trail + "\"\r\n";
  write_all(record);
  sync_log();
}

void close_log() {
  if (log_fd < 0) return;
  // Every record has reached the disk already; only the handle is left.
  const int fd = log_fd;
  log_fd = -1;
  read_pos = read_len = 0;
  if (::close(fd) != 0 && errno != EINTR) log_failure(errno);
}

void open_log_for_reading() {
  forget_open_log();
  const int fd = ::open(results_log_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) log_failure(errno);
  log_fd = fd;
}

bool at_log_end() { return peek_byte() == end_of_log; }

void read_results_record() {
  std::string name = read_text_item();
  const float grade = read_number_item();
  std::string trail = read_text_item();
  name.resize(12, ' ');
  StudentName = name;
  Grade = grade;
  AnswerTrail = trail;
}
