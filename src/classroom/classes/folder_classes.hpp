// The classes of a server kept in its folder. The server's own class is
// the folder itself (its zachet, journal and kept runs, as with no class
// opened); each class opened is the folder <folder>/<CODE>/ with the same
// files and the same lock (a ClassLog of its own), its name in
// `class.name` (UTF-8) and its teacher's code as a salted hash in
// `class.code`. A start finds the folder's classes again: resumed with the
// server, or each with a new run (its previous one kept in its own
// zachet-runs) when the server starts a new one.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/stores/class_log.hpp"
#include "classroom/classes/classes.hpp"

namespace classroom {

inline constexpr const char* class_name_file = "class.name";
inline constexpr const char* class_code_file = "class.code";

class FolderClasses final : public Classes {
 public:
  // LogFailure when the folder's class or one of its classes cannot be
  // opened (another server holds it, say). At most `limit` classes whose
  // lesson is not ended. Each class keeps two files open (its zachet's
  // lock and the zachet itself; the journal and the other companions are
  // opened while they are written): 200 classes, 402 with the server's own.
  //
  // How each class found starts: `as_own`, continued when `resume` is;
  // `by_menu_rule`, continued when menu_continues says so of its folder
  // (not ended, written to lately), whatever the server's own class does.
  enum ClassesStart { as_own, by_menu_rule };
  FolderClasses(const std::filesystem::path& dir, bool resume, std::size_t limit = max_classes,
                ClassesStart classes_start = as_own);

  Lesson& own_class() override { return own_; }
  Lesson* find(std::string_view code) override;
  std::vector<Lesson*> list() override;
  Opened open(std::string_view name) override;
  bool code_opens(std::string_view class_code, std::string_view teacher_code) override;

  // The server's own class's files (for what a start prints).
  ClassLog& own_log() { return own_log_; }

 private:
  struct Kept {
    std::unique_ptr<Lesson> lesson;
    std::string code_hash;
  };
  void find_classes(bool resume, ClassesStart classes_start);

  const std::filesystem::path dir_;
  const std::size_t limit_;
  Lesson own_;
  ClassLog& own_log_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> by_code_;
  std::vector<Lesson*> order_;  // oldest first
};

}  // namespace classroom
