// The teacher's page beyond the roster: what it shows of the class
// (/teacher/info: the students' addresses, the code, the folder; the
// address as a QR code at /teacher/qr.svg), the earlier classes of the
// folder with their downloads (/teacher/runs), the one-time link a start
// from the menu opens the page by (/teacher/once/TOKEN) and the end of the
// lesson (POST /teacher/end).
//
// Ending the lesson changes the class, so a request from any other site must
// not be able to do it: besides the session's cookie (SameSite=Strict) it
// needs the page's own token in the X-Modeltest-Token header, a JSON body
// (a plain form cannot send one), and an Origin naming this server as the
// request's Host does (or, without an Origin, a Referer of this server),
// with a Host that is one of this server's own names (behind a trusted
// proxy: the name the proxy was asked by, which the Origin must match).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "classroom/edge/answer.hpp"
#include "classroom/stores/class_log.hpp"
#include "classroom/classes/classes.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {

// The header the teacher's page sends its token in.
inline constexpr const char* page_token_header = "X-Modeltest-Token";
inline constexpr const char* session_cookie = "modeltest_teacher";

// The Set-Cookie values of a session opened at the teacher's page of the
// class `class_code` (empty: the server's own): for that page's path, and
// a session of every class for the classes' pages (/k) as well. `secure`:
// the page came over TLS, and the browser is to send the cookie over TLS
// only.
std::vector<std::string> session_cookies(const std::string& token, const std::string& class_code, const Scope& scope,
                                         bool secure);
// The teacher's page's path of a class: /teacher or /k/CODE/teacher.
std::string teacher_path(const std::string& class_code);

struct ApiRequest {
  bool get = false;   // GET or HEAD
  bool post = false;
  std::string path;   // the target without its query, as sent (not decoded)
  std::string session;
  std::string page_token;
  std::string origin;
  std::string referer;
  std::string host;
  std::string content_type;
  bool own_pc = false;     // the peer is this PC itself
  bool via_proxy = false;  // relayed by a trusted proxy
  bool over_tls = false;   // and taken by it over TLS (https://)
};

// `text` as a QR code (error correction M), drawn as SVG: one square a
// module, with the four-module margin the readers need. Throws
// std::runtime_error when it cannot be made.
std::string qr_svg(const std::string& text);

class TeacherApi {
 public:
  // The teacher's page of `lesson`. `addresses`: the class's students'
  // addresses ("http://A:PORT/" or "http://A:PORT/k/CODE/"), the first
  // for the QR code; `port`: the server's port; `code`: the teacher's code
  // the page may show (empty: none); `on_ended` is called once the lesson
  // is ended and its files written.
  TeacherApi(TeacherGate& gate, Lesson& lesson, std::vector<std::string> addresses, int port, std::string code,
             std::function<void()> on_ended);

  // Whether the path (within the class's address: /teacher/...) is one of
  // these (every other one is the server's).
  static bool handles(std::string_view path);
  Answer answer(const ApiRequest& request, Clock::time_point now);

  // Whether the session may see this class: one of every class or of this
  // one.
  bool allowed(std::string_view session) const;
  // The refusal of a request whose session may not change this class
  // (see above), or nothing.
  std::optional<Answer> refuse_change(const ApiRequest& request) const;

  // The one-time link for the opener: http://127.0.0.1:PORT/teacher/once/TOKEN.
  std::string one_time_link(Clock::time_point now);

  // The files the end of the lesson wrote (full paths), empty before.
  std::vector<std::filesystem::path> written() const;

  // Ends the lesson whole: marked ended, then its tables written beside
  // its results; the files written (as written() gives them). Again after
  // an end, the tables are written again. LogFailure when the mark or a
  // table cannot be written.
  std::vector<std::filesystem::path> end_whole();
  // The answer to an end: the folder, the files and the count.
  nlohmann::json ended_json() const;

 private:
  Answer end_lesson(const ApiRequest& request);
  Answer runs_file(std::string_view rest);
  bool own_host(std::string_view host) const;

  TeacherGate& gate_;
  Lesson& lesson_;
  ClassStore& store_;
  std::vector<std::string> addresses_;
  int port_;
  std::string code_;
  std::function<void()> on_ended_;
  std::string qr_;  // made once
  // One ending at a time: two tabs of the page may both send it, and the
  // tables are written through passing files of fixed names.
  std::mutex ending_;
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> written_;
  bool told_ = false;  // on_ended was called
};

}  // namespace classroom
