// How far each student is while the lesson goes on, for the teacher's page:
// the name typed, the question on the screen, finished. Each student's page
// sends its state with POST /api/progress, JSON of exactly
//   {"run": "<the class run's identity>", "page": "<the page's own UUID>",
//    "name": "<at most 12 characters>", "question": 0..16, "finished": bool}
// in any order (finished only with question 16). It is information for the
// teacher and nothing else: no mark and no record is ever made from it.
//
// The board is bounded like the rest of the server: an entry only for a
// page that said hello (at most 10,000 pages), and each address's updates
// come from a bucket of their own (48 at once, then 4 a second: a class PC
// holds at most 16 pages, each sending a few updates a question).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "classroom/result_request.hpp"

namespace classroom {

inline constexpr std::size_t max_progress_pages = 10000;
inline constexpr double progress_burst = 48;
inline constexpr double progress_per_second = 4;

struct ProgressUpdate {
  std::string run;
  std::string page;   // lower-case UUID
  std::string name;   // as sent (UTF-8)
  int question = 0;   // 0 before the first question, else 1..16
  bool finished = false;
};

// The check of a body of POST /api/progress (the same rules as a result's:
// size, exact keys once each, types and ranges).
std::variant<ProgressUpdate, Refusal> check_progress_request(std::string_view body);

class ProgressBoard {
 public:
  using Clock = std::chrono::steady_clock;

  struct Student {
    std::string name;
    int question = 0;
    bool finished = false;
  };

  explicit ProgressBoard(std::size_t max_pages = max_progress_pages);

  // A page that said hello (and was counted as started) may have an entry
  // from now on. False when the board has its fill of pages.
  bool admit(const std::string& page);

  // Takes one update from the address's bucket; the seconds until the next
  // one may come when there is none. The server's own PC is not limited
  // (the caller does not ask for it).
  std::optional<int> take(const std::string& address, Clock::time_point now);

  enum class Outcome { kept, not_started };
  // The page's state now (the latest update wins, whatever it says: a new
  // turn starts again from the name). `address` is where it came from.
  Outcome update(const ProgressUpdate& u, const std::string& address);

  // A result of `name` (12 CP866 characters, as the record holds it) came
  // from `address`: its student, if the board has one at the last question
  // there, has finished even when that page's last update was lost.
  void result_arrived(const std::string& name_cp866, const std::string& address);

  // Every student with an entry, in the order they first appeared.
  std::vector<Student> students() const;
  std::string json() const;  // {"students": [{"name", "question", "finished"}, ...]}

  // Forgets the addresses whose bucket is full again.
  void sweep(Clock::time_point now);
  std::size_t addresses() const;

 private:
  struct Entry {
    Student student;
    std::string name_cp866;  // 12 characters, for matching a result
    std::string address;
    std::size_t seat = 0;    // the order of the first update
  };
  struct Bucket {
    double tokens = progress_burst;
    Clock::time_point filled;
  };
  mutable std::mutex mutex_;
  std::size_t max_pages_;
  std::set<std::string> admitted_;
  std::map<std::string, Entry> entries_;  // by page
  std::size_t seats_ = 0;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace classroom
