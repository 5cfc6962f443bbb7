#include "platform/web/web_store.hpp"

#include <cstdint>

#include "console/cp866.hpp"
#include "results/record.hpp"

extern "C" {
int web_store_start_run();
int web_store_append(const char* record, int length, const char* name_utf8, const char* name_bytes,
                     const std::uint8_t* rows, double grade, const char* trail);
int web_store_end_run();
int web_store_size();
void web_store_copy(char* out);
void web_store_error(char* out, int size);
}

namespace web_store {
namespace {

[[noreturn]] void storage_failed() {
  char reason[200] = {};
  web_store_error(reason, sizeof reason);
  results::store_failure(reason);
}

}  // namespace

// Storage that cannot be opened leaves the run in the page's memory: the
// page says so, and the test goes on.
void WebStore::start_run() {
  if (web_store_start_run() != 0) storage_failed();
}

void WebStore::append(const results::ResultsRecord& r) {
  const std::string bytes = results::encode_record(r);
  // The name as the record holds it: 12 CP866 characters.
  const std::string name = bytes.substr(1, 12);
  const std::string name_utf8 = cp866::to_utf8(name);
  if (web_store_append(bytes.data(), static_cast<int>(bytes.size()), name_utf8.c_str(), name.data(), r.rows.data(),
                       r.grade, r.trail.c_str()) != 0)
    storage_failed();
}

void WebStore::end_run() { web_store_end_run(); }

std::string WebStore::read_all() {
  std::string bytes(static_cast<std::size_t>(web_store_size()), '\0');
  if (!bytes.empty()) web_store_copy(bytes.data());
  return bytes;
}

std::string WebStore::place() const { return "хранилище браузера (IndexedDB)"; }

}  // namespace web_store
