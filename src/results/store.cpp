/*
 * Turns a reason into a thrown StoreFailure, with the log's name in front.
 */
#include "results/store.hpp"


namespace results {

void store_failure(const std::string& reason, StoreStep step, int error) {
  throw StoreFailure(std::string(log_name) + ": " + reason, log_name, step, error);
}

}  // namespace results
