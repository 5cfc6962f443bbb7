/*
 * Answers the requests of the teacher's page: class information, the QR code, downloads of earlier
 * runs, the one-time link and the end of the lesson. A request goes through answer(), which opens
 * a session for a one-time link, sends an end through the stricter refuse_change(), and lets the
 * rest read only with a session that reaches this class. The gate keeps sessions and tokens, and
 * the store keeps the class's data. Two mutexes guard the ending: one makes whole endings take
 * turns, the other covers the list of written files and the flag that the callback was told.
 */
#include "classroom/teacher/teacher_api.hpp"

#include <qrencode.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "classroom/classes/class_summary.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

Answer attachment(std::string type, std::string bytes, const std::string& name) {
  Answer a{200, std::move(type), std::move(bytes), {}};
  a.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
  return a;
}

constexpr const char* csv_type = "text/csv; charset=utf-8";
constexpr const char* xlsx_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

}  // namespace

std::string teacher_path(const std::string& class_code) {
  return class_code.empty() ? "/teacher" : "/k/" + class_code + "/teacher";
}

std::vector<std::string> session_cookies(const std::string& token, const std::string& class_code, const Scope& scope,
                                         bool secure) {
  const auto cookie = [&](const std::string& path) {
    return std::string(session_cookie) + "=" + token + "; Path=" + path + "; HttpOnly; SameSite=Strict" +
           (secure ? "; Secure" : "");
  };
  std::vector<std::string> cookies{cookie(teacher_path(class_code))};
  // A browser sends a cookie only under its path, so a session of every class needs a second one:
  // opened at /teacher it also gets /k, and opened at /k/CODE/teacher it also gets /teacher.
  if (scope.every_class()) cookies.push_back(cookie(class_code.empty() ? "/k" : "/teacher"));
  return cookies;
}

std::string qr_svg(const std::string& text) {
  // Version 0 lets the library choose the smallest size that fits, and the last argument keeps
  // upper and lower case apart. The deleter frees the code on every way out, exceptions included.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  if (!code) throw std::runtime_error("the address cannot be drawn as a QR code");
  constexpr int margin = 4;
  const int width = code->width;
  // The margin is on both sides: a code 21 modules wide gives a drawing of 21 + 2 * 4 = 29 units.
  const int whole = width + 2 * margin;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(whole) + " " +
                    std::to_string(whole) + "\" shape-rendering=\"crispEdges\">\n<rect width=\"" +
                    std::to_string(whole) + "\" height=\"" + std::to_string(whole) + "\" fill=\"#fff\"/>\n<path d=\"";
  // One run of dark modules a row is one rectangle of the path.
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width;) {
      // The lowest bit of a module's byte says whether it is dark; the other bits are masked off.
      if (!(code->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && (code->data[y * width + end] & 1)) ++end;
      // Seven dark modules from x = 0 in row 0 give "M4 4h7v1h-7z": right by the run, down one,
      // back by the run, close.
      svg += "M" + std::to_string(x + margin) + " " + std::to_string(y + margin) + "h" + std::to_string(end - x) +
             "v1h-" + std::to_string(end - x) + "z";
      x = end;
    }
  }
  svg += "\" fill=\"#000\"/>\n</svg>\n";
  return svg;
}

TeacherApi::TeacherApi(TeacherGate& gate, Lesson& lesson, std::vector<std::string> addresses, int port,
                       std::string code, std::function<void()> on_ended)
    : gate_(gate), lesson_(lesson), store_(lesson.store()), addresses_(std::move(addresses)), port_(port),
      code_(std::move(code)), on_ended_(std::move(on_ended)) {
  // Reads the member, since the parameter has been moved from. Without addresses qr_ stays empty,
  // which answer() turns into a 404. An address that cannot be drawn makes the constructor throw.
  if (!addresses_.empty()) qr_ = qr_svg(addresses_.front());
}

bool TeacherApi::handles(std::string_view path) {
  // Keep this in step with answer(), which takes a path it has no branch for as a file of a run
  // and cuts "/teacher/runs/" off its front.
  return path == "/teacher/info" || path == "/teacher/qr.svg" || path == "/teacher/runs" ||
         path.starts_with("/teacher/runs/") || path == "/teacher/end" || path.starts_with("/teacher/once/");
}

std::string TeacherApi::one_time_link(Clock::time_point now) {
  return "http://127.0.0.1:" + std::to_string(port_) + "/teacher/once/" + gate_.make_once(now);
}

std::vector<fs::path> TeacherApi::written() const {
  // The list is copied under the lock, because an ending on another thread may replace it.
  std::lock_guard lock(mutex_);
  return written_;
}

bool TeacherApi::own_host(std::string_view host) const {
  const std::string port = ":" + std::to_string(port_);
  // The port is part of the match: with port 8080 "localhost:8080" is accepted here, a bare
  // "localhost" is not.
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name + port) return true;
  for (const std::string& address : addresses_)
    if ("http://" + std::string(host) + "/" == address) return true;
  return false;
}

bool TeacherApi::allowed(std::string_view session) const {
  const std::optional<TeacherSession> found = gate_.session(session);
  return found && found->scope.reaches(lesson_.code());
}

Answer TeacherApi::answer(const ApiRequest& req, Clock::time_point now) {
  const std::string_view path = req.path;
  constexpr std::string_view once = "/teacher/once/";
  // Handled before the session check, because the browser following this link has no session yet;
  // the link is what opens one.
  if (path.starts_with(once)) {
    if (!req.get) return wrong_method("GET", "GET");
    // The links are the server's own class's, made by its start, and only
    // for this PC (the gate leaves a link tried from another one as it was).
    const std::string session = lesson_.code().empty() ? gate_.use_once(path.substr(once.size()), req.own_pc, now) : "";
    if (session.empty())
      return plain(403, "Эта ссылка уже не действует: она открывается один раз, только на компьютере учителя и "
                        "не позже чем через 10 минут. Войдите по коду учителя на странице /teacher.");
    // A 303 makes the browser fetch /teacher with a GET of its own, now carrying the cookies set
    // here.
    Answer a{303, "text/plain; charset=utf-8", "", {}};
    a.headers.push_back({"Location", "/teacher"});
    for (const std::string& cookie : session_cookies(session, "", Scope{}, req.over_tls)) a.headers.push_back({"Set-Cookie", cookie});
    return a;
  }
  // Comes before the GET check below, as this is the one path that takes a POST. Its session is
  // checked in refuse_change().
  if (path == "/teacher/end") {
    if (!req.post) return wrong_method("POST", "POST");
    return end_lesson(req);
  }
  if (!req.get) return wrong_method("GET", "GET, HEAD");
  if (!allowed(req.session)) return plain(401, "the teacher's code is needed");
  if (path == "/teacher/info") {
    // The server's code only to a session opened on this PC: a session
    // cookie taken to another PC must not reveal it.
    const nlohmann::json info{{"addresses", addresses_},
                              {"code", gate_.opened_on_own_pc(req.session) ? code_ : std::string()},
                              {"name", lesson_.name()},
                              {"folder", store_.place()},
                              {"ended", store_.ended()},
                              {"token", gate_.page_token(req.session)}};
    // The folder's name may be in no UTF-8 (a folder named in another
    // code page): its bytes that are not are shown as U+FFFD.
    return {200, "application/json", info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
  }
  if (path == "/teacher/qr.svg") {
    if (qr_.empty()) return plain(404, "no address");
    return {200, "image/svg+xml", qr_, {}};
  }
  if (path == "/teacher/runs") {
    nlohmann::json runs = nlohmann::json::array();
    for (const KeptRun& run : store_.earlier_runs())
      runs.push_back({{"name", run.name}, {"count", run.count}, {"time", run.time}});
    return {200, "application/json",
            nlohmann::json{{"runs", runs}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
  }
  return runs_file(path.substr(std::string_view("/teacher/runs/").size()));
}

// NAME/zachet, NAME/class.csv or NAME/class.xlsx of a listed run.
Answer TeacherApi::runs_file(std::string_view rest) {
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return plain(404, "not found");
  const std::string name(rest.substr(0, slash));
  const std::string_view what = rest.substr(slash + 1);
  // The rest after the first slash must match whole, so "a/b/zachet" is refused and a run's name
  // never holds a slash.
  if (what != "zachet" && what != "class.csv" && what != "class.xlsx") return plain(404, "not found");
  try {
    const std::optional<EarlierRun> run = store_.earlier_run(name);
    if (!run) return plain(404, "no such class");
    if (what == "zachet") return attachment("application/octet-stream", run->log_bytes, name);
    if (what == "class.csv") return attachment(csv_type, class_csv(run->entries), name + ".csv");
    return attachment(xlsx_type, class_xlsx(run->entries), name + ".xlsx");
  } catch (const LogFailure& failure) {
    return plain(500, failure.what());
  }
}

std::optional<Answer> TeacherApi::refuse_change(const ApiRequest& req) const {
  // An unknown session gets 401, a known one that does not reach this class gets 403, so the page
  // can tell a missing login from a wrong class.
  if (!gate_.is_session(req.session)) return plain(401, "the teacher's code is needed");
  if (!allowed(req.session)) return plain(403, "this session is not one of this class");
  const std::string token = gate_.page_token(req.session);
  // An empty token is refused before the comparison, so two empty strings can never count as a
  // match.
  if (req.page_token.empty() || !same_secret(req.page_token, token))
    return plain(403, "the teacher's page must send its token");
  if (!req.via_proxy && !own_host(req.host)) return plain(403, "not one of this server's names");
  const std::string self = (req.over_tls ? "https://" : "http://") + req.host;
  const bool same_origin =
      !req.origin.empty() ? req.origin == self : req.referer.substr(0, self.size() + 1) == self + "/";
  if (!same_origin) return plain(403, "a request from another site");
  // Parameters are cut off, so "application/json; charset=utf-8" passes.
  const std::string type = req.content_type.substr(0, req.content_type.find(';'));
  if (type != "application/json") return plain(415, "expected application/json");
  return std::nullopt;
}

std::vector<fs::path> TeacherApi::end_whole() {
  // Held to the end of the function, the callback included, so on_ended_ must not call end_whole()
  // itself: the mutex is not recursive.
  std::lock_guard ending(ending_);
  // The mark comes first, and the entries for both tables are read only after it.
  store_.end();
  const std::vector<Entry> entries = store_.entries();
  const std::vector<fs::path> files = store_.keep_tables(class_csv(entries), class_xlsx(entries));
  bool first = false;
  {
    // Taken only after the tables are written, so written() does not wait for the disk. A
    // LogFailure above leaves told_ false, and a later successful ending still makes the call.
    std::lock_guard lock(mutex_);
    first = !told_;
    told_ = true;
    written_ = files;
  }
  // Called outside mutex_, so the callback may use written() or ended_json() without a deadlock.
  if (first && on_ended_) on_ended_();
  return files;
}

nlohmann::json TeacherApi::ended_json() const {
  nlohmann::json names = nlohmann::json::array();
  // Bare file names are sent, since the folder goes in a field of its own.
  for (const fs::path& f : written()) names.push_back(utf8_path(f.filename()));
  return {{"ended", store_.ended()}, {"folder", store_.place()}, {"files", names}, {"count", store_.count()}};
}

Answer TeacherApi::end_lesson(const ApiRequest& req) {
  // Must stay ahead of end_whole(), which checks no session itself.
  if (const std::optional<Answer> refused = refuse_change(req)) return *refused;
  try {
    end_whole();
  } catch (const LogFailure& failure) {
    return plain(500, failure.what());
  }
  return {200, "application/json", ended_json().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), {}};
}

}  // namespace classroom
