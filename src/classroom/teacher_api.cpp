/*
 * Answers the HTTP requests of the teacher's page: sign-in by a one-time link, the lesson's
 * addresses and QR code, downloads of kept runs, and ending the lesson. A caller asks handles()
 * first and then answer(), which checks method and session and goes on to runs_file() or
 * end_lesson(). TeacherGate decides who holds a session. The page reads its token from
 * /teacher/info and must send it back to end the lesson. Ending closes the ClassLog, writes the
 * CSV and XLSX tables beside it and records the paths that written() returns.
 */
#include "classroom/teacher_api.hpp"

#include <qrencode.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "classroom/class_summary.hpp"
#include "results/file_system.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

ApiAnswer plain(int status, const std::string& message) { return {status, "text/plain; charset=utf-8", message + "\n", {}}; }

// The name goes between the quotes unescaped, so it must hold no quote, backslash or line break.
ApiAnswer attachment(std::string type, std::string bytes, const std::string& name) {
  ApiAnswer a{200, std::move(type), std::move(bytes), {}};
  a.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name + "\""});
  return a;
}

constexpr const char* csv_type = "text/csv; charset=utf-8";
constexpr const char* xlsx_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// Written whole to a passing name, on the disk, and then put in place with
// the folder's entry on the disk too: a failure or a power cut leaves no
// half file under the name the teacher opens once the lesson is said ended.
void write_file(const fs::path& path, const std::string& bytes) {
  namespace files = results::files;
  const std::string target = utf8_path(path);
  // The passing name is in the target's own folder, so the rename stays within one file system.
  const std::string passing = target + ".new";
  // Takes the file's name without its folder, since end_lesson() sends this text to the page in
  // its 500 answer.
  const auto fail = [&](int error) { throw LogFailure(utf8_path(path.filename()) + ": " + files::reason(error)); };
  int error = 0;
  const files::Handle file = files::create(passing, error);
  if (file == files::no_file) fail(error);
  if (!files::write_all(file, bytes, error) || !files::sync(file, error)) {
    files::close_quietly(file);
    files::remove(passing);
    fail(error);
  }
  // The handle is done with by now, so a failure here has only the passing file to take away.
  if (!files::close(file, error) || !files::rename(passing, target, error)) {
    files::remove(passing);
    fail(error);
  }
  // A failure here is reported although the new file already stands under its final name.
  if (!files::sync_folder(utf8_path(path.parent_path()), error)) fail(error);
}

}  // namespace

// Resolves links and dots for showing and writing. When that fails, the plain absolute path serves
// instead.
fs::path TeacherApi::folder() const {
  std::error_code ec;
  fs::path full = fs::weakly_canonical(fs::absolute(dir_), ec);
  return ec ? fs::absolute(dir_) : full;
}

std::string qr_svg(const std::string& text) {
  // Version 0 lets the library pick the smallest code that fits, and the final 1 keeps the text's
  // case. The pointer frees the code on a throw too.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1),
                                                  QRcode_free);
  if (!code) throw std::runtime_error("the address cannot be drawn as a QR code");
  // The QR standard asks for four light modules on each side. A code 25 modules wide gives a whole
  // of 25 + 2 * 4 = 33.
  constexpr int margin = 4;
  const int width = code->width;
  const int whole = width + 2 * margin;
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string(whole) + " " +
                    std::to_string(whole) + "\" shape-rendering=\"crispEdges\">\n<rect width=\"" +
                    std::to_string(whole) + "\" height=\"" + std::to_string(whole) + "\" fill=\"#fff\"/>\n<path d=\"";
  // One run of dark modules a row is one rectangle of the path.
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width;) {
      // Only the lowest bit of a module's byte says dark or light; the other bits describe its
      // role in the code.
      if (!(code->data[y * width + x] & 1)) {
        ++x;
        continue;
      }
      int end = x;
      while (end < width && (code->data[y * width + end] & 1)) ++end;
      // The top row of a corner square is dark from x = 0 to 6, so end is 7 and the path gets "M4
      // 4h7v1h-7z": seven right, one down, seven back, closed.
      svg += "M" + std::to_string(x + margin) + " " + std::to_string(y + margin) + "h" + std::to_string(end - x) +
             "v1h-" + std::to_string(end - x) + "z";
      x = end;
    }
  }
  svg += "\" fill=\"#000\"/>\n</svg>\n";
  return svg;
}

TeacherApi::TeacherApi(TeacherGate& gate, ClassLog& log, fs::path dir, std::vector<std::string> addresses, int port,
                       std::string code, std::function<void()> on_ended)
    : gate_(gate), log_(log), dir_(std::move(dir)), addresses_(std::move(addresses)), port_(port),
      code_(std::move(code)), on_ended_(std::move(on_ended)) {
  // Drawn once, from the first address. With no address qr_ stays empty and /teacher/qr.svg
  // answers 404; an address that cannot be drawn makes the constructor throw.
  if (!addresses_.empty()) qr_ = qr_svg(addresses_.front());
}

bool TeacherApi::handles(std::string_view path) {
  return path == "/teacher/info" || path == "/teacher/qr.svg" || path == "/teacher/runs" ||
         path.substr(0, 14) == "/teacher/runs/" || path == "/teacher/end" || path.substr(0, 14) == "/teacher/once/";
}

// The host is the loopback address because use_once() refuses a request that is not from this PC.
// Each call makes a new token.
std::string TeacherApi::one_time_link(Clock::time_point now) {
  return "http://127.0.0.1:" + std::to_string(port_) + "/teacher/once/" + gate_.make_once(now);
}

std::vector<fs::path> TeacherApi::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

bool TeacherApi::own_host(std::string_view host) const {
  const std::string port = ":" + std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name + port) return true;
  for (const std::string& address : addresses_)
    if ("http://" + std::string(host) + "/" == address) return true;
  return false;
}

// Expects a path that handles() accepted: the last line cuts off 14 characters, and substr throws
// on a shorter path.
ApiAnswer TeacherApi::answer(const ApiRequest& req, Clock::time_point now) {
  const std::string_view path = req.path;
  if (path.substr(0, 14) == "/teacher/once/") {
    // Refused before use_once(), so a request with the wrong method does not spend the link.
    if (!req.get) return {405, "text/plain; charset=utf-8", "use GET\n", {{"Allow", "GET"}}};
    const std::string session = gate_.use_once(path.substr(14), req.own_pc, now);
    if (session.empty())
      return plain(403, "Эта ссылка уже не действует: она открывается один раз, только на компьютере учителя и "
                        "не позже чем через 10 минут. Войдите по коду учителя на странице /teacher.");
    ApiAnswer a{303, "text/plain; charset=utf-8", "", {}};
    a.headers.push_back({"Location", "/teacher"});
    // With no Max-Age the cookie lasts until the browser ends its session. Strict keeps it off
    // requests that start on other sites.
    a.headers.push_back(
        {"Set-Cookie", "modeltest_teacher=" + session + "; Path=/teacher; HttpOnly; SameSite=Strict"});
    return a;
  }
  // Comes before the GET and session checks below because end_lesson() takes a POST and checks the
  // session itself.
  if (path == "/teacher/end") {
    if (!req.post) return {405, "text/plain; charset=utf-8", "use POST\n", {{"Allow", "POST"}}};
    return end_lesson(req);
  }
  if (!req.get) return {405, "text/plain; charset=utf-8", "use GET\n", {{"Allow", "GET, HEAD"}}};
  // Everything below this line needs a session.
  if (!gate_.is_session(req.session)) return plain(401, "the teacher's code is needed");
  if (path == "/teacher/info") {
    const nlohmann::json info{{"addresses", addresses_},
                              {"code", code_},
                              {"folder", utf8_path(folder())},
                              {"ended", log_.ended()},
                              {"token", gate_.page_token(req.session)}};
    return {200, "application/json", info.dump(), {}};
  }
  if (path == "/teacher/qr.svg") {
    if (qr_.empty()) return plain(404, "no address");
    return {200, "image/svg+xml", qr_, {}};
  }
  if (path == "/teacher/runs") {
    nlohmann::json runs = nlohmann::json::array();
    for (const KeptRun& run : kept_runs(dir_))
      runs.push_back({{"name", run.name}, {"count", run.count}, {"time", run.time}});
    return {200, "application/json", nlohmann::json{{"runs", runs}}.dump(), {}};
  }
  return runs_file(path.substr(14));
}

// NAME/zachet, NAME/class.csv or NAME/class.xlsx of a listed run. The name
// is only compared with the listing's; the file opened is the listing's.
ApiAnswer TeacherApi::runs_file(std::string_view rest) {
  // Split at the first slash: "a/b/zachet" gives the name "a" and the rest "b/zachet", which is a
  // 404.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return plain(404, "not found");
  const std::string_view name = rest.substr(0, slash);
  const std::string_view what = rest.substr(slash + 1);
  if (what != "zachet" && what != "class.csv" && what != "class.xlsx") return plain(404, "not found");
  for (const KeptRun& run : kept_runs(dir_)) {
    if (run.name != name) continue;
    const fs::path log = dir_ / kept_folder_name / run.name;
    try {
      if (what == "zachet") {
        std::ifstream in(log, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that did not open leaves the stream failed but not at its end, so the answer is
        // 500 and not an empty download.
        if (!in && !in.eof()) return plain(500, run.name + ": cannot be read");
        return attachment("application/octet-stream", std::move(bytes), run.name);
      }
      const std::vector<Entry> entries = read_kept_run(log);
      if (what == "class.csv") return attachment(csv_type, class_csv(entries), run.name + ".csv");
      return attachment(xlsx_type, class_xlsx(entries), run.name + ".xlsx");
    } catch (const LogFailure& failure) {
      return plain(500, failure.what());
    }
  }
  return plain(404, "no such class");
}

ApiAnswer TeacherApi::end_lesson(const ApiRequest& req) {
  if (!gate_.is_session(req.session)) return plain(401, "the teacher's code is needed");
  const std::string token = gate_.page_token(req.session);
  // page_token() gives an empty text for an unknown session, so an empty token is refused before
  // the two are compared.
  if (req.page_token.empty() || !same_secret(req.page_token, token))
    return plain(403, "the teacher's page must send its token");
  // A foreign domain name pointed at this PC would send an Origin that agrees with its Host, so
  // the host itself must be a known one.
  if (!own_host(req.host)) return plain(403, "not one of this server's names");
  const std::string self = "http://" + req.host;
  const bool same_origin =
      !req.origin.empty() ? req.origin == self : req.referer.substr(0, self.size() + 1) == self + "/";
  if (!same_origin) return plain(403, "a request from another site");
  // Drops parameters: "application/json; charset=utf-8" becomes "application/json". An HTML form
  // cannot send this type, and a script of another site needs the server's consent first.
  const std::string type = req.content_type.substr(0, req.content_type.find(';'));
  if (type != "application/json") return plain(415, "expected application/json");

  // Held to the end of the method, so two requests cannot write the same passing files at once.
  std::lock_guard ending(ending_);
  std::vector<fs::path> files;
  try {
    // The log is ended before its entries are read, or one added in between would be missing from
    // the tables. Both tables come from this one list.
    log_.end();
    const std::vector<Entry> entries = log_.entries();
    const fs::path base = folder() / log_name;
    fs::path csv = base;
    // Appended, not put in place of an extension, so the log's full name stays in the table's
    // name.
    csv += ".csv";
    fs::path xlsx = base;
    xlsx += ".xlsx";
    write_file(csv, class_csv(entries));
    write_file(xlsx, class_xlsx(entries));
    files = {base, csv, xlsx};
  } catch (const LogFailure& failure) {
    return plain(500, failure.what());
  }
  bool first = false;
  {
    // mutex_ is held just for this exchange, so written() does not wait for the disk. A failed
    // attempt returned earlier and left written_ empty, so the next one that succeeds still counts
    // as first.
    std::lock_guard lock(mutex_);
    first = written_.empty();
    written_ = files;
  }
  // Called once, after the files are in place and with mutex_ released, so the callback may use
  // written(). ending_ is still held, so it must not end the lesson again.
  if (first && on_ended_) on_ended_();
  nlohmann::json names = nlohmann::json::array();
  for (const fs::path& f : files) names.push_back(utf8_path(f.filename()));
  const nlohmann::json body{{"ended", true},
                            {"folder", utf8_path(folder())},
                            {"files", names},
                            {"count", log_.count()}};
  return {200, "application/json", body.dump(), {}};
}

}  // namespace classroom
