/*
 * Checks the body of a progress update and keeps one board's pages, entries and update allowances.
 * A page must be let in by hello before update will give it an entry; take is a separate call that
 * only spends an address's tokens. page_address_, by_address_ and the two ordered sets describe
 * the same pages, so they change together under mutex_, which the private helpers expect to be
 * held already. The sets let make_room find the address to evict from without a scan.
 */
#include "classroom/classes/progress_board.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {

namespace {

Refusal bad(std::string reason) { return {400, std::move(reason)}; }

}  // namespace

std::variant<ProgressUpdate, Refusal> check_progress_request(std::string_view body) {
  auto parsed = json_object_of(body);
  if (auto* refusal = std::get_if<Refusal>(&parsed)) return *refusal;
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  // With exactly five members and each of the five names looked up below, an unknown key means
  // that a wanted one is missing.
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
  // A value from 2^63 to 2^64-1 still counts as an integer and turns negative here, so the range
  // test refuses it; narrowing to int comes only after that.
  const auto q = question->get<std::int64_t>();
  if (q < 0 || q > 16) return bad("question must be from 0 to 16");
  u.question = static_cast<int>(q);

  const auto finished = j.find("finished");
  if (finished == j.end() || !finished->is_boolean()) return bad("finished missing or not true or false");
  u.finished = finished->get<bool>();
  if (u.finished && u.question != 16) return bad("finished comes after question 16");
  return u;
}

ProgressBoard::ProgressBoard(std::size_t max_pages, std::size_t max_per_address)
    : max_pages_(max_pages), max_per_address_(max_per_address) {}

std::size_t ProgressBoard::held_by(const std::string& address) const {
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.pages.size();
}

std::pair<double, double> ProgressBoard::bucket_of(const std::string& address) const {
  // An address holding many pages (a school's NAT) has a bucket to match.
  const double held = static_cast<double>(held_by(address));
  // With 20 pages this is 60 at once and 5 a second; up to 16 pages the fixed values hold.
  return {std::max(progress_burst, held * progress_burst_per_page),
          std::max(progress_per_second, held * progress_per_page_second)};
}

// The sets are ordered by the counts themselves, so a caller takes the address out before changing
// `held` and puts it back afterwards. Taking out an absent pair, as for a new address, does
// nothing.
void ProgressBoard::counted(const std::string& address, const Held& held, bool add) {
  if (address.empty()) return;  // the own PC's
  if (add) {
    by_count_.emplace(held.pages.size(), address);
    if (held.quiet > 0) by_quiet_.emplace(held.quiet, address);
  } else {
    by_count_.erase({held.pages.size(), address});
    by_quiet_.erase({held.quiet, address});
  }
}

// With `quiet_one` the address must hold a page without an entry, as every address in by_quiet_
// does, or the search would end with nothing to dereference.
void ProgressBoard::evict(const std::string& address, bool quiet_one) {
  Held& held = by_address_.at(address);
  auto gone = held.pages.rbegin();
  if (quiet_one)
    gone = std::find_if(held.pages.rbegin(), held.pages.rend(), [&](const std::string& p) { return !entries_.count(p); });
  const std::string page = *gone;
  counted(address, held, false);
  // base() of a reverse iterator points one element past it, hence the step before converting.
  held.pages.erase(std::next(gone).base());
  if (!entries_.erase(page)) --held.quiet;
  counted(address, held, true);
  if (held.pages.empty()) by_address_.erase(address);
  page_address_.erase(page);
}

bool ProgressBoard::make_room(const std::string& address) {
  const auto own = by_address_.find(address);
  const std::size_t held = own == by_address_.end() ? 0 : own->second.pages.size();
  const std::size_t quiet = own == by_address_.end() ? 0 : own->second.quiet;
  // One more than the new page's address would only swap the two.
  // While another address holds pages that sent nothing, only such a page
  // gives up its place.
  auto quietest = by_quiet_.rbegin();
  if (quietest != by_quiet_.rend() && quietest->second == address) ++quietest;
  if (quietest != by_quiet_.rend()) {
    // With 1 quiet page here and 3 there, the move leaves 2 each; with 2 there it is refused.
    if (quietest->first < quiet + 2) return false;
    // The address is copied because evict erases the set element that holds it.
    evict(std::string(quietest->second), true);
    return true;
  }
  if (by_count_.empty()) return false;
  const auto [most, other] = *by_count_.rbegin();
  if (other == address || most < held + 2) return false;
  evict(other, false);
  return true;
}

bool ProgressBoard::hello(const std::string& page, const std::string& address, bool own_pc) {
  const std::string key = own_pc ? std::string() : client_key(address);
  std::lock_guard lock(mutex_);
  // A repeated hello must succeed even when the address or the board is full, so this comes first.
  if (page_address_.count(page)) return true;
  if (!own_pc && held_by(key) >= max_per_address_) return false;
  if (page_address_.size() >= max_pages_ && !make_room(key)) return false;
  Held& held = by_address_[key];
  counted(key, held, false);
  held.pages.push_back(page);
  ++held.quiet;
  counted(key, held, true);
  page_address_.emplace(page, key);
  return true;
}

bool ProgressBoard::admit(const std::string& page) { return hello(page, std::string(), true); }

std::size_t ProgressBoard::pages() const {
  std::lock_guard lock(mutex_);
  return page_address_.size();
}

std::optional<int> ProgressBoard::take(const std::string& address, Clock::time_point now) {
  const std::string key = client_key(address);
  std::lock_guard lock(mutex_);
  const auto [burst, rate] = bucket_of(key);
  const auto [it, made] = buckets_.try_emplace(key, Bucket{burst, now});
  Bucket& b = it->second;
  const double since = std::chrono::duration<double>(now - b.filled).count();
  b.tokens = std::min(burst, b.tokens + std::max(0.0, since) * rate);
  b.filled = now;
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return std::nullopt;
  }
  // Here tokens is from 0 to below 1 and rate at least 4, so the fraction is at most 0.25 s and
  // the answer comes to 1.
  return static_cast<int>((1 - b.tokens) / rate) + 1;
}

ProgressBoard::Outcome ProgressBoard::update(const ProgressUpdate& u, const std::string& address) {
  std::string cp866;
  name_to_cp866(u.name, cp866);
  std::lock_guard lock(mutex_);
  const auto admitted = page_address_.find(u.page);
  if (admitted == page_address_.end()) return Outcome::not_started;
  const auto [it, made] = entries_.try_emplace(u.page);
  Entry& e = it->second;
  if (made) {
    e.seat = seats_++;
    // No longer a quiet page of its address.
    Held& held = by_address_.at(admitted->second);
    // The counts belong to the address that said hello, which may differ from the one this update
    // came from; the entry keeps the latter for result_arrived.
    counted(admitted->second, held, false);
    --held.quiet;
    counted(admitted->second, held, true);
  }
  e.student = {u.name, u.question, u.finished};
  e.name_cp866 = std::move(cp866);
  e.address = client_key(address);
  return Outcome::kept;
}

void ProgressBoard::result_arrived(const std::string& name_cp866, const std::string& address_given) {
  const std::string address = client_key(address_given);
  std::lock_guard lock(mutex_);
  // entries_ is keyed by page, so all are looked through and every match is marked. A later update
  // of the page overwrites the flag.
  for (auto& [page, e] : entries_)
    if (e.address == address && e.name_cp866 == name_cp866 && e.student.question == 16) e.student.finished = true;
}

std::vector<ProgressBoard::Student> ProgressBoard::students() const {
  std::vector<const Entry*> seated;
  std::lock_guard lock(mutex_);
  seated.reserve(entries_.size());
  for (const auto& [page, e] : entries_) seated.push_back(&e);
  // entries_ is in page order, so the seats restore the order of arrival. The pointers stay valid
  // because the lock is held until the students are copied.
  std::sort(seated.begin(), seated.end(), [](const Entry* a, const Entry* b) { return a->seat < b->seat; });
  std::vector<Student> out;
  out.reserve(seated.size());
  for (const Entry* e : seated) out.push_back(e->student);
  return out;
}

std::string ProgressBoard::json() const {
  nlohmann::json list = nlohmann::json::array();
  // students() takes the lock itself and mutex_ is not recursive, so it must not be held here.
  for (const Student& s : students())
    list.push_back({{"name", s.name}, {"question", s.question}, {"finished", s.finished}});
  return nlohmann::json{{"students", std::move(list)}}.dump();
}

void ProgressBoard::sweep(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    const auto [burst, rate] = bucket_of(it->first);
    const double since = std::chrono::duration<double>(now - it->second.filled).count();
    // A full bucket equals the one take would make anew, so forgetting it changes nothing. With 8
    // of 48 tokens left and 4 a second, that is after 10 seconds.
    it = it->second.tokens + since * rate >= burst ? buckets_.erase(it) : std::next(it);
  }
}

std::size_t ProgressBoard::addresses() const {
  std::lock_guard lock(mutex_);
  return buckets_.size();
}

}  // namespace classroom
