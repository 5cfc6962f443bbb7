// The classes and the teachers' sessions of servers that share one
// database: whatever one server opens or signs in, every other one finds.
//
// The servers' own class is the database's default class (its teacher's
// code the servers' code); the classes opened from a teacher's page are
// rows of the same table with short codes of their own. Each class's
// results are its PgStore's, all of a server's classes on one Pool.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/classes.hpp"
#include "classroom/pg_store.hpp"
#include "classroom/teacher_gate.hpp"

namespace classroom::pg {

// A session is good for this long after it was opened, on every server.
inline constexpr std::chrono::hours session_life{12};

class PgSessions final : public TeacherSessions {
 public:
  explicit PgSessions(std::shared_ptr<Pool> pool) : pool_(std::move(pool)) {}
  std::string open(const Scope& scope) override;
  // StoreUnavailable when the database cannot be asked: the request is
  // answered 503 and the page asks again.
  std::optional<TeacherSession> find(std::string_view token) const override;

 private:
  std::shared_ptr<Pool> pool_;
};

class PgClasses final : public Classes {
 public:
  // The servers' own class is the class `own_class_id` (the default one);
  // each class joins the lesson the other servers serve (PgStore::Start::join).
  PgClasses(std::shared_ptr<Pool> pool, std::int64_t own_class_id);

  Lesson& own_class() override { return *own_; }
  Lesson* find(std::string_view code) override;
  std::vector<Lesson*> list() override;
  Opened open(std::string_view name) override;
  bool code_opens(std::string_view class_code, std::string_view teacher_code) override;

  PgStore& own_store() { return static_cast<PgStore&>(own_->store()); }

 private:
  // The lesson of a class row, made once per server (under mutex_).
  Lesson& lesson_of(std::int64_t id, const std::string& code, const std::string& name);

  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Lesson> own_;
  std::mutex mutex_;
  std::map<std::int64_t, std::unique_ptr<Lesson>> by_id_;
  // The classes found so far by their codes: a class is never taken away,
  // so a student's requests to a class known here ask the database nothing.
  std::map<std::string, Lesson*, std::less<>> by_code_;
};

}  // namespace classroom::pg
