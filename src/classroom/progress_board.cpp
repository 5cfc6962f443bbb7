/*
 * Checks the progress updates of students' pages and holds each page's latest state in memory. A
 * body goes through check_progress_request first; take() then spends a token of its address, where
 * the caller limits it, and update() stores the state, but only for a page admit() has let in.
 * result_arrived() may also set a student finished; students() and json() give out copies. One
 * mutex guards pages, entries and buckets, one call at a time.
 */
#include "classroom/progress_board.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace classroom {

namespace {

Refusal bad(std::string reason) { return {400, std::move(reason)}; }

}  // namespace

std::variant<ProgressUpdate, Refusal> check_progress_request(std::string_view body) {
  auto parsed = json_object_of(body);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  // Five fields, with each of the five names found below, leave no room for an unknown one.
  if (j.size() != 5) return bad("expected exactly run, page, name, question, finished");

  ProgressUpdate u;
  const auto run = j.find("run");
  if (run == j.end() || !run->is_string()) return bad("run missing or not a string");
  u.run = run->get<std::string>();
  if (!is_run_id(u.run)) return bad("run is not 16 to 64 characters of A-Z, a-z, 0-9, _ and -");

  const auto page = j.find("page");
  if (page == j.end() || !page->is_string()) return bad("page missing or not a string");
  u.page = page->get<std::string>();
  if (!is_result_id(u.page)) return bad("page is not a UUID");
  std::transform(u.page.begin(), u.page.end(), u.page.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });

  const auto name = j.find("name");
  if (name == j.end() || !name->is_string()) return bad("name missing or not a string");
  u.name = name->get<std::string>();
  std::string cp866;
  if (!name_to_cp866(u.name, cp866)) return bad("name is not 12 characters of CP866");

  const auto question = j.find("question");
  if (question == j.end() || !question->is_number_integer()) return bad("question missing or not a whole number");
  // Range-checked as 64 bits before the cast to int, so that a huge number cannot wrap into 0..16.
  const auto q = question->get<std::int64_t>();
  if (q < 0 || q > 16) return bad("question must be from 0 to 16");
  u.question = static_cast<int>(q);

  const auto finished = j.find("finished");
  if (finished == j.end() || !finished->is_boolean()) return bad("finished missing or not true or false");
  u.finished = finished->get<bool>();
  if (u.finished && u.question != 16) return bad("finished comes after question 16");
  return u;
}

ProgressBoard::ProgressBoard(std::size_t max_pages) : max_pages_(max_pages) {}

// Pages are never removed, so max_pages_ bounds the entries too; a page already in gets true even
// when the board is full.
bool ProgressBoard::admit(const std::string& page) {
  std::lock_guard lock(mutex_);
  if (admitted_.count(page)) return true;
  if (admitted_.size() >= max_pages_) return false;
  admitted_.insert(page);
  return true;
}

std::optional<int> ProgressBoard::take(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto [it, made] = buckets_.try_emplace(address, Bucket{progress_burst, now});
  Bucket& b = it->second;
  const double since = std::chrono::duration<double>(now - b.filled).count();
  // Half a second adds 2 tokens, up to 48. The caller reads the clock before the lock is held, so
  // `now` may be earlier than b.filled; max() keeps that from taking tokens away.
  b.tokens = std::min(progress_burst, b.tokens + std::max(0.0, since) * progress_per_second);
  b.filled = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return std::nullopt;
  }
  // Rounded up to at least a whole second: with 0.2 tokens, 0.8 / 4 = 0.2 is cut to 0, plus 1
  // gives 1.
  return static_cast<int>((1 - b.tokens) / progress_per_second) + 1;
}

ProgressBoard::Outcome ProgressBoard::update(const ProgressUpdate& u, const std::string& address) {
  std::string cp866;
  name_to_cp866(u.name, cp866);
  std::lock_guard lock(mutex_);
  if (!admitted_.count(u.page)) return Outcome::not_started;
  const auto [it, made] = entries_.try_emplace(u.page);
  Entry& e = it->second;
  // Only the first update gives a seat, so later ones keep the student's place in the list.
  if (made) e.seat = seats_++;
  e.student = {u.name, u.question, u.finished};
  e.name_cp866 = std::move(cp866);
  e.address = address;
  return Outcome::kept;
}

void ProgressBoard::result_arrived(const std::string& name_cp866, const std::string& address) {
  std::lock_guard lock(mutex_);
  // Question 16 is required so that a namesake at the same PC who is still answering is not marked
  // finished.
  for (auto& [page, e] : entries_)
    if (e.address == address && e.name_cp866 == name_cp866 && e.student.question == 16) e.student.finished = true;
}

std::vector<ProgressBoard::Student> ProgressBoard::students() const {
  std::vector<const Entry*> seated;
  std::lock_guard lock(mutex_);
  seated.reserve(entries_.size());
  for (const auto& [page, e] : entries_) seated.push_back(&e);
  // The map is in page order, so seats restore the order of arrival. The pointers hold only under
  // the lock.
  std::sort(seated.begin(), seated.end(), [](const Entry* a, const Entry* b) { return a->seat < b->seat; });
  std::vector<Student> out;
  out.reserve(seated.size());
  for (const Entry* e : seated) out.push_back(e->student);
  return out;
}

std::string ProgressBoard::json() const {
  nlohmann::json list = nlohmann::json::array();
  // students() takes the lock itself; the mutex is not recursive, so json() must not hold it here.
  for (const Student& s : students())
    list.push_back({{"name", s.name}, {"question", s.question}, {"finished", s.finished}});
  return nlohmann::json{{"students", std::move(list)}}.dump();
}

void ProgressBoard::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const double since = std::chrono::duration<double>(now - it->second.filled).count();
    // A full bucket equals the one take() would make anew, so dropping it loses nothing; an empty
    // one is full after 48 / 4 = 12 seconds.
    it = it->second.tokens + since * progress_per_second >= progress_burst ? buckets_.erase(it) : std::next(it);
  }
}

std::size_t ProgressBoard::addresses() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace classroom
