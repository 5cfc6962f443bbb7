// The classes a server serves. The server's own class is at its address
// "/" (with no class opened, the server is exactly that one class); a
// teacher signed in with the server's code opens more from the teacher's
// page, each with a name ("7Б"), an address of its own /k/CODE/ (a short
// random code), a teacher's code of its own and its own results, roster,
// table of questions and files.
//
// A Lesson is one class as the server serves it: plain code over its
// store, the same for every class and for every store. Classes is the
// set: kept as folders beside the server's own class (FolderClasses) or in
// a database several servers share.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/stores/class_store.hpp"
#include "classroom/classes/progress_board.hpp"

namespace classroom {

// A class's short code: this many characters of class_code_alphabet
// (no 0/O, 1/I/L, read off a board and typed).
inline constexpr std::size_t class_code_length = 5;
inline constexpr const char* class_code_alphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t max_classes = 200;
inline constexpr std::size_t max_class_name = 20;  // characters, not bytes

std::string new_class_code();
bool is_class_code(std::string_view text);
// A class's name as the teacher typed it, trimmed of blanks: 1 to
// max_class_name characters of UTF-8 with no control character; nothing
// for any other text.
std::optional<std::string> class_name_of(std::string_view typed);

// A new class refused, with a message for the teacher (Russian).
struct ClassRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a new class starts from, wherever it is kept: its name as
// class_name_of takes it (ClassRefused for any other) and a new teacher's
// code with its salted hash (slow on purpose: made before any lock).
struct NewClass {
  std::string name;
  std::string teacher_code;
  std::string code_hash;
};
NewClass new_class(std::string_view typed);
// ClassRefused when `open` classes are as many as `limit`.
void check_class_limit(std::size_t open, std::size_t limit);

class Lesson {
 public:
  // `code`: of its address /k/CODE/, empty for the server's own class.
  Lesson(std::string code, std::string name, std::unique_ptr<ClassStore> store);

  const std::string& code() const { return code_; }
  const std::string& name() const { return name_; }
  ClassStore& store() { return *store_; }
  const ClassStore& store() const { return *store_; }
  ProgressBoard& progress() { return progress_; }

  // A page that said hello from `address` (`own_pc`: the teacher's own
  // PC's): counted as started when the lesson's board admits it (its
  // rules are progress_board.hpp's). True when it is, now or before.
  bool hello(const std::string& page, const std::string& address, bool own_pc);
  // A page counted as started, of no address.
  void started(const std::string& page);
  std::size_t pages() const;

  // The teacher's roster as JSON: the students after the first `since`
  // the page has of this run (newest first), the counts and the table of
  // questions. Each result's text is made once, when it is first seen;
  // the table of questions again when the count of results changed; the
  // count of pages started is always the one now.
  std::string roster_since(std::size_t since);

 private:
  const std::string code_;
  const std::string name_;
  const std::unique_ptr<ClassStore> store_;
  ProgressBoard progress_;  // also the pages started
  mutable std::mutex mutex_;
  std::vector<std::string> student_texts_;  // each result's JSON text, in the store's order
  std::string questions_text_;              // of student_texts_.size() results
};

class Classes {
 public:
  virtual ~Classes() = default;

  // The server's own class, at "/".
  virtual Lesson& own_class() = 0;
  // A class by its short code, or nothing: looking makes nothing.
  virtual Lesson* find(std::string_view code) = 0;
  // The classes opened (not the server's own), oldest first.
  virtual std::vector<Lesson*> list() = 0;

  struct Opened {
    Lesson& lesson;
    std::string teacher_code;  // shown once, kept only as a hash
  };
  // A new class with a new code and a new teacher's code; ClassRefused
  // for a name class_name_of does not take, or when the server has
  // max_classes already.
  virtual Opened open(std::string_view name) = 0;
  // Whether `teacher_code` (in any form) is the class's own.
  virtual bool code_opens(std::string_view class_code, std::string_view teacher_code) = 0;
};

}  // namespace classroom
