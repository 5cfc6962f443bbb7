// Reading a results log of any bytes, and writing and reading back records
// of any content. The first byte chooses:
//   even: the other bytes are the file `zachet`, read back through the file
//         store and decoded as the roster does;
//   odd:  the other bytes make records of 29 bytes each (12 of the name,
//         one for the mark, 16 for the trail), appended to the file store
//         and read back.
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
#include "results/file_store.hpp"
#include "results/record.hpp"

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

void read_any_bytes(std::string_view bytes) {
  {
    std::ofstream out(results::log_name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  try {
    results::FileStore store;
    const std::vector<results::LoggedRecord> records = results::decode_log(store.read_all());
    for (const results::LoggedRecord& r : records)
      if (r.name.size() != 12) fault("a name that is not 12 characters");
    // Every record takes at least one byte of the file.
    if (records.size() > bytes.size()) fault("a log that never ends");
  } catch (const console::ProgramFailure& e) {
    if (std::string_view(e.what()) != std::string(results::log_name) + ": record cut short") {
      std::fprintf(stderr, "results log fuzz: failure: %s\n", e.what());
      std::abort();
    }
  }
}

void write_and_read_back(std::string_view bytes) {
  std::vector<results::ResultsRecord> written;
  for (std::size_t at = 0; at + 29 <= bytes.size(); at += 29) {
    results::ResultsRecord r;
    // Names come from a line entry, which takes no control character.
    for (std::size_t i = 0; i < 12; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[at + i]);
      r.name.push_back(static_cast<char>(c < 32 ? c + 32 : c));
    }
    r.grade = static_cast<float>(2 + static_cast<unsigned char>(bytes[at + 12]) % 4);
    for (std::size_t i = 0; i < 16; ++i) r.trail.push_back(static_cast<unsigned char>(bytes[at + 13 + i]) & 1 ? '+' : '-');
    written.push_back(r);
  }
  results::FileStore store;
  store.start_run();
  for (const results::ResultsRecord& r : written) store.append(r);
  store.end_run();
  const std::vector<results::LoggedRecord> read = results::decode_log(store.read_all());
  if (read.size() < written.size()) fault("a written record is missing");
  if (read.size() > written.size()) fault("more records than were written");
  for (std::size_t i = 0; i < written.size(); ++i) {
    std::string stored = written[i].name;
    for (char& c : stored)
      if (c == '"') c = '\'';
    if (read[i].name != stored) fault("a name read back different");
    if (read[i].grade != written[i].grade) fault("a mark read back different");
    if (read[i].trail != written[i].trail) fault("a trail read back different");
  }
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
