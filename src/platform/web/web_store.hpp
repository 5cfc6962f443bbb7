// The results log `zachet` in the browser's own storage (IndexedDB, kept
// by page.js): each call returns once the browser has completed the
// transaction, so a finished student survives a reload or a closed tab.
// A page continues the class log of a run not yet ended (a reload, a
// second tab); a new run keeps the previous run's bytes under a key of its
// own. Storage that cannot be opened keeps the run in the page's memory.
#pragma once

#include <string>

#include "results/store.hpp"

namespace web_store {

class WebStore final : public results::ResultsStore {
 public:
  void start_run() override;
  void append(const results::ResultsRecord& record) override;
  std::string read_all() override;
  void end_run() override;
  std::string place() const override;
};

}  // namespace web_store
