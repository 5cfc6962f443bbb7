#include "classroom/edge/server.hpp"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <variant>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "classroom/classes/class_summary.hpp"
#include "classroom/classes/classes.hpp"
#include "classroom/edge/embedded_files.hpp"
#include "classroom/classes/folder_classes.hpp"
#include "classroom/classes/progress_board.hpp"
#include "classroom/edge/proxy_header.hpp"
#include "classroom/edge/result_request.hpp"
#include "classroom/teacher/teacher_api.hpp"
#include "classroom/teacher/teacher_gate.hpp"
#include "console/system_reason.hpp"

namespace classroom {

#ifdef _WIN32
namespace {
// Closing the console window, logging off or shutting down: the server is
// stopped as by Ctrl+C, and the program ends when main returns (after the
// result being written), or when Windows ends it a few seconds later.
std::mutex console_mutex;
ClassroomServer* console_server = nullptr;
BOOL WINAPI on_console_event(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return FALSE;  // the C library's SIGINT and SIGBREAK
  {
    std::lock_guard<std::mutex> lock(console_mutex);
    if (!console_server) return FALSE;
    console_server->stop();
    console_server = nullptr;
  }
  Sleep(INFINITE);
  return TRUE;
}
}  // namespace
#endif

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t max_site_bytes = 64 << 20;

// The edge's limits (see server.hpp).
constexpr std::size_t max_header_bytes = 8192;
constexpr std::size_t max_target_bytes = 2048;
constexpr std::size_t max_buffer_bytes = max_header_bytes + max_request_bytes + 1024;
constexpr auto request_deadline = std::chrono::seconds(5);
constexpr auto idle_deadline = std::chrono::seconds(5);
constexpr auto write_deadline = std::chrono::seconds(10);
// After a refusal whose body was not read: what the client still sends is
// read and dropped for this long, so that it sees the answer rather than a
// reset connection.
constexpr auto drain_deadline = std::chrono::seconds(1);
constexpr std::size_t max_drained_bytes = 2 << 20;
constexpr int max_connections_per_address = 32;
constexpr double result_burst = 20;
constexpr double results_per_second = 1.0 / 3;

const std::map<std::string, std::string> site_types = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},         {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},                 {".ico", "image/x-icon"},
    {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
};

constexpr const char* teacher_page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "frame-ancestors 'none'; form-action 'none'";

// The guide is one page with its own style and pictures, and no scripts.
constexpr const char* guide_policy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'; form-action 'none'";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


// The students' page: the browser version (its style inline, its program
// WebAssembly that the page compiles) and the sender beside it.
constexpr const char* student_page_policy =
    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self' blob:; img-src 'self' data: blob:; media-src 'self' blob:; frame-ancestors 'none'; "
    "form-action 'none'; base-uri 'none'";

constexpr std::string_view class_prefix = "/k/";

// The path of a request target: all before its query.
std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

// An IPv4 client that came to an IPv6 socket (::ffff:a.b.c.d) is that
// IPv4 address, for every rule that looks at addresses.
net::ip::address plain_address(const net::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
  return a;
}

bool is_own_pc(const net::ip::address& a) {
  const net::ip::address p = plain_address(a);
  return p.is_loopback() && (p.is_v6() || p == net::ip::make_address_v4("127.0.0.1"));
}

// The name of a Host header, lower case, without its port ("[::1]:80" is
// "::1").
std::string host_name_of(std::string_view host) {
  host = trim(host);
  if (host.starts_with("[")) {
    const std::size_t close = host.find(']');
    return close == std::string_view::npos ? std::string() : lower(host.substr(1, close - 1));
  }
  return lower(host.substr(0, host.find(':')));
}

// --- per address --------------------------------------------------------------

class Addresses {
 public:
  enum class Open { admitted, address_full, server_full };
  explicit Addresses(std::size_t cap) : cap_(cap) {}
  // Whether a connection is taken. `own_pc`: the connection is the
  // teacher's PC's own (see Connection), which is not limited per address.
  Open open(const net::ip::address& a, bool own_pc) {
    std::lock_guard lock(mutex_);
    if (total_ >= cap_) return Open::server_full;
    if (!own_pc) {
      Address& entry = by_address_[client_key(a.to_string())];
      if (entry.connections >= max_connections_per_address) return Open::address_full;
      ++entry.connections;
    }
    ++total_;
    return Open::admitted;
  }
  void close(const net::ip::address& a, bool own_pc) {
    std::lock_guard lock(mutex_);
    --total_;
    if (own_pc) return;
    const auto it = by_address_.find(client_key(a.to_string()));
    if (it != by_address_.end()) --it->second.connections;
  }
  // Takes one result from the address's bucket; the seconds until the next
  // one may come when there is none (rounded up: asked again then, the
  // bucket has one).
  std::optional<int> take_result(const net::ip::address& a, bool own_pc, Clock::time_point now) {
    if (own_pc) return std::nullopt;
    std::lock_guard lock(mutex_);
    Address& entry = by_address_[client_key(a.to_string())];
    const double since = std::chrono::duration<double>(now - entry.filled).count();
    entry.tokens = std::min(result_burst, entry.tokens + since * results_per_second);
    entry.filled = now;
    if (entry.tokens >= 1) {
      entry.tokens -= 1;
      return std::nullopt;
    }
    return std::max(1, static_cast<int>(std::ceil((1 - entry.tokens) / results_per_second)));
  }
  // A result taken from the bucket and then not kept (the store out of
  // reach): its token is the address's again.
  void give_back_result(const net::ip::address& a, bool own_pc) {
    if (own_pc) return;
    std::lock_guard lock(mutex_);
    Address& entry = by_address_[client_key(a.to_string())];
    entry.tokens = std::min(result_burst, entry.tokens + 1);
  }
  // Forgets the addresses that hold nothing: no connection, a full bucket.
  void sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = by_address_.begin(); it != by_address_.end();) {
      const double since = std::chrono::duration<double>(now - it->second.filled).count();
      const bool full = it->second.tokens + since * results_per_second >= result_burst;
      it = it->second.connections == 0 && full ? by_address_.erase(it) : std::next(it);
    }
  }

 private:
  struct Address {
    int connections = 0;
    double tokens = result_burst;
    Clock::time_point filled = Clock::now();
  };
  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::size_t total_ = 0;
  std::unordered_map<std::string, Address> by_address_;  // by client_key
};

// The connections the server takes at most: what the open-file limit
// leaves beside the descriptors its files, classes and store need, so that
// one past it is answered 503 rather than left unaccepted.
std::size_t connections_for_file_limit() {
  constexpr std::size_t most = 20000;
#ifdef _WIN32
  return most;
#else
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
  const std::size_t files = static_cast<std::size_t>(limit.rlim_cur);
  const std::size_t headroom = std::max<std::size_t>(64, files / 4);
  return files > headroom + 16 ? std::min(most, files - headroom) : 16;
#endif
}

// The JSON of a small body, or the refusal of it.
std::variant<nlohmann::json, Answer> json_body(const Request& req) {
  if (!is_json_type(req.header("Content-Type"))) return plain(415, "expected application/json");
  // A byte order mark is no part of JSON (and a page never sends one).
  if (req.body.starts_with("\xEF\xBB\xBF")) return plain(400, "a JSON body never begins with a byte order mark");
  nlohmann::json j = nlohmann::json::parse(req.body, nullptr, false, false);
  if (j.is_discarded()) return plain(400, "the body is not JSON");
  return j;
}

// The JSON of a POST's body, or the refusal of the request.
std::variant<nlohmann::json, Answer> posted_json(const Request& req) {
  if (!req.is_post()) return wrong_method("POST", "POST");
  return json_body(req);
}

// A POST's body as `check` takes it, or the refusal of the request.
template <class Value, class Check>
std::variant<Value, Answer> checked_post(const Request& req, Check check) {
  auto parsed = posted_json(req);
  if (auto* refused = std::get_if<Answer>(&parsed)) return std::move(*refused);
  auto checked = check(req.body);
  if (auto* refusal = std::get_if<Refusal>(&checked)) return plain(refusal->status, refusal->reason);
  return std::get<Value>(std::move(checked));
}

// The count of students the teacher's page has (?since=N), when it has
// them of this run (&run=...).
std::size_t since_of(std::string_view query, const std::string& run) {
  std::size_t n = 0;
  bool same_run = false;
  constexpr std::string_view since_key = "since=", run_key = "run=";
  for (std::string_view rest = query; !rest.empty();) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (pair.starts_with(since_key)) {
      const std::string_view v = pair.substr(since_key.size());
      std::from_chars(v.data(), v.data() + v.size(), n);
    }
    if (pair.starts_with(run_key) && pair.substr(run_key.size()) == run) same_run = true;
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
  }
  return same_run ? n : 0;
}

// A request whose headers are in, before any of its body is read: a
// refusal when its body may not be read at all.
std::optional<Answer> refuse_before_body(const http::request_parser<http::empty_body>& parser) {
  const auto& req = parser.get();
  if (req.find(http::field::content_encoding) != req.end()) return plain(415, "a request body is never encoded");
  if (req.find(http::field::transfer_encoding) != req.end())
    return plain(411, "a request body needs a Content-Length of at most 4096");
  const auto length = parser.content_length();
  if (req.method() == http::verb::post && !length) return plain(411, "a Content-Length is needed");
  if (length && *length > max_request_bytes) return plain(413, "a request body is at most 4096 bytes");
  return std::nullopt;
}

Answer with_header(Answer a, std::string name, std::string value) {
  a.headers.emplace_back(std::move(name), std::move(value));
  return a;
}

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// --- the server's state and its handlers --------------------------------------

struct ClassroomServer::State {
  ServerOptions options;
  // The classes and the teachers' sessions: the folder's and the server's
  // memory unless the options give others.
  std::shared_ptr<Classes> classes;
  FolderClasses* folder = nullptr;  // when they are the folder's
  std::shared_ptr<TeacherSessions> sessions;
  Lesson& own;  // the server's own class, at "/"
  TeacherGate gate;
  std::map<std::string, SiteFile> site;
  std::map<std::string, SiteFile> guide;  // /help/ and /help/NAME
  std::map<std::string, SiteFile> page = teacher_page_files();  // /teacher and its script and style
  std::size_t cap = connections_for_file_limit();
  Addresses addresses{cap};

  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer sweeper{io};
  net::signal_set signals{io};
  // Every answer but a file's is made on these threads, so that no
  // connection's thread waits on the disk, the database or a hash: results
  // are written here (each reaches the disk before it is acknowledged).
  // The teacher's sign-ins have threads of their own: a crowd guessing
  // codes (each guess a slow hash) never keeps a student's page waiting.
  net::thread_pool workers{4};
  net::thread_pool sign_ins{2};
  std::atomic<bool> stopping{false};
  bool signals_watched = false;  // stop_on_signals() was called

  // --- behind a load balancer ---
  // The proxies whose connections begin with a PROXY header naming the
  // client they relay; every other peer is its own client.
  std::vector<net::ip::address> trusted_proxies;
  bool is_trusted_proxy(const net::ip::address& a) const {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), plain_address(a)) != trusted_proxies.end();
  }
  // Set when a result could not be written: the server takes no more
  // results until it is started again (GET /healthz says so).
  std::atomic<bool> write_failed{false};
  Answer health();
  std::mutex health_mutex;
  Clock::time_point store_asked{};
  bool store_answered = true;
  // The last error of a class's store that was not "out of reach", for
  // /healthz to name for a while.
  std::string store_failure;
  Clock::time_point store_failed_at{};
  // --- end of behind a load balancer ---

  // The names (lower case, no port) the students' API and the teacher's
  // pages answer for; known at bind().
  std::set<std::string> served_names;

  // Each class's teacher's page beyond the roster (its info, QR code,
  // earlier runs and the end of the lesson; the server's own class's
  // one-time links): made when the port is known, at bind() or when a
  // class is opened after it.
  std::mutex apis_mutex;
  std::map<const Lesson*, std::unique_ptr<TeacherApi>> apis;
  int port = 0;
  std::vector<std::string> student_addresses;  // "http://A:PORT/", known at bind()
  TeacherApi* api_of(Lesson& lesson);
  // After a lesson's end: once the server's own lesson and every class
  // opened on it are ended, the server stops a few seconds later (the
  // pages are answered first); while a class is at work it serves on.
  void after_an_end();
  net::steady_timer end_timer{io};

  explicit State(const ServerOptions& o)
      : options(o),
        classes(o.classes ? o.classes
                          : std::make_shared<FolderClasses>(o.dir, o.resume, max_classes,
                                                            o.classes_by_menu_rule ? FolderClasses::by_menu_rule
                                                                                   : FolderClasses::as_own)),
        sessions(o.sessions ? o.sessions : std::make_shared<MemorySessions>()), own(classes->own_class()),
        gate(o.teacher_code, *sessions), site(o.site.empty() ? built_in_site() : read_site(o.site)),
        guide(guide_files()) {
    for (const std::string& a : o.trusted_proxies) trusted_proxies.push_back(plain_address(net::ip::make_address(a)));
    folder = dynamic_cast<FolderClasses*>(classes.get());
  }

  void accept();
  void sweep();

  // Where a request is answered: on the connection's thread (a file of
  // the site, which waits on nothing), on a worker, or on a sign-in's.
  enum class Lane { edge, work, sign_in };
  Lane lane_of(const Request& req) const;
  // The whole URL space (see ClassroomServer::answer), and it with every
  // error turned into its answer.
  Answer route(const Request& req);
  Answer answer_safely(const Request& req);

  bool serves_name(const Request& req) const;
  Answer file(std::string_view path, bool own_class, const Request& req) const;
  Answer teacher_page(Lesson& lesson, std::string_view path, std::string_view query, const Request& req);
  Answer hello(Lesson& lesson, const Request& req);
  Answer log_in(Lesson& lesson, const Request& req);
  Answer take_progress(Lesson& lesson, const Request& req);
  Answer write_result(Lesson& lesson, const Request& req);
  // GET /teacher/classes (the classes, for a session of every class) and
  // POST (a new one, guarded as every change is).
  Answer classes_desk(Lesson& lesson, const Request& req);
  // POST /teacher/end of the server's own class.
  Answer end_own(const Request& req);
};

namespace {

// What the teacher's page's requests carry, for TeacherApi; `path` is the
// one within the class's address.
ApiRequest api_request(const Request& req, std::string_view path) {
  ApiRequest r;
  r.get = req.is_get();
  r.post = req.is_post();
  r.path = std::string(path);
  r.session = session_of(req.header("Cookie"));
  r.page_token = std::string(req.header(page_token_header));
  r.origin = std::string(req.header("Origin"));
  r.referer = std::string(req.header("Referer"));
  r.host = std::string(req.header("Host"));
  r.content_type = lower(trim(req.header("Content-Type")));
  r.own_pc = req.own_pc;
  r.via_proxy = req.via_proxy;
  r.over_tls = req.over_tls;
  return r;
}

net::ip::address client_of(const Request& req) {
  beast::error_code ec;
  const net::ip::address a = net::ip::make_address(req.client, ec);
  return ec ? net::ip::address() : plain_address(a);
}

// The client the per-address tables count a request by (client_key).
std::string counted_name(const Request& req) { return client_key(client_of(req).to_string()); }

nlohmann::json class_card(Lesson& lesson, const std::vector<std::string>& addresses) {
  nlohmann::json at = nlohmann::json::array();
  for (const std::string& a : addresses) at.push_back(a + "k/" + lesson.code() + "/");
  const std::size_t count = lesson.store().count();
  return {{"code", lesson.code()},
          {"name", lesson.name()},
          {"addresses", at},
          {"teacher", teacher_path(lesson.code())},
          {"count", count},
          {"started", std::max(lesson.pages(), count)},
          {"ended", lesson.store().ended()}};
}

}  // namespace

ClassroomServer::State::Lane ClassroomServer::State::lane_of(const Request& req) const {
  std::string_view path = target_path(req.target);
  if (path.starts_with(class_prefix))
    path = path.substr(std::min(path.size(), class_prefix.size() + class_code_length));
  else if (req.is_get() && (site.count(std::string(path)) || path == "/help" || path.starts_with("/help/")))
    return Lane::edge;
  return path == "/teacher/login" ? Lane::sign_in : Lane::work;
}

bool ClassroomServer::State::serves_name(const Request& req) const {
  // Behind a trusted proxy the name is the proxy's, which its operator
  // chose; a page of another site never reaches this PC through it.
  if (req.via_proxy) return true;
  return served_names.count(host_name_of(req.header("Host"))) > 0;
}

Answer ClassroomServer::State::answer_safely(const Request& req) {
  try {
    return route(req);
  } catch (const StoreUnavailable&) {
    // The class's database out of reach for now: nothing was kept, and
    // the page asks again (a result it sends again).
    return plain(503, "the class's store cannot be reached now; try again");
  } catch (const std::exception& failure) {
    const std::string what = req.method + " " + std::string(target_path(req.target)) + ": " + failure.what();
    std::cerr << "modeltest-classroom: " << what << std::endl;
    if (dynamic_cast<const LogFailure*>(&failure)) {
      std::lock_guard lock(health_mutex);
      store_failure = failure.what();
      store_failed_at = Clock::now();
    }
    return plain(500, "Ошибка сервера: " + what);
  } catch (...) {
    std::cerr << "modeltest-classroom: " << req.method << " " << target_path(req.target) << ": an unknown error"
              << std::endl;
    return plain(500, "Ошибка сервера");
  }
}

Answer ClassroomServer::State::route(const Request& req) {
  // /k/CODE/... is the class CODE's, everything else the server's own
  // class's. A code no class has is not found, and makes nothing.
  std::string_view target = req.target;
  Lesson* lesson = &own;
  if (target.starts_with(class_prefix)) {
    const std::string_view code = target.substr(class_prefix.size(), class_code_length);
    const std::string_view rest = target.substr(std::min(target.size(), class_prefix.size() + class_code_length));
    lesson = is_class_code(code) ? classes->find(code) : nullptr;
    if (lesson && (rest.empty() || rest[0] == '?'))
      return {301, "text/plain; charset=utf-8", "", {{"Location", "/k/" + std::string(code) + "/"}}};
    if (!lesson || rest[0] != '/') return plain(404, "not found");
    target = rest;
  }
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  const bool own_class = lesson == &own;

  if (own_class && path == "/healthz") return req.is_get() ? health() : wrong_method("GET", "GET, HEAD");
  const bool api = path.starts_with("/api/");
  const bool teachers = path == "/teacher" || path.starts_with("/teacher/");
  if (!api && !teachers) return req.is_get() ? file(path, own_class, req) : wrong_method("GET", "GET, HEAD");
  // A page of another site, sent to this PC by a name of that site's.
  if (!serves_name(req))
    return plain(421, "Этот сервер не отвечает на запросы для имени «" + std::string(req.header("Host")) +
                          "»: откройте его по адресу, который показан учителю.");
  if (api) {
    if (path == "/api/results") return write_result(*lesson, req);
    if (path == "/api/hello") return hello(*lesson, req);
    if (path == "/api/progress") return take_progress(*lesson, req);
    return plain(404, "not found");
  }
  if (path == "/teacher/login") return log_in(*lesson, req);
  if (path == "/teacher/classes") return classes_desk(*lesson, req);
  if (own_class && path == "/teacher/end" && req.is_post()) return end_own(req);
  if (TeacherApi::handles(path)) {
    if (TeacherApi* teacher_api = api_of(*lesson)) return teacher_api->answer(api_request(req, path), Clock::now());
    return plain(404, "not found");
  }
  return teacher_page(*lesson, path, query, req);
}

// For a load balancer: whether this server takes results, in one line.
Answer ClassroomServer::State::health() {
  if (stopping) return plain(503, "the server is stopping");
  if (write_failed) return plain(503, "a result could not be written");
  {
    // The store is asked at most once a second, whatever a balancer's
    // checks add up to.
    std::lock_guard lock(health_mutex);
    const auto now = Clock::now();
    if (now - store_asked >= std::chrono::seconds(1)) {
      store_answered = own.store().answers();
      store_asked = Clock::now();
    }
    if (!store_answered) return plain(503, "the class's store cannot be reached");
    if (!store_failure.empty() && now - store_failed_at < std::chrono::seconds(10))
      return plain(503, "the class's store failed: " + store_failure);
  }
  if (own.store().ended()) return plain(503, "the lesson has ended");
  return plain(200, "ok");
}

Answer ClassroomServer::State::file(std::string_view path, bool own_class, const Request& req) const {
  // The guide's pictures are named relative to its page, so the page is
  // at /help/; it is the server's, not a class's.
  if (!own_class && path.starts_with("/help")) return plain(404, "not found");
  if (path == "/help") return {301, "text/plain; charset=utf-8", "/help/\n", {{"Location", "/help/"}}};
  if (path.starts_with("/help/")) {
    const auto found = guide.find(std::string(path));
    if (found == guide.end()) return plain(404, "not found");
    return send_file(found->second, req, {{"Content-Security-Policy", guide_policy}});
  }
  const auto found = site.find(std::string(path));
  if (found == site.end()) return plain(404, "not found");
  if (!found->second.type.starts_with("text/html")) return send_file(found->second, req);
  return send_file(found->second, req,
                   {{"Content-Security-Policy", student_page_policy}, {"X-Frame-Options", "DENY"}});
}

Answer ClassroomServer::State::teacher_page(Lesson& lesson, std::string_view path, std::string_view query,
                                            const Request& req) {
  if (!req.is_get()) return wrong_method("GET", "GET, HEAD");
  if (const auto file = page.find(std::string(path)); file != page.end())
    return send_file(file->second, req, {{"Content-Security-Policy", teacher_page_policy}, {"X-Frame-Options", "DENY"}});
  enum class What { class_json, progress, zachet, csv, xlsx };
  static const std::map<std::string_view, What> data = {{"/teacher/class", What::class_json},
                                                         {"/teacher/progress", What::progress},
                                                         {"/teacher/zachet", What::zachet},
                                                         {"/teacher/class.csv", What::csv},
                                                         {"/teacher/class.xlsx", What::xlsx}};
  const auto wanted = data.find(path);
  if (wanted == data.end()) return plain(404, "not found");
  const std::optional<TeacherSession> session = gate.session(session_of(req.header("Cookie")));
  if (!session || !session->scope.reaches(lesson.code())) return plain(401, "the teacher's code is needed");
  ClassStore& store = lesson.store();
  const auto attachment = [](Answer a, const char* name) {
    return with_header(std::move(a), "Content-Disposition", std::string("attachment; filename=\"") + name + "\"");
  };
  switch (wanted->second) {
    case What::class_json:
      return {200, "application/json", lesson.roster_since(since_of(query, store.run_identity())), {}};
    case What::progress:
      return {200, "application/json", lesson.progress().json(), {}};
    case What::zachet:
      return attachment({200, "application/octet-stream", store.log_bytes(), {}}, "zachet");
    case What::csv:
      return attachment({200, "text/csv; charset=utf-8", class_csv(store.entries()), {}}, "class.csv");
    case What::xlsx:
      return attachment(
          {200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", class_xlsx(store.entries()), {}},
          "class.xlsx");
  }
  return plain(404, "not found");
}

Answer ClassroomServer::State::hello(Lesson& lesson, const Request& req) {
  auto parsed = posted_json(req);
  if (auto* refused = std::get_if<Answer>(&parsed)) return std::move(*refused);
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  const auto page = j.is_object() && j.size() == 1 ? j.find("page") : j.end();
  if (page == j.end() || !page->is_string() || !is_result_id(page->get<std::string>()))
    return plain(400, "expected {\"page\": UUID}");
  const std::string id = page->get<std::string>();
  lesson.hello(id, client_of(req).to_string(), req.own_pc);
  // A page of an ended lesson is told so: its results go to the teacher
  // as files.
  return {200, "application/json",
          nlohmann::json{{"run", lesson.store().run_identity()}, {"ended", lesson.store().ended()}}.dump(), {}};
}

// The server's code opens every class; a class's own code, at its
// address, that class.
Answer ClassroomServer::State::log_in(Lesson& lesson, const Request& req) {
  auto parsed = posted_json(req);
  if (auto* refused = std::get_if<Answer>(&parsed)) return std::move(*refused);
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  const auto code = j.is_object() ? j.find("code") : j.end();
  if (code == j.end() || !code->is_string()) return plain(400, "expected {\"code\": text}");
  TeacherGate::OtherCode other;
  const std::string class_code = lesson.code();
  if (!class_code.empty())
    other = [this, &class_code](std::string_view typed) -> std::optional<Scope> {
      if (!classes->code_opens(class_code, typed)) return std::nullopt;
      return Scope{class_code};
    };
  const TeacherGate::Try t = gate.try_code(counted_name(req), req.own_pc, code->get<std::string>(), Clock::now(), other);
  const std::string retry = std::to_string((t.retry.count() + 999) / 1000);
  switch (t.answer) {
    case TeacherGate::Answer::opened: {
      Answer a = plain(200, "welcome");
      const std::optional<TeacherSession> opened = gate.session(t.session);
      for (const std::string& cookie : session_cookies(t.session, class_code, opened ? opened->scope : Scope{class_code},
                                                       req.over_tls))
        a.headers.emplace_back("Set-Cookie", cookie);
      return a;
    }
    case TeacherGate::Answer::wrong:
      return with_header(plain(403, "wrong code"), "Retry-After", retry);
    case TeacherGate::Answer::wait:
      break;
  }
  return with_header(plain(429, "too many wrong codes; wait " + retry + " s"), "Retry-After", retry);
}

// Never a mark: only what the teacher's page shows.
Answer ClassroomServer::State::take_progress(Lesson& lesson, const Request& req) {
  auto checked = checked_post<ProgressUpdate>(req, check_progress_request);
  if (auto* refused = std::get_if<Answer>(&checked)) return std::move(*refused);
  const ProgressUpdate& update = std::get<ProgressUpdate>(checked);
  ProgressBoard& progress = lesson.progress();
  const std::string client = counted_name(req);
  if (!req.own_pc) {
    if (const auto wait = progress.take(client, Clock::now()))
      return with_header(plain(429, "too many updates from this address"), "Retry-After", std::to_string(*wait));
  }
  if (update.run != lesson.store().run_identity()) return plain(409, "this page belongs to another lesson");
  if (progress.update(update, client) == ProgressBoard::Outcome::not_started)
    return plain(403, "this page has not said hello");
  return {204, "text/plain; charset=utf-8", "", {}};
}

Answer ClassroomServer::State::write_result(Lesson& lesson, const Request& req) {
  auto checked = checked_post<SentResult>(req, check_result_request);
  if (auto* refused = std::get_if<Answer>(&checked)) return std::move(*refused);
  const SentResult& result = std::get<SentResult>(checked);
  const net::ip::address client = client_of(req);
  if (const auto wait = addresses.take_result(client, req.own_pc, Clock::now()))
    return with_header(plain(429, "too many results from this address"), "Retry-After", std::to_string(*wait));
  // Both refusals are 409 (the page keeps the result and offers it as a
  // file); the end of its own lesson is told apart, in JSON.
  const Answer lesson_ended{409, "application/json", R"({"lesson":"ended"})", {}};
  try {
    if (result.run != lesson.store().run_identity()) return plain(409, "this result belongs to another lesson");
    if (lesson.store().ended()) return lesson_ended;
    const bool written = lesson.store().add(result, local_time_now());
    lesson.progress().result_arrived(result.name, counted_name(req));
    return {200, "application/json",
            nlohmann::json{{"id", result.id}, {"stored", written ? "new" : "repeated"}}.dump(), {}};
  } catch (const LessonEnded&) {
    return lesson_ended;
  } catch (const StoreUnavailable&) {
    // Not kept, and nothing is broken for good: the page sends again, and
    // the try it made is not counted against its PC.
    addresses.give_back_result(client, req.own_pc);
    return plain(503, "the result could not be stored now; it will be sent again");
  } catch (const LogFailure& failure) {
    std::cerr << "modeltest-classroom: " << failure.what() << std::endl;
    write_failed = true;
    return plain(503, "the result could not be written; it will be sent again");
  }
}

Answer ClassroomServer::State::classes_desk(Lesson& lesson, const Request& req) {
  TeacherApi* api = &lesson == &own ? api_of(own) : nullptr;
  if (!api) return plain(404, "not found");
  const ApiRequest r = api_request(req, "/teacher/classes");
  if (r.get) {
    const std::optional<TeacherSession> session = gate.session(r.session);
    if (!session) return plain(401, "the teacher's code is needed");
    if (!session->scope.every_class()) return plain(403, "the server's code is needed");
    nlohmann::json list = nlohmann::json::array();
    for (Lesson* l : classes->list()) list.push_back(class_card(*l, student_addresses));
    return {200, "application/json", dump(nlohmann::json{{"classes", list}, {"max", max_classes}}), {}};
  }
  if (!r.post) return wrong_method("GET or POST", "GET, HEAD, POST");
  if (std::optional<Answer> refused = api->refuse_change(r)) return std::move(*refused);
  // A class opened now would keep a server whose own lesson is over
  // running for nobody.
  if (own.store().ended()) return plain(409, "Урок закончен: новые классы на этом сервере не открываются.");
  auto parsed = json_body(req);
  if (auto* refused = std::get_if<Answer>(&parsed)) return std::move(*refused);
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  const auto name = j.is_object() && j.size() == 1 ? j.find("name") : j.end();
  if (name == j.end() || !name->is_string()) return plain(400, "expected {\"name\": text}");
  try {
    const Classes::Opened opened = classes->open(name->get<std::string>());
    nlohmann::json card = class_card(opened.lesson, student_addresses);
    card["teacherCode"] = opened.teacher_code;
    return {201, "application/json", dump(card), {}};
  } catch (const ClassRefused& refused) {
    return plain(400, refused.what());
  }
}

// The classes still at work are ended with the server's own lesson when
// the page asks for it ({"others": "end"}), each whole and before it;
// otherwise ({"others": "keep"}, or {}) they go on, and so does the server,
// until the last of them is ended on its own page.
Answer ClassroomServer::State::end_own(const Request& req) {
  TeacherApi* api = api_of(own);
  if (!api) return plain(404, "not found");
  if (std::optional<Answer> refused = api->refuse_change(api_request(req, "/teacher/end"))) return std::move(*refused);
  auto parsed = json_body(req);
  if (auto* refused = std::get_if<Answer>(&parsed)) return std::move(*refused);
  const nlohmann::json& j = std::get<nlohmann::json>(parsed);
  const auto others = j.is_object() ? j.find("others") : j.end();
  if (!j.is_object() || j.size() > 1 || (j.size() == 1 && others == j.end()) ||
      (others != j.end() && *others != "end" && *others != "keep"))
    return plain(400, "expected {} or {\"others\": \"end\" or \"keep\"}");
  const bool end_others = others != j.end() && *others == "end";
  nlohmann::json ended_with = nlohmann::json::array();
  try {
    if (end_others)
      for (Lesson* lesson : classes->list()) {
        if (lesson->store().ended()) continue;
        TeacherApi* class_api = api_of(*lesson);
        if (!class_api) return plain(404, "not found");
        nlohmann::json card = class_card(*lesson, student_addresses);
        class_api->end_whole();
        nlohmann::json done = class_api->ended_json();
        done["name"] = lesson->name();
        done["code"] = lesson->code();
        done["started"] = card["started"];
        ended_with.push_back(std::move(done));
      }
    api->end_whole();
  } catch (const LogFailure& failure) {
    return plain(500, failure.what());
  }
  nlohmann::json at_work = nlohmann::json::array();
  for (Lesson* lesson : classes->list())
    if (!lesson->store().ended()) at_work.push_back(class_card(*lesson, student_addresses));
  nlohmann::json body = api->ended_json();
  body["classes"] = std::move(ended_with);
  body["atWork"] = std::move(at_work);
  return {200, "application/json", dump(body), {}};
}

// Called on the worker that ended a lesson: the classes are asked there
// (a database's may wait), and only the timer is set on the edge's threads.
void ClassroomServer::State::after_an_end() {
  if (!own.store().ended()) return;
  for (Lesson* lesson : classes->list())
    if (!lesson->store().ended()) return;
  net::post(io, [this] {
    end_timer.expires_after(std::chrono::seconds(3));
    end_timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      stopping = true;
      io.stop();
    });
  });
}

namespace {

// One connection: it reads a request within the edge's limits and
// deadlines, hands it to the server's answer (on a worker unless it is a
// file of the site) and writes the answer back on its own strand. What it
// holds at most: its read buffer (8 KB of headers, 4 KB of body and 1 KB
// more), the request parsed from it (the same bytes again), the answer's
// header lines (under 2 KB) and 2 KB to drain into: about 30 KB, and a
// reference to the answer's bytes, which a file of the site shares with
// every other connection sending it.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `proxied`: the peer is a trusted proxy, and the connection is admitted
  // once its PROXY header has named the client.
  Connection(ClassroomServer::State& state, tcp::socket socket, net::ip::address address, Addresses::Open admitted,
          bool proxied = false)
      : state_(state), stream_(std::move(socket)), address_(address),
        own_pc_(!proxied && is_own_pc(address)), proxied_(proxied), via_proxy_(proxied), admitted_(admitted) {}
  ~Connection() {
    if (admitted_ == Addresses::Open::admitted) state_.addresses.close(address_, own_pc_);
  }

  void start() {
    if (proxied_) return read_proxy_header();
    if (admitted_ != Addresses::Open::admitted) {
      const bool server_full = admitted_ == Addresses::Open::server_full;
      Answer a = plain(503, server_full ? "the server has too many connections; try again"
                                        : "too many connections from this address");
      a.headers.emplace_back("Retry-After", "5");
      return respond(std::move(a), false, false, false);
    }
    wait_for_request();
  }

 private:
  // A kept-alive connection waits for the first byte of its next request
  // for a while; then the whole request has its deadline.
  void wait_for_request() {
    if (buffer_.size() > 0) return read_header();
    if (buffer_.capacity() > 0) buffer_.shrink_to_fit();
    stream_.expires_after(idle_deadline);
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  // --- behind a load balancer ---
  // A trusted proxy's connection: its PROXY header, within the request's
  // deadline, names the client whose address every limit then counts (a
  // LOCAL one, the proxy's health check, counts as the proxy itself). The
  // connection is never the teacher's own PC, whatever address it relays.
  void read_proxy_header() {
    stream_.expires_after(request_deadline);
    read_more_proxy_header();
  }
  void read_more_proxy_header() {
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      const auto data = self->buffer_.cdata();
      const ProxyHeader h =
          parse_proxy_header(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (h.state == ProxyHeader::State::need_more) return self->read_more_proxy_header();
      if (h.state == ProxyHeader::State::bad) return self->refuse(plain(400, h.reason));
      self->buffer_.consume(h.length);
      if (!h.local) self->address_ = plain_address(h.client);
      self->over_tls_ = h.tls;
      self->proxied_ = false;
      self->admitted_ = self->state_.addresses.open(self->address_, false);
      self->start();
    });
  }
  // --- end of behind a load balancer ---

  void read_header() {
    // A PROXY header from a peer that is not a trusted proxy: its own
    // address counts, and the connection is refused.
    const auto first = buffer_.cdata();
    if (classroom::looks_like_proxy_header(std::string_view(static_cast<const char*>(first.data()), first.size())))
      return refuse(plain(400, "a PROXY header is taken only from a trusted proxy"));
    stream_.expires_after(request_deadline);
    header_.emplace();
    header_->header_limit(max_header_bytes);
    http::async_read_header(stream_, buffer_, *header_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      // A request line not read whole within the bound (the parser has no
      // target yet), or one whose target is over its own bound, is a
      // target too long; else the fields are too many.
      const std::string_view target = header_->get().target();
      const bool long_target = target.empty() || target.size() > max_target_bytes;
      return refuse(long_target ? plain(414, "the request target is too long")
                                : plain(431, "the request's header fields are too large"));
    }
    if (ec == http::error::bad_transfer_encoding) return refuse(plain(411, "a Content-Length is needed"));
    if (ec == http::error::body_limit) return refuse(plain(413, "a request body is at most 4096 bytes"));
    if (ec) {
      if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
          ec == net::error::operation_aborted || ec == net::error::connection_reset)
        return close();
      return refuse(plain(400, "not an HTTP request"));
    }
    if (header_->get().target().size() > max_target_bytes) return refuse(plain(414, "the request target is too long"));
    if (auto refusal = refuse_before_body(*header_)) return refuse(std::move(*refusal));
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(max_request_bytes);
    if (body_->is_done()) return on_request();
    // The deadline set for the headers still runs: the body does not get
    // one of its own.
    http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->refuse(plain(413, "a request body is at most 4096 bytes"));
      if (ec) return self->close();
      self->on_request();
    });
  }

  void on_request() {
    http::request<http::string_body> message = body_->release();
    body_.reset();
    const bool keep = message.keep_alive();
    const bool head = message.method() == http::verb::head;
    version_ = message.version() == 10 ? 10 : 11;
    Request req;
    req.method = std::string(message.method_string());
    req.target = std::string(message.target());
    for (const auto& field : message) req.headers.emplace_back(field.name_string(), field.value());
    req.body = std::move(message.body());
    req.client = address_.to_string();
    req.own_pc = own_pc_;
    req.via_proxy = via_proxy_;
    req.over_tls = over_tls_;
    using Lane = ClassroomServer::State::Lane;
    const Lane lane = state_.lane_of(req);
    if (lane == Lane::edge) return respond(state_.answer_safely(req), keep, false, head);
    net::thread_pool& pool = lane == Lane::sign_in ? state_.sign_ins : state_.workers;
    net::post(pool, [self = shared_from_this(), req = std::move(req), keep, head] {
      Answer a = self->state_.answer_safely(req);
      net::post(self->stream_.get_executor(), [self, a = std::move(a), keep, head]() mutable {
        self->respond(std::move(a), keep, false, head);
      });
    });
  }

  // Answers a request whose body is not read, and closes.
  void refuse(Answer answer) { respond(std::move(answer), false, true, false); }

  void respond(Answer answer, bool keep, bool drain, bool head) {
    res_ = {};
    res_.result(static_cast<unsigned>(answer.status));
    res_.version(version_);
    // The headers every answer carries.
    res_.set(http::field::server, "modeltest-classroom");
    res_.set("X-Content-Type-Options", "nosniff");
    res_.set("Referrer-Policy", "no-referrer");
    res_.set(http::field::cache_control, answer.cache);
    res_.set(http::field::content_type, answer.type);
    for (auto& [name, value] : answer.headers) res_.insert(name, value);
    // The bytes are the answer's (a file's shared by every answer sending
    // it); the response only points at them while they are written. A
    // HEAD has the length its GET would have and no body.
    sent_ = std::move(answer.body);
    const std::string& bytes = sent_.str();
    if (!head) res_.body() = http::span_body<const char>::value_type(bytes.data(), bytes.size());
    const bool no_body = answer.status == 204 || answer.status == 304 || answer.status < 200;
    if (!no_body) res_.content_length(bytes.size());
    res_.keep_alive(keep && !state_.stopping);
    stream_.expires_after(write_deadline);
    http::async_write(stream_, res_, [self = shared_from_this(), drain](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (drain) return self->drain();
      if (!self->res_.keep_alive()) return self->close();
      self->res_ = {};
      self->sent_ = {};
      self->wait_for_request();
    });
  }

  // Reads and drops what the client still sends, for a short while, then
  // closes: a client in the middle of sending a body it was refused sees
  // the answer.
  void drain() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    stream_.expires_after(drain_deadline);
    drain_more();
  }
  void drain_more() {
    stream_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > max_drained_bytes) return self->close();
      self->drain_more();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  ClassroomServer::State& state_;
  beast::tcp_stream stream_;
  net::ip::address address_;  // the client's: the peer's, or the one a trusted proxy relays
  bool own_pc_;                // the teacher's PC itself, no proxy in between
  bool proxied_;               // its PROXY header is still to come
  bool via_proxy_;             // a trusted proxy's connection
  bool over_tls_ = false;      // which its client made over TLS, as its PROXY header says
  Addresses::Open admitted_;
  unsigned version_ = 11;      // the request's HTTP version, which the answer speaks
  beast::flat_buffer buffer_{max_buffer_bytes};
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  http::response<http::span_body<const char>> res_;
  Bytes sent_;  // what res_'s body points at
  std::array<char, 2048> scratch_{};
  std::size_t drained_ = 0;
};

}  // namespace

void ClassroomServer::State::accept() {
  acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (stopping) return;
    if (ec) {
      // Out of descriptors, say: wait a little rather than spin.
      auto timer = std::make_shared<net::steady_timer>(io, std::chrono::milliseconds(50));
      timer->async_wait([this, timer](beast::error_code) { accept(); });
      return;
    }
    beast::error_code peer_ec;
    const auto peer = socket.remote_endpoint(peer_ec);
    if (!peer_ec) {
      socket.set_option(tcp::no_delay(true), peer_ec);
      // A fixed send buffer (the system doubles it: 128 KB), not one the
      // system grows to megabytes for a client that does not read: what a
      // slow reader holds in the kernel is bounded too.
      socket.set_option(net::socket_base::send_buffer_size(64 * 1024), peer_ec);
      const net::ip::address address = plain_address(peer.address());
      if (is_trusted_proxy(address)) {
        std::make_shared<Connection>(*this, std::move(socket), address, Addresses::Open::server_full, true)->start();
      } else {
        const Addresses::Open admitted = addresses.open(address, is_own_pc(address));
        std::make_shared<Connection>(*this, std::move(socket), address, admitted)->start();
      }
    }
    accept();
  });
}

void ClassroomServer::State::sweep() {
  sweeper.expires_after(std::chrono::seconds(10));
  sweeper.async_wait([this](beast::error_code ec) {
    if (ec) return;
    addresses.sweep(Clock::now());
    own.progress().sweep(Clock::now());
    // The classes' list may ask the database: on a worker.
    net::post(workers, [this] {
      try {
        for (Lesson* lesson : classes->list()) lesson->progress().sweep(Clock::now());
      } catch (const std::exception&) {
        // The classes' database is away: their boards are swept next time.
      }
    });
    sweep();
  });
}

TeacherApi* ClassroomServer::State::api_of(Lesson& lesson) {
  std::lock_guard lock(apis_mutex);
  if (port == 0) return nullptr;
  std::unique_ptr<TeacherApi>& api = apis[&lesson];
  if (!api) {
    const bool is_own = &lesson == &own;
    std::vector<std::string> at = student_addresses;
    if (!is_own)
      for (std::string& a : at) a += "k/" + lesson.code() + "/";
    api = std::make_unique<TeacherApi>(gate, lesson, std::move(at), port, is_own ? options.teacher_code : "",
                                       [this] { after_an_end(); });
  }
  return api.get();
}

std::string session_of(std::string_view cookies) {
  const std::string key = std::string(session_cookie) + "=";
  for (std::string_view rest = cookies; !rest.empty();) {
    const std::size_t semi = rest.find(';');
    const std::string_view pair = trim(rest.substr(0, semi));
    if (pair.substr(0, key.size()) == key) return std::string(pair.substr(key.size()));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
  }
  return {};
}

bool is_json_type(std::string_view type) {
  return lower(trim(type.substr(0, type.find(';')))) == "application/json";
}

namespace {

// The browser version's files by their paths, with the page-side sender
// when the folder has none of its own, and "/" for index.html.
std::map<std::string, SiteFile> finish_site(std::map<std::string, SiteFile> files) {
  // The page-side sender is built into the server; a copy in the folder wins.
  if (!files.count("/classroom.js")) {
    const EmbeddedFile sender = embedded_file("classroom.js");
    files["/classroom.js"] = site_file(site_types.at(".js"), std::string(sender.bytes));
  }
  files["/"] = files["/index.html"];
  return files;
}

// The type a file of the browser version or the guide is served with, or
// none for a name that is not served.
const std::string* type_of(const std::string& name) {
  const auto type = site_types.find(fs::path(name).extension().string());
  if (type == site_types.end() || name.empty() || name[0] == '.') return nullptr;
  return &type->second;
}

}  // namespace

std::map<std::string, SiteFile> read_site(const fs::path& site) {
  std::map<std::string, SiteFile> files;
  std::size_t total = 0;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(site, ec)) {
    // Only the folder's own regular files: a link may lead anywhere.
    std::error_code status_ec;
    if (entry.symlink_status(status_ec).type() != fs::file_type::regular) continue;
    const std::string name = entry.path().filename().string();
    const std::string* type = type_of(name);
    if (!type) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    total += bytes.str().size();
    if (total > max_site_bytes) throw LogFailure(utf8_path(site) + ": the folder is too large for the browser version");
    files["/" + name] = site_file(*type, bytes.str());
  }
  if (ec) throw LogFailure(utf8_path(site) + ": " + system_reason(ec));
  if (!files.count("/index.html"))
    throw LogFailure(utf8_path(site) + ": no index.html; build the browser version or give --site DIR");
  return finish_site(std::move(files));
}

bool has_built_in_site() {
  for (const EmbeddedFile& f : embedded_site())
    if (f.name == "index.html") return true;
  return false;
}

std::map<std::string, SiteFile> built_in_site() {
  if (!has_built_in_site())
    throw LogFailure("the browser version is not built into this program; give its folder with --site DIR");
  std::map<std::string, SiteFile> files;
  for (const EmbeddedFile& f : embedded_site()) {
    const std::string name(f.name);
    if (const std::string* type = type_of(name)) files["/" + name] = site_file(*type, std::string(f.bytes));
  }
  return finish_site(std::move(files));
}

std::map<std::string, SiteFile> guide_files() {
  std::map<std::string, SiteFile> files;
  for (const EmbeddedFile& f : embedded_guide()) {
    const std::string name(f.name);
    if (const std::string* type = type_of(name)) files["/help/" + name] = site_file(*type, std::string(f.bytes));
  }
  if (files.count("/help/index.html")) files["/help/"] = files["/help/index.html"];
  return files;
}

std::map<std::string, SiteFile> teacher_page_files() {
  std::map<std::string, SiteFile> files;
  for (const auto& [path, name] : {std::pair{"/teacher", "teacher.html"}, {"/teacher/teacher.js", "teacher.js"},
                                   {"/teacher/teacher.css", "teacher.css"},
                                   {"/teacher/teacher_progress.js", "teacher_progress.js"}})
    files[path] = site_file(site_types.at(fs::path(name).extension().string()), std::string(embedded_file(name).bytes));
  return files;
}

ClassroomServer::ClassroomServer(const ServerOptions& options) : state_(std::make_unique<State>(options)) {}

ClassroomServer::~ClassroomServer() {
  stop();
  state_->workers.join();
  state_->sign_ins.join();
}

Answer ClassroomServer::answer(const Request& request) { return state_->answer_safely(request); }

std::size_t ClassroomServer::connection_cap() const { return state_->cap; }

ClassStore& ClassroomServer::store() { return state_->own.store(); }

Classes& ClassroomServer::classes() { return *state_->classes; }

std::filesystem::path ClassroomServer::kept_copy() const {
  return state_->folder ? state_->folder->own_log().kept_copy() : std::filesystem::path();
}

int ClassroomServer::bind() {
  State& s = *state_;
  const std::string where = s.options.listen + " port " + std::to_string(s.options.port);
  beast::error_code ec;
  const net::ip::address address = net::ip::make_address(s.options.listen, ec);
  if (ec) throw ListenFailure("cannot listen on " + where + ": not an address");
  const tcp::endpoint at(address, static_cast<unsigned short>(s.options.port));
  s.acceptor.open(at.protocol(), ec);
  // SO_REUSEADDR only: a port left in TIME_WAIT by the last lesson is
  // taken, a port another server listens on is not.
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(at, ec);
  if (!ec) s.acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) throw ListenFailure("cannot listen on " + where + ": " + system_reason(ec), ec.value());
  const int port = s.acceptor.local_endpoint().port();
  std::vector<std::string> addresses;
  for (const std::string& a : s.options.addresses.empty() ? std::vector<std::string>{s.options.listen} : s.options.addresses)
    addresses.push_back("http://" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(port) + "/");
  {
    std::lock_guard lock(s.apis_mutex);
    s.port = port;
    s.student_addresses = addresses;
    // The names the students' API and the teacher's pages answer for.
    s.served_names = {"localhost", "127.0.0.1", "::1"};
    for (const std::string& a : s.options.addresses) s.served_names.insert(lower(a));
    if (!address.is_unspecified()) s.served_names.insert(plain_address(address).to_string());
    beast::error_code name_ec;
    const std::string own_name = net::ip::host_name(name_ec);
    if (!name_ec && !own_name.empty()) {
      s.served_names.insert(lower(own_name));
      s.served_names.insert(lower(own_name) + ".local");
    }
  }
  s.api_of(s.own);
  return port;
}

std::string ClassroomServer::one_time_link() {
  TeacherApi* api = state_->api_of(state_->own);
  return api ? api->one_time_link(Clock::now()) : "";
}

std::vector<fs::path> ClassroomServer::lesson_files() const {
  TeacherApi* api = state_->api_of(state_->own);
  return api ? api->written() : std::vector<fs::path>{};
}

void ClassroomServer::stop_on_signals() {
  State& s = *state_;
  if (s.signals_watched) return;
  s.signals_watched = true;
  {
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
#ifdef _WIN32
    s.signals.add(SIGBREAK);
    {
      std::lock_guard<std::mutex> lock(console_mutex);
      console_server = this;
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
#endif
    s.signals.async_wait([this](beast::error_code ec, int) {
      if (!ec) stop();
    });
  }
}

void ClassroomServer::run(bool on_signals) {
  State& s = *state_;
  if (on_signals) stop_on_signals();
  s.accept();
  s.sweep();
  int threads = s.options.threads;
  if (threads <= 0) threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&s] { s.io.run(); });
  s.io.run();
  for (auto& t : pool) t.join();
  // The result being written when the stop came is on disk before this
  // returns; one not yet started is not acknowledged, and its page sends it
  // again.
  s.workers.stop();
  s.sign_ins.stop();
  s.workers.join();
  s.sign_ins.join();
#ifdef _WIN32
  if (on_signals) {
    std::lock_guard<std::mutex> lock(console_mutex);
    console_server = nullptr;
  }
#endif
}

void ClassroomServer::stop() {
  State& s = *state_;
  // The connections are dropped where they stand: a result on its way to
  // the disk is finished by the writer first (run() waits for it).
  s.stopping = true;
  s.io.stop();
}

}  // namespace classroom
