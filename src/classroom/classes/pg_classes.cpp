/*
 * Serves classes and teachers' sessions out of a database that several servers share. Lookups go
 * from memory to the cache of recent misses and then to the database, and a miss there is
 * remembered, so that repeated wrong codes or tokens cost no query. A class found, listed or
 * opened becomes one Lesson, made by lesson_of and kept by its id from then on. The mutex of
 * PgClasses guards those maps; database work is done before it is taken, so a slow query does not
 * hold up lookups of known classes.
 */
#include "classroom/classes/pg_classes.hpp"

#include "classroom/stores/class_log.hpp"

namespace classroom::pg {

// ---- what was not found lately

void MissCache::drop_oldest() {
  // Needs a non-empty by_time_, which both callers check. A key missed at 1 s, forgotten and
  // missed again at 5 s has two entries here but the time 5 s in the map, so dropping the first
  // entry leaves the key in place.
  const auto found = by_key_.find(by_time_.front().second);
  // A key missed again later has a later entry of its own.
  if (found != by_key_.end() && found->second == by_time_.front().first) by_key_.erase(found);
  by_time_.pop_front();
}

// Entries are added at the back, so the search stops at the first one still young enough. An entry
// exactly `life_` old is dropped.
void MissCache::expire(Clock::time_point now) {
  while (!by_time_.empty() && now - by_time_.front().first >= life_) drop_oldest();
}

bool MissCache::missed(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  expire(now);
  return by_key_.find(key) != by_key_.end();
}

void MissCache::remember(std::string_view key, Clock::time_point now) {
  // With room for none, the loop below would empty the cache and the key would still go in, so
  // this case leaves early.
  if (most_ == 0) return;
  std::lock_guard lock(mutex_);
  expire(now);
  while (by_key_.size() >= most_ && !by_time_.empty()) drop_oldest();
  by_key_.insert_or_assign(std::string(key), now);
  by_time_.emplace_back(now, std::string(key));
}

void MissCache::forget(std::string_view key) {
  std::lock_guard lock(mutex_);
  // The entry in by_time_ stays; drop_oldest later finds no key with its time and just takes it
  // off.
  if (const auto found = by_key_.find(key); found != by_key_.end()) by_key_.erase(found);
}

std::size_t MissCache::size() const {
  std::lock_guard lock(mutex_);
  return by_key_.size();
}

// ---- the teachers' sessions

std::string PgSessions::open(const Scope& scope) {
  const auto db = pool_->lease();
  // Left empty for a session of every class; find below tells the two kinds apart by it.
  std::optional<std::int64_t> class_id;
  if (!scope.every_class()) {
    const std::optional<ClassRow> found = find_class(*db, scope.class_code);
    if (!found) throw LogFailure("database " + db->where() + ": no class " + scope.class_code);
    class_id = found->id;
  }
  return open_session(*db, class_id, session_life, random_text(43, run_alphabet));
}

std::optional<TeacherSession> PgSessions::find(std::string_view token) const {
  // Comes before the cache and the database, so an overlong text is never stored as a key. Tokens
  // made by open have 43 characters.
  if (token.empty() || token.size() > 64) return std::nullopt;
  const auto now = MissCache::Clock::now();
  if (misses_.missed(token, now)) return std::nullopt;
  std::optional<TeacherSessionRow> row;
  {
    const auto db = pool_->lease();
    row = find_session(*db, std::string(token));
  }
  if (!row) {
    misses_.remember(token, now);
    return std::nullopt;
  }
  // A session of a class reaches that class only; the default class is
  // the servers' own, reached by a session of every class.
  if (row->class_id && row->short_code == default_class_code) return std::nullopt;
  return TeacherSession{Scope{row->class_id ? row->short_code : std::string()}, row->page_token};
}

// ---- the classes

PgClasses::PgClasses(std::shared_ptr<Pool> pool, std::int64_t own_class_id, MissCache::Clock::duration miss_life)
    : pool_(std::move(pool)),
      own_(std::make_unique<Lesson>("", "", std::make_unique<PgStore>(pool_, own_class_id, PgStore::Start::join))),
      misses_(MissCache::default_most, miss_life) {}

// The caller holds mutex_. An id seen before gives back the same Lesson, so pointers handed out
// earlier stay good. If making the store throws, the slot stays empty and the next call fills it.
Lesson& PgClasses::lesson_of(std::int64_t id, const std::string& code, const std::string& name) {
  auto& lesson = by_id_[id];
  if (!lesson) {
    lesson = std::make_unique<Lesson>(code, name, std::make_unique<PgStore>(pool_, id, PgStore::Start::join));
    by_code_.emplace(code, lesson.get());
  }
  return *lesson;
}

Lesson* PgClasses::find(std::string_view code) {
  if (!is_class_code(code)) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (const auto known = by_code_.find(code); known != by_code_.end()) return known->second;
  }
  const auto now = MissCache::Clock::now();
  if (misses_.missed(code, now)) return nullptr;
  std::optional<ClassRow> row;
  {
    const auto db = pool_->lease();
    row = find_class(*db, std::string(code));
  }
  if (!row) {
    misses_.remember(code, now);
    return nullptr;
  }
  // Taken anew after the query. Another thread may have made the same class meanwhile; lesson_of
  // then finds it by id and makes no second one.
  std::lock_guard lock(mutex_);
  return &lesson_of(row->id, row->short_code, row->name);
}

std::vector<Lesson*> PgClasses::list() {
  // Filled under the lease and used after it, so the connection is back in the pool before
  // lesson_of runs.
  Rows rows;
  {
    const auto db = pool_->lease();
    // The newest ones, as many as may be open at once, oldest first.
    rows = db->exec(
        "SELECT id, short_code, name FROM (SELECT id, short_code, name FROM classes WHERE short_code <> $1 "
        "ORDER BY id DESC LIMIT $2) newest ORDER BY id",
        {default_class_code, std::to_string(max_classes)});
  }
  std::vector<Lesson*> out;
  std::lock_guard lock(mutex_);
  for (const auto& row : rows)
    if (is_class_code(row[1])) out.push_back(&lesson_of(std::stoll(row[0]), row[1], row[2]));
  return out;
}

Classes::Opened PgClasses::open(std::string_view typed) {
  const NewClass made_of = new_class(typed);
  std::int64_t id = 0;
  std::string code;
  {
    const auto db = pool_->lease();
    db->transaction([&] {
      // One opening at a time among all the servers, so that the count holds.
      db->exec("LOCK TABLE classes IN SHARE ROW EXCLUSIVE MODE");
      // The classes whose lesson goes on: an ended one (its latest run
      // ended) leaves its place.
      const Rows count = db->exec(
          "SELECT count(*) FROM classes c WHERE c.short_code <> $1 AND coalesce((SELECT r.ended IS NULL FROM runs r "
          "WHERE r.class_id = c.id ORDER BY r.id DESC LIMIT 1), true)",
          {default_class_code});
      // Counted under the table lock, so two servers cannot both see 199 and both add a class. A
      // class with no run yet counts as open.
      check_class_limit(std::stoul(count.at(0)[0]), max_classes);
      // insert_class gives no id when the row was not added; another code is then drawn until one
      // is taken.
      for (std::optional<std::int64_t> made; !made;) {
        code = new_class_code();
        made = insert_class(*db, made_of.name, code, made_of.code_hash);
        if (made) id = *made;
      }
    });
  }
  // Someone may have asked for this code before it existed; without this, find would go on
  // answering nothing until the miss expired.
  misses_.forget(code);
  std::lock_guard lock(mutex_);
  return {lesson_of(id, code, made_of.name), made_of.teacher_code};
}

bool PgClasses::code_opens(std::string_view class_code, std::string_view teacher_code) {
  if (!is_class_code(class_code) || misses_.missed(class_code, MissCache::Clock::now())) return false;
  const auto db = pool_->lease();
  const std::optional<ClassRow> row = find_class(*db, std::string(class_code));
  // The hash is checked in the database on each call, so this needs no Lesson and makes none.
  return row && class_code_opens(*db, row->id, teacher_code);
}

}  // namespace classroom::pg
