#include "results/store.hpp"

#include "console/errors.hpp"

namespace results {

void store_failure(const std::string& reason) { console::fail(std::string(log_name) + ": " + reason); }

}  // namespace results
