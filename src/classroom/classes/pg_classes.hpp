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
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classroom/classes/classes.hpp"
#include "classroom/stores/pg_store.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace classroom::pg {

// A session is good for this long after it was opened, on every server.
inline constexpr std::chrono::hours session_life{12};

// The keys a query found nothing for lately (class codes, cookies), so that
// the same unknown key asked again costs no query: at most `most`, each
// for `life` from its miss (the oldest forgotten first when full). A class
// opened on another server is therefore found here at most `life` after a
// miss of its code. Safe for several threads.
class MissCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t default_most = 4096;
  static constexpr std::chrono::seconds default_life{10};
  explicit MissCache(std::size_t most = default_most, Clock::duration life = default_life)
      : most_(most), life_(life) {}

  // Whether `key` missed less than `life` before `now`.
  bool missed(std::string_view key, Clock::time_point now);
  void remember(std::string_view key, Clock::time_point now);
  // A key found after all (a class made by this server).
  void forget(std::string_view key);
  std::size_t size() const;

 private:
  void expire(Clock::time_point now);
  void drop_oldest();
  const std::size_t most_;
  const Clock::duration life_;
  mutable std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> by_key_;
  std::deque<std::pair<Clock::time_point, std::string>> by_time_;  // oldest first
};

class PgSessions final : public TeacherSessions {
 public:
  explicit PgSessions(std::shared_ptr<Pool> pool, MissCache::Clock::duration miss_life = MissCache::default_life)
      : pool_(std::move(pool)), misses_(MissCache::default_most, miss_life) {}
  std::string open(const Scope& scope) override;
  // StoreUnavailable when the database cannot be asked: the request is
  // answered 503 and the page asks again. A token unknown is not asked of
  // the database again for the misses' life.
  std::optional<TeacherSession> find(std::string_view token) const override;

 private:
  std::shared_ptr<Pool> pool_;
  mutable MissCache misses_;
};

class PgClasses final : public Classes {
 public:
  // The servers' own class is the class `own_class_id` (the default one);
  // each class joins the lesson the other servers serve (PgStore::Start::join).
  // A code that names no class is not asked of the database again for
  // `miss_life` (MissCache).
  PgClasses(std::shared_ptr<Pool> pool, std::int64_t own_class_id,
            MissCache::Clock::duration miss_life = MissCache::default_life);

  Lesson& own_class() override { return *own_; }
  Lesson* find(std::string_view code) override;
  // The newest max_classes classes.
  std::vector<Lesson*> list() override;
  // ClassRefused when max_classes classes of the database have lessons
  // that are not ended.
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
  MissCache misses_;
};

}  // namespace classroom::pg
