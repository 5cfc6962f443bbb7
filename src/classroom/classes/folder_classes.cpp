#include "classroom/classes/folder_classes.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "classroom/teacher/code_hash.hpp"
#include "classroom/teacher/teacher_gate.hpp"
#include "console/system_reason.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

// A small file of a class's folder, or nothing when it is not a regular
// file there.
std::optional<std::string> small_file(const fs::path& path) {
  std::error_code ec;
  if (fs::symlink_status(path, ec).type() != fs::file_type::regular) return std::nullopt;
  if (fs::file_size(path, ec) > 4096 || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in && !in.eof()) return std::nullopt;
  return bytes.str();
}

fs::file_time_type made_at(const fs::path& folder) {
  std::error_code ec;
  const auto t = fs::last_write_time(folder / class_code_file, ec);
  return ec ? fs::file_time_type::min() : t;
}

}  // namespace

FolderClasses::FolderClasses(const fs::path& dir, bool resume, std::size_t limit, ClassesStart classes_start)
    : dir_(dir), limit_(limit), own_("", "", std::make_unique<ClassLog>(dir, resume)),
      own_log_(static_cast<ClassLog&>(own_.store())) {
  find_classes(resume, classes_start);
}

// The folders named by a class's code that hold its name and code; any
// other folder is no class of this server's.
void FolderClasses::find_classes(bool resume, ClassesStart classes_start) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir_, ec)) {
    std::error_code status_ec;
    if (entry.symlink_status(status_ec).type() != fs::file_type::directory) continue;
    const std::string code = entry.path().filename().string();
    if (!is_class_code(code)) continue;
    found.emplace_back(made_at(entry.path()), code);
  }
  if (ec) throw LogFailure(shown_text(utf8_path(dir_)) + ": " + system_reason(ec));
  std::sort(found.begin(), found.end());
  for (const auto& [when, code] : found) {
    const fs::path folder = dir_ / code;
    const std::optional<std::string> name = small_file(folder / class_name_file);
    const std::optional<std::string> hash = small_file(folder / class_code_file);
    // The name as a class is opened with it, to the byte: anything else in
    // the file (blanks around it, a line end, a name too long) is no class.
    if (!name || !hash || class_name_of(*name) != *name) continue;
    std::unique_ptr<ClassLog> log;
    if (classes_start == by_menu_rule && menu_continues(folder, now)) {
      // As the menu does with the server's own class: one to go on with
      // that cannot be read starts anew, and is kept in its zachet-runs.
      try {
        log = std::make_unique<ClassLog>(folder, true);
      } catch (const LogFailure&) {
      }
    }
    if (!log) log = std::make_unique<ClassLog>(folder, classes_start == by_menu_rule ? false : resume);
    auto lesson = std::make_unique<Lesson>(code, *name, std::move(log));
    order_.push_back(lesson.get());
    by_code_.emplace(code, Kept{std::move(lesson), *hash});
  }
}

Lesson* FolderClasses::find(std::string_view code) {
  std::lock_guard lock(mutex_);
  const auto found = by_code_.find(code);
  return found == by_code_.end() ? nullptr : found->second.lesson.get();
}

std::vector<Lesson*> FolderClasses::list() {
  std::lock_guard lock(mutex_);
  return order_;
}

FolderClasses::Opened FolderClasses::open(std::string_view typed) {
  const NewClass made_of = new_class(typed);
  std::lock_guard lock(mutex_);
  // The classes whose lesson goes on: an ended one leaves its place.
  check_class_limit(static_cast<std::size_t>(std::count_if(order_.begin(), order_.end(),
                                                           [](const Lesson* l) { return !l->store().ended(); })),
                    limit_);
  std::string code;
  std::error_code ec;
  // A code no class has, nor any file of the folder.
  do code = new_class_code();
  while (by_code_.count(code) || fs::exists(dir_ / code, ec));
  const fs::path folder = dir_ / code;
  if (!fs::create_directory(folder, ec) || ec)
    throw LogFailure(shown_text(utf8_path(folder)) + ": " + (ec ? system_reason(ec) : "exists already"));
  // The name last: a folder without it is no class at the next start.
  write_file(folder / class_code_file, made_of.code_hash);
  write_file(folder / class_name_file, made_of.name);
  auto lesson = std::make_unique<Lesson>(code, made_of.name, std::make_unique<ClassLog>(folder, false));
  Lesson& made = *lesson;
  order_.push_back(lesson.get());
  by_code_.emplace(code, Kept{std::move(lesson), made_of.code_hash});
  return {made, made_of.teacher_code};
}

bool FolderClasses::code_opens(std::string_view class_code, std::string_view teacher_code) {
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    const auto found = by_code_.find(class_code);
    if (found == by_code_.end()) return false;
    hash = found->second.code_hash;
  }
  return teacher_code_matches(hash, teacher_code);
}

}  // namespace classroom
