#include "classroom/server.hpp"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "classroom/class_summary.hpp"
#include "classroom/embedded_files.hpp"
#include "classroom/result_request.hpp"

namespace classroom {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t max_site_bytes = 64 << 20;
constexpr std::size_t max_pages = 10000;
constexpr const char* session_cookie = "modeltest_teacher";
// Each connection holds a worker for as long as it is kept alive, and a
// browser keeps several open to the server it loads a page from: the
// library's default of one worker a core would leave the PCs of a class
// beyond the first few waiting for the others' idle connections to time
// out. Idle workers cost next to nothing.
constexpr std::size_t worker_threads = 160;
constexpr time_t keep_alive_seconds = 5;

const std::map<std::string, std::string> site_types = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},         {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},                 {".ico", "image/x-icon"},
    {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
};

void answer_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

void no_store(httplib::Response& res) { res.set_header("Cache-Control", "no-store"); }

// The session token of the teacher's cookie, or empty.
std::string session_of(const httplib::Request& req) {
  const std::string cookies = req.get_header_value("Cookie");
  const std::string key = std::string(session_cookie) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    if (cookies.compare(at, key.size(), key) == 0) return cookies.substr(at + key.size(), end - at - key.size());
    at = end;
  }
  return {};
}

bool is_json(const httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  return type.rfind("application/json", 0) == 0;
}

}  // namespace

std::map<std::string, SiteFile> read_site(const fs::path& site) {
  std::map<std::string, SiteFile> files;
  std::size_t total = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(site, ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    const auto type = site_types.find(entry.path().extension().string());
    if (type == site_types.end() || name.empty() || name[0] == '.') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    total += bytes.str().size();
    if (total > max_site_bytes) throw LogFailure(site.string() + ": the folder is too large for the browser version");
    files["/" + name] = {type->second, bytes.str()};
  }
  if (ec) throw LogFailure(site.string() + ": " + ec.message());
  if (!files.count("/index.html"))
    throw LogFailure(site.string() + ": no index.html; build the browser version or give --site DIR");
  // The page-side sender is built into the server; a copy in the folder wins.
  if (!files.count("/classroom.js")) {
    const EmbeddedFile sender = embedded_file("classroom.js");
    files["/classroom.js"] = {site_types.at(".js"), std::string(sender.bytes)};
  }
  files["/"] = files["/index.html"];
  return files;
}

ClassroomServer::ClassroomServer(const ServerOptions& options)
    : options_(options),
      log_(options.dir, options.resume),
      gate_(options.teacher_code),
      site_(read_site(options.site)),
      http_(std::make_unique<httplib::Server>()) {
  http_->set_payload_max_length(max_request_bytes);
  http_->set_read_timeout(10, 0);
  http_->set_write_timeout(10, 0);
  http_->set_keep_alive_timeout(keep_alive_seconds);
  http_->new_task_queue = [] { return new httplib::ThreadPool(worker_threads); };
  // Headers and body go out as separate writes: without this, a kept-alive
  // connection waits for the client's delayed acknowledgement each time.
  http_->set_tcp_nodelay(true);
  add_routes();
}

ClassroomServer::~ClassroomServer() = default;

int ClassroomServer::bind() {
  // The library listens with a queue of 5 connections, too few for a class
  // whose pages all send in the same second: the listening socket is
  // caught as it is made and its queue made longer after the bind.
  int listening = -1;
  http_->set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  const int port = options_.port == 0 ? http_->bind_to_any_port(options_.listen)
                                       : (http_->bind_to_port(options_.listen, options_.port) ? options_.port : -1);
  http_->set_socket_options(httplib::default_socket_options);
  if (port >= 0 && listening >= 0) ::listen(listening, SOMAXCONN);
  return port;
}

void ClassroomServer::run() { http_->listen_after_bind(); }

void ClassroomServer::stop() { http_->stop(); }

void ClassroomServer::add_routes() {
  httplib::Server& http = *http_;

  // Students' side.
  http.Post("/api/results", [this](const httplib::Request& req, httplib::Response& res) {
    common_headers(res);
    no_store(res);
    if (!is_json(req)) return answer_text(res, 415, "expected application/json");
    auto checked = check_result_request(req.body);
    if (auto* refusal = std::get_if<Refusal>(&checked)) return answer_text(res, refusal->status, refusal->reason);
    const SentResult& result = std::get<SentResult>(checked);
    try {
      const bool written = log_.add(result, local_time_now());
      res.status = 200;
      res.set_content(nlohmann::json{{"id", result.id}, {"stored", written ? "new" : "repeated"}}.dump(),
                      "application/json");
    } catch (const LogFailure& failure) {
      std::cerr << "modeltest-classroom: " << failure.what() << std::endl;
      answer_text(res, 503, "the result could not be written; it will be sent again");
    }
  });

  http.Post("/api/hello", [this](const httplib::Request& req, httplib::Response& res) {
    common_headers(res);
    no_store(res);
    if (!is_json(req)) return answer_text(res, 415, "expected application/json");
    const nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false, false);
    const auto page = j.is_object() && j.size() == 1 ? j.find("page") : j.end();
    if (page == j.end() || !page->is_string() || !is_result_id(page->get<std::string>()))
      return answer_text(res, 400, "expected {\"page\": UUID}");
    std::lock_guard lock(pages_mutex_);
    if (pages_.size() < max_pages) pages_.insert(page->get<std::string>());
    res.status = 204;
  });

  // The teacher's side.
  for (const char* name : {"teacher.html", "teacher.js", "teacher.css"}) {
    const EmbeddedFile file = embedded_file(name);
    const std::string path = std::string(name) == "teacher.html" ? "/teacher" : std::string("/teacher/") + name;
    const std::string ext = fs::path(name).extension().string();
    http.Get(path, [file, type = site_types.at(ext)](const httplib::Request&, httplib::Response& res) {
      common_headers(res);
      no_store(res);
      res.set_header("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
                     "frame-ancestors 'none'; form-action 'none'");
      res.set_header("X-Frame-Options", "DENY");
      res.set_content(std::string(file.bytes), type);
    });
  }

  http.Post("/teacher/login", [this](const httplib::Request& req, httplib::Response& res) {
    common_headers(res);
    no_store(res);
    const nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false, false);
    const auto code = j.is_object() ? j.find("code") : j.end();
    if (!is_json(req) || code == j.end() || !code->is_string()) return answer_text(res, 400, "expected {\"code\": text}");
    const TeacherGate::Try t = gate_.try_code(req.remote_addr, code->get<std::string>(), Clock::now());
    const std::string retry = std::to_string((t.retry.count() + 999) / 1000);
    switch (t.answer) {
      case TeacherGate::Answer::opened:
        res.set_header("Set-Cookie", std::string(session_cookie) + "=" + t.session +
                                         "; Path=/teacher; HttpOnly; SameSite=Strict");
        return answer_text(res, 200, "welcome");
      case TeacherGate::Answer::wrong:
        res.set_header("Retry-After", retry);
        return answer_text(res, 403, "wrong code");
      case TeacherGate::Answer::wait:
        res.set_header("Retry-After", retry);
        return answer_text(res, 429, "too many wrong codes; wait " + retry + " s");
    }
  });

  const auto teacher_only = [this](auto handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      common_headers(res);
      no_store(res);
      if (!gate_.is_session(session_of(req))) return answer_text(res, 401, "the teacher's code is needed");
      handler(res);
    };
  };
  http.Get("/teacher/class", teacher_only([this](httplib::Response& res) {
             std::size_t pages;
             {
               std::lock_guard lock(pages_mutex_);
               pages = pages_.size();
             }
             res.set_content(class_json(log_.entries(), static_cast<int>(pages)), "application/json");
           }));
  http.Get("/teacher/zachet", teacher_only([this](httplib::Response& res) {
             res.set_header("Content-Disposition", "attachment; filename=\"zachet\"");
             res.set_content(log_.log_bytes(), "application/octet-stream");
           }));
  http.Get("/teacher/class.csv", teacher_only([this](httplib::Response& res) {
             res.set_header("Content-Disposition", "attachment; filename=\"class.csv\"");
             res.set_content(class_csv(log_.entries()), "text/csv; charset=utf-8");
           }));
  http.Get("/teacher/class.xlsx", teacher_only([this](httplib::Response& res) {
             try {
               res.set_header("Content-Disposition", "attachment; filename=\"class.xlsx\"");
               res.set_content(class_xlsx(log_.entries()),
                               "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
             } catch (const LogFailure& failure) {
               answer_text(res, 500, failure.what());
             }
           }));

  // The browser version's own files: a request names one of them exactly,
  // or it is not found; no path from a request reaches the file system.
  http.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    common_headers(res);
    const auto file = site_.find(req.path);
    if (file == site_.end()) return answer_text(res, 404, "not found");
    res.set_header("Cache-Control", "no-cache");
    res.set_content(file->second.bytes, file->second.type);
  });
}

}  // namespace classroom
