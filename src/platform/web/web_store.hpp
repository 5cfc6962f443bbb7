// The results log `zachet` in the browser's own storage (IndexedDB, kept
// by page.js): each call returns once the browser has completed the
// transaction, so a finished student survives a reload or a closed tab.
// A new run keeps the previous run's bytes under a key of its own.
#pragma once

#include <string>

#include "results/store.hpp"

namespace web_store {

class WebStore final : public results::ResultsStore {
 public:
  void start_run() override;
  void append(const results::ResultsRecord& record) override;
  std::string read_all() override;
  void end_run() override {}
  std::string place() const override;
};

}  // namespace web_store
