/*
 * Checks what a teacher types for a class, makes the codes a new class starts from, and turns a
 * class's results into the roster JSON its page polls. new_class passes the typed name through
 * class_name_of, then adds a teacher's code and its hash. A Lesson keeps one JSON text per result,
 * in the store's order, and the table of questions beside them. roster_since brings both up to
 * date under the lesson's mutex, while the count of pages comes from the progress board on every
 * call.
 */
#include "classroom/classes/classes.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "classroom/stores/class_log.hpp"
#include "classroom/classes/class_summary.hpp"
#include "classroom/teacher/code_hash.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {

std::string new_class_code() { return random_text(class_code_length, class_code_alphabet); }

bool is_class_code(std::string_view text) {
  return text.size() == class_code_length &&
         text.find_first_not_of(class_code_alphabet) == std::string_view::npos;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> class_name_of(std::string_view typed) {
  while (!typed.empty() && is_blank(typed.front())) typed.remove_prefix(1);
  while (!typed.empty() && is_blank(typed.back())) typed.remove_suffix(1);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < typed.size();) {
    // The loop has no step of its own: next_code_point moves `at` past the character it reads. Any
    // negative value it gives falls under the `< 0x20` test below and refuses the name.
    const long point = next_code_point(typed, at);
    // No control character of either C0 or C1, no line or paragraph
    // separator.
    if (point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x2028 || point == 0x2029) return std::nullopt;
    ++characters;
  }
  if (characters == 0 || characters > max_class_name) return std::nullopt;
  return std::string(typed);
}

NewClass new_class(std::string_view typed) {
  const std::optional<std::string> name = class_name_of(typed);
  if (!name) throw ClassRefused("Название класса: от 1 до 20 букв, цифр или знаков, в одну строку.");
  NewClass made{*name, new_teacher_code(), ""};
  made.code_hash = hash_teacher_code(made.teacher_code);
  return made;
}

// `open` is the count before the new class: with a limit of 2, one open class passes and two
// throw.
void check_class_limit(std::size_t open, std::size_t limit) {
  if (open >= limit)
    throw ClassRefused("На этом сервере уже открыто классов: " + std::to_string(limit) + ", больше нельзя.");
}

Lesson::Lesson(std::string code, std::string name, std::unique_ptr<ClassStore> store)
    : code_(std::move(code)), name_(std::move(name)), store_(std::move(store)) {}

bool Lesson::hello(const std::string& page, const std::string& address, bool own_pc) {
  return progress_.hello(page, address, own_pc);
}

void Lesson::started(const std::string& page) { progress_.admit(page); }

std::size_t Lesson::pages() const { return progress_.pages(); }

std::string Lesson::roster_since(std::size_t since) {
  std::lock_guard lock(mutex_);
  const std::size_t count = store_->count();
  // The count alone tells whether to read the entries again, so a poll with nothing new costs no
  // reading. The empty text covers the first call on a class with no results, where 0 equals 0 but
  // the table was never made.
  if (count != student_texts_.size() || questions_text_.empty()) {
    const std::vector<Entry> entries = store_->entries();
    if (entries.size() < student_texts_.size()) student_texts_.clear();  // a store read again
    student_texts_.reserve(entries.size());
    for (std::size_t i = student_texts_.size(); i < entries.size(); ++i)
      student_texts_.push_back(student_json(entries[i]));
    questions_text_ = questions_json(entries);
  }
  // Only the students after the first `since` (newest first, so the first
  // ones of the list); all of them when the page knows more than there
  // are (a new class since).
  const std::size_t total = student_texts_.size();
  // A page that knows 6 of 5 results gets all 5, and the reply's "since" of 0 tells it so.
  if (since > total) since = 0;
  // A result may come in from a page not counted as started, so "started" is raised to at least
  // "finished".
  const std::size_t started = std::max(pages(), total);
  std::string out = "{\"finished\":" + std::to_string(total) + ",\"questions\":" + questions_text_ +
                    ",\"run\":" + nlohmann::json(store_->run_identity()).dump() + ",\"since\":" +
                    std::to_string(since) + ",\"started\":" + std::to_string(started) + ",\"students\":[";
  // Counts down from the newest: with total 3 and since 1 it writes texts 2 and 1, with a comma
  // after 2 only. When since equals total the list is empty.
  for (std::size_t i = total; i-- > since;) {
    out += student_texts_[i];
    if (i > since) out += ',';
  }
  out += "]}";
  return out;
}

}  // namespace classroom
