// How far each student is while the lesson goes on, for the teacher's page:
// the name typed, the question on the screen, finished. Each student's page
// sends its state with POST /api/progress, JSON of exactly
//   {"run": "<the class run's identity>", "page": "<the page's own UUID>",
//    "name": "<at most 12 characters>", "question": 0..16, "finished": bool}
// in any order (finished only with question 16). It is information for the
// teacher and nothing else: no mark and no record is ever made from it.
//
// The board is a lesson's (each class's Lesson has its own, gone with it)
// and bounded like the rest of the server: an entry only for a page that
// said hello, at most max_progress_pages pages in all and
// max_pages_per_address from one address (a school's NAT holds several
// classes; the teacher's own PC is not limited per address). When the
// board is full, a new page takes the place of a page that has sent no
// update yet (the newest of the address holding most such pages, when that
// holds at least two more of them than the new page's address), else of a
// page of the address holding most pages (its newest, when it holds at
// least two more than the new page's address): a flood of made-up hellos
// cannot keep the pages of others out, and a flood that sends updates too
// keeps each address to its fair share. Each address's updates come
// from a bucket of its own: 48 at once, then 4 a second, and more for an
// address that holds more than 16 pages (three at once and one each four
// seconds a page). Addresses are taken as client_key takes them: an IPv6
// network's /64 is one address.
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
#include <utility>
#include <variant>
#include <vector>

#include "classroom/edge/result_request.hpp"

namespace classroom {

inline constexpr std::size_t max_progress_pages = 4096;
inline constexpr std::size_t max_pages_per_address = 320;
inline constexpr double progress_burst = 48;
inline constexpr double progress_per_second = 4;
inline constexpr double progress_burst_per_page = 3;
inline constexpr double progress_per_page_second = 0.25;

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

  explicit ProgressBoard(std::size_t max_pages = max_progress_pages,
                         std::size_t max_per_address = max_pages_per_address);

  // A page that said hello from `address` is counted as started and may
  // have an entry from now on: true when it is (now or before), false
  // when its address has its fill of pages or the board is full of pages
  // of addresses holding no more than it. `own_pc`: the teacher's own PC.
  bool hello(const std::string& page, const std::string& address, bool own_pc);
  // The same for a page of no address (counted as the own PC's).
  bool admit(const std::string& page);
  // The pages counted as started, held now.
  std::size_t pages() const;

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
  struct Held {
    std::vector<std::string> pages;  // in the order admitted
    std::size_t quiet = 0;           // of them, the pages with no entry yet
  };
  // Makes room for a page of `address`, or says there is none.
  bool make_room(const std::string& address);
  void evict(const std::string& address, bool quiet_one);
  void counted(const std::string& address, const Held& held, bool add);
  std::size_t held_by(const std::string& address) const;
  // The burst and the rate (a second) of the address's bucket.
  std::pair<double, double> bucket_of(const std::string& address) const;

  mutable std::mutex mutex_;
  const std::size_t max_pages_, max_per_address_;
  std::unordered_map<std::string, std::string> page_address_;  // page -> its address
  // Each address's pages; the own PC's under an empty address, which is
  // never evicted from.
  std::unordered_map<std::string, Held> by_address_;
  // (pages held, address) and (quiet pages held, address), not the own PC's.
  std::set<std::pair<std::size_t, std::string>> by_count_, by_quiet_;
  std::map<std::string, Entry> entries_;  // by page
  std::size_t seats_ = 0;
  std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace classroom
