// Reading a results log of any bytes, and writing and reading back records
// of any content. The first byte chooses:
//   even: the other bytes are the file `zachet`, read as the roster reads it
//         (at_log_end before each read_results_record) until its end;
//   odd:  the other bytes make records of 29 bytes each (12 of the name,
//         one for the mark, 16 for the trail), written with
//         write_results_record and read back.
// The file lives in a directory of its own, on /dev/shm where there is one,
// so that the log's fsync costs nothing.
//
// Besides crashes and sanitizer reports it stops on: a failure other than
// a record cut short; a read that takes no byte (a log that never ends); a
// name read back that is not 12 characters; a written record that reads
// back different (a double quote in the name reads back as ').
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/errors.hpp"
#include "run/results_log.hpp"
#include "run/run_values.hpp"

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "results log fuzz: %s\n", what);
  std::abort();
}

std::filesystem::path own_directory;

void remove_own_directory() {
  std::error_code ignored;
  std::filesystem::remove_all(own_directory, ignored);
}

void enter_own_directory() {
  if (!own_directory.empty()) return;
  namespace fs = std::filesystem;
  const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  own_directory = base / ("modeltest-fuzz-log-" + std::to_string(::getpid()));
  fs::create_directories(own_directory);
  fs::current_path(own_directory);
  std::atexit(remove_own_directory);
}

struct Record {
  std::string name;
  float grade;
  std::string trail;
};

void read_any_bytes(std::string_view bytes) {
  {
    std::ofstream out(results_log_name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    open_log_for_reading();
    std::size_t records = 0;
    while (!at_log_end()) {
      read_results_record();
      if (StudentName.size() != 12) fault("a name that is not 12 characters");
      // Every record takes at least one byte of the file.
      if (++records > bytes.size()) fault("a log that never ends");
    }
    close_log();
  } catch (const console::ProgramFailure& e) {
    if (std::string_view(e.what()) != std::string(results_log_name) + ": record cut short") {
      std::fprintf(stderr, "results log fuzz: failure: %s\n", e.what());
      std::abort();
    }
    close_log();
  }
}

void write_and_read_back(std::string_view bytes) {
  std::vector<Record> written;
  for (std::size_t at = 0; at + 29 <= bytes.size(); at += 29) {
    Record r;
    // Names come from a line entry, which takes no control character.
    for (std::size_t i = 0; i < 12; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[at + i]);
      r.name.push_back(static_cast<char>(c < 32 ? c + 32 : c));
    }
    r.grade = static_cast<float>(2 + static_cast<unsigned char>(bytes[at + 12]) % 4);
    for (std::size_t i = 0; i < 16; ++i) r.trail.push_back(static_cast<unsigned char>(bytes[at + 13 + i]) & 1 ? '+' : '-');
    written.push_back(r);
  }
  open_log_for_writing();
  for (const Record& r : written) write_results_record(r.name, r.grade, r.trail);
  close_log();
  open_log_for_reading();
  for (const Record& r : written) {
    if (at_log_end()) fault("a written record is missing");
    read_results_record();
    std::string stored = r.name;
    for (char& c : stored)
      if (c == '"') c = '\'';
    if (StudentName != stored) fault("a name read back different");
    if (Grade != r.grade) fault("a mark read back different");
    if (AnswerTrail != r.trail) fault("a trail read back different");
  }
  if (!at_log_end()) fault("more records than were written");
  close_log();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  enter_own_directory();
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0)
    read_any_bytes(bytes);
  else
    write_and_read_back(bytes);
  return 0;
}
