// The reason of a failure of the results log in plain words for the teacher:
// what went wrong and what to do about it, for the error numbers a teacher
// meets (no rights, a read-only or full disk, a missing folder, a folder in
// the file's place, a broken disk) and the log's own reasons (another copy,
// a record cut short).
#pragma once

#include <optional>
#include <string_view>

namespace results {

struct FailureReason {
  std::string_view words;   // CP866, after "Причина: "
  std::string_view advice;  // CP866, after "Что делать: "
};

// The words for `error` (an error number of <cerrno> or one of the reasons
// in store.hpp); none when the program has no words of its own for it and
// the system's message must say it.
std::optional<FailureReason> failure_reason(int error);

}  // namespace results
