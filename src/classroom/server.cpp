#include "classroom/server.hpp"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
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

#include "classroom/class_summary.hpp"
#include "classroom/classes.hpp"
#include "classroom/embedded_files.hpp"
#include "classroom/folder_classes.hpp"
#include "classroom/progress_board.hpp"
#include "classroom/proxy_header.hpp"
#include "classroom/result_request.hpp"
#include "classroom/teacher_api.hpp"
#include "classroom/teacher_gate.hpp"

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
// Room for the largest headers and the largest body together, with 1024 bytes to spare, so a
// request within both limits cannot fail for want of buffer.
constexpr std::size_t max_buffer_bytes = max_header_bytes + max_request_bytes + 1024;
// Covers headers and body together, counted from the moment read_header() starts.
constexpr auto request_deadline = std::chrono::seconds(5);
constexpr auto idle_deadline = std::chrono::seconds(5);
constexpr auto write_deadline = std::chrono::seconds(10);
// After a refusal whose body was not read: what the client still sends is
// read and dropped for this long, so that it sees the answer rather than a
// reset connection.
constexpr auto drain_deadline = std::chrono::seconds(1);
constexpr std::size_t max_drained_bytes = 2 << 20;
constexpr int max_connections = 20000;
constexpr int max_connections_per_address = 32;
// Together with the next line this is a token bucket: 20 results may come at once, then one every
// three seconds.
constexpr double result_burst = 20;
constexpr double results_per_second = 1.0 / 3;
constexpr std::size_t max_pages = 10000;
constexpr std::size_t max_pages_per_address = 16;

// Doubles as the list of what may be served: read_site() skips a file whose extension is not here.
// The match is exact, so ".HTML" is not found. The teacher's embedded files look their type up
// with at(), which throws for an extension missing from this map.
const std::map<std::string, std::string> site_types = {
    {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
    {".wasm", "application/wasm"},         {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},                 {".ico", "image/x-icon"},
    {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
};

// With this policy the browser runs scripts and styles only from this server's own files, so
// inline script in teacher.html would not run, and a form there cannot be submitted by the browser
// itself; the page has to send the code from its script.
constexpr const char* teacher_page_policy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
    "frame-ancestors 'none'; form-action 'none'";

// The guide is one page with its own style and pictures, and no scripts.
constexpr const char* guide_policy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'; form-action 'none'";

bool is_own_pc(const net::ip::address& a) { return a.is_loopback() && (a.is_v6() || a == net::ip::make_address_v4("127.0.0.1")); }

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

// --- what a request becomes at the edge ---------------------------------------

struct Answer {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  std::string body;
  // Added with insert() in respond(), so a name repeated here is sent twice rather than replaced.
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the common ones
  std::string cache = "no-store";
};

Answer text(int status, const std::string& message) { return {status, "text/plain; charset=utf-8", message + "\n", {}}; }

// What the teacher's page's requests carry, for TeacherApi; `path` is the
// one within the class's address.
ApiRequest api_request(const http::request<http::string_body>& req, const std::string& path, bool own_pc) {
  ApiRequest r;
  r.get = req.method() == http::verb::get || req.method() == http::verb::head;
  r.post = req.method() == http::verb::post;
  r.path = path;
  r.session = session_of(req[http::field::cookie]);
  r.page_token = std::string(req[page_token_header]);
  r.origin = std::string(req[http::field::origin]);
  r.referer = std::string(req[http::field::referer]);
  r.host = std::string(req[http::field::host]);
  r.content_type = lower(trim(req[http::field::content_type]));
  r.own_pc = own_pc;
  return r;
}

Answer from_api(ApiAnswer a, bool head) {
  return {a.status, std::move(a.type), head ? std::string() : std::move(a.body), std::move(a.headers)};
}

struct ResultSent {
  SentResult result;
};
struct Hello {
  std::string page;
};
struct ProgressSent {
  ProgressUpdate update;
};
struct Login {
  std::string code;
};
struct FileWanted {
  std::string path;
};
struct TeacherWants {
  enum class What { page, class_json, progress, zachet, csv, xlsx } what;
  std::string file;   // for the page: teacher.html, teacher.js, teacher_progress.js, teacher.css
  std::string session;
  // How many students the page already holds; 0 asks for the whole list.
  std::size_t since = 0;
};
struct Refused {
  Answer answer;
};
using Asked = std::variant<ResultSent, Hello, ProgressSent, Login, FileWanted, TeacherWants, Refused>;

// The JSON of a small body, or a refusal.
std::variant<nlohmann::json, Refused> json_body(const http::request<http::string_body>& req) {
  if (!is_json_type(req[http::field::content_type])) return Refused{text(415, "expected application/json")};
  // Exceptions are off, so malformed text yields a discarded value instead of a throw. That value
  // is not an object, which is how the callers end up answering 400 for it.
  nlohmann::json j = nlohmann::json::parse(req.body(), nullptr, false, false);
  return j;
}

// The count of students the teacher's page has (?since=N), when it has
// them of this run (&run=...).
std::size_t since_of(std::string_view query, const std::string& run) {
  std::size_t n = 0;
  bool same_run = false;
  for (std::string_view rest = query; !rest.empty();) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    if (pair.rfind("since=", 0) == 0) {
      const std::string_view v = pair.substr(6);
      // A value that is not a number or does not fit leaves n as it was, so "since=abc" counts as
      // 0; "since=12x" gives 12, as parsing stops at the first other character.
      std::from_chars(v.data(), v.data() + v.size(), n);
    }
    if (pair.substr(0, 4) == "run=" && pair.substr(4) == run) same_run = true;
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
  }
  // The two parameters may come in either order, so the decision waits for the end. A page left
  // open from another run gets 0 and with it the full list, as its count refers to other students.
  return same_run ? n : 0;
}

// A whole request, body read within its limits, as the value a handler
// takes.
// `target`: the request's within its class's address (/k/CODE stripped).
Asked ask(const http::request<http::string_body>& req, std::string_view target, const std::string& run) {
  const std::size_t q = target.find('?');
  const std::string path(target.substr(0, q));
  const std::string_view query = q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
  const http::verb method = req.method();
  const bool get = method == http::verb::get || method == http::verb::head;
  const bool post = method == http::verb::post;

  if (path == "/api/results" || path == "/api/hello" || path == "/api/progress" || path == "/teacher/login") {
    if (!post) return Refused{{405, "text/plain; charset=utf-8", "use POST\n", {{"Allow", "POST"}}}};
    auto parsed = json_body(req);
    if (auto* r = std::get_if<Refused>(&parsed)) return *r;
    const nlohmann::json& j = std::get<nlohmann::json>(parsed);
    if (path == "/api/results") {
      auto checked = check_result_request(req.body());
      if (auto* refusal = std::get_if<Refusal>(&checked)) return Refused{text(refusal->status, refusal->reason)};
      return ResultSent{std::get<SentResult>(std::move(checked))};
    }
    if (path == "/api/progress") {
      auto checked = check_progress_request(req.body());
      if (auto* refusal = std::get_if<Refusal>(&checked)) return Refused{text(refusal->status, refusal->reason)};
      return ProgressSent{std::get<ProgressUpdate>(std::move(checked))};
    }
    if (path == "/api/hello") {
      const auto page = j.is_object() && j.size() == 1 ? j.find("page") : j.end();
      if (page == j.end() || !page->is_string() || !is_result_id(page->get<std::string>()))
        return Refused{text(400, "expected {\"page\": UUID}")};
      return Hello{page->get<std::string>()};
    }
    const auto code = j.is_object() ? j.find("code") : j.end();
    if (code == j.end() || !code->is_string()) return Refused{text(400, "expected {\"code\": text}")};
    return Login{code->get<std::string>()};
  }

  if (!get) return Refused{{405, "text/plain; charset=utf-8", "use GET\n", {{"Allow", "GET, HEAD"}}}};
  const std::string session = session_of(req[http::field::cookie]);
  if (path == "/teacher") return TeacherWants{TeacherWants::What::page, "teacher.html", session};
  if (path == "/teacher/teacher.js") return TeacherWants{TeacherWants::What::page, "teacher.js", session};
  if (path == "/teacher/teacher.css") return TeacherWants{TeacherWants::What::page, "teacher.css", session};
  if (path == "/teacher/teacher_progress.js")
    return TeacherWants{TeacherWants::What::page, "teacher_progress.js", session};
  if (path == "/teacher/progress") return TeacherWants{TeacherWants::What::progress, "", session};
  if (path == "/teacher/class") return TeacherWants{TeacherWants::What::class_json, "", session, since_of(query, run)};
  if (path == "/teacher/zachet") return TeacherWants{TeacherWants::What::zachet, "", session};
  if (path == "/teacher/class.csv") return TeacherWants{TeacherWants::What::csv, "", session};
  if (path == "/teacher/class.xlsx") return TeacherWants{TeacherWants::What::xlsx, "", session};
  return FileWanted{path};
}

// A request whose headers are in, before any of its body is read: a
// refusal when its body may not be read at all.
std::optional<Answer> refuse_before_body(const http::request_parser<http::empty_body>& parser) {
  const auto& req = parser.get();
  // Runs on the headers alone, so a refusal here costs no body read. Chunked bodies fall under the
  // second check, which leaves Content-Length as the one way to announce a body.
  if (req.find(http::field::content_encoding) != req.end()) return text(415, "a request body is never encoded");
  if (req.find(http::field::transfer_encoding) != req.end())
    return text(411, "a request body needs a Content-Length of at most 4096");
  const auto length = parser.content_length();
  if (req.method() == http::verb::post && !length) return text(411, "a Content-Length is needed");
  // Holds for every method: a GET may carry a body within the limit, and a length equal to the
  // limit passes.
  if (length && *length > max_request_bytes) return text(413, "a request body is at most 4096 bytes");
  return std::nullopt;
}

// --- per address --------------------------------------------------------------

class Addresses {
 public:
  // False when the address has its fill of connections, or the server.
  // `own_pc`: the connection is the teacher's PC's own (see Session), which
  // is not limited per address.
  bool open(const net::ip::address& a, bool own_pc) {
    std::lock_guard lock(mutex_);
    if (total_ >= max_connections) return false;
    if (!own_pc) {
      Address& entry = by_address_[a];
      if (entry.connections >= max_connections_per_address) return false;
      ++entry.connections;
    }
    ++total_;
    return true;
  }
  void close(const net::ip::address& a, bool own_pc) {
    std::lock_guard lock(mutex_);
    --total_;
    if (own_pc) return;
    const auto it = by_address_.find(a);
    if (it != by_address_.end()) --it->second.connections;
  }
  // Takes one result from the address's bucket; the seconds until the next
  // one may come when there is none.
  std::optional<int> take_result(const net::ip::address& a, bool own_pc, Clock::time_point now) {
    if (own_pc) return std::nullopt;
    std::lock_guard lock(mutex_);
    Address& entry = by_address_[a];
    const double since = std::chrono::duration<double>(now - entry.filled).count();
    entry.tokens = std::min(result_burst, entry.tokens + since * results_per_second);
    entry.filled = now;
    if (entry.tokens >= 1) {
      entry.tokens -= 1;
      return std::nullopt;
    }
    return static_cast<int>((1 - entry.tokens) / results_per_second) + 1;
  }
  // True when the page is counted as started (now or before).
  bool hello(const net::ip::address& a, bool own_pc, const std::string& page) {
    std::lock_guard lock(mutex_);
    if (pages_.count(page)) return true;
    if (pages_.size() >= max_pages) return false;
    if (!own_pc) {
      Address& entry = by_address_[a];
      if (entry.pages >= max_pages_per_address) return false;
      ++entry.pages;
    }
    pages_.insert(page);
    return true;
  }
  std::size_t pages() const {
    std::lock_guard lock(mutex_);
    return pages_.size();
  }
  // Forgets the addresses that hold nothing: no connection, no page, a
  // full bucket.
  void sweep(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    for (auto it = by_address_.begin(); it != by_address_.end();) {
      const double since = std::chrono::duration<double>(now - it->second.filled).count();
      const bool full = it->second.tokens + since * results_per_second >= result_burst;
      it = it->second.connections == 0 && it->second.pages == 0 && full ? by_address_.erase(it) : std::next(it);
    }
  }

 private:
  struct Address {
    int connections = 0;
    std::size_t pages = 0;
    double tokens = result_burst;
    Clock::time_point filled = Clock::now();
  };
  struct Hash {
    std::size_t operator()(const net::ip::address& a) const { return std::hash<std::string>()(a.to_string()); }
  };
  mutable std::mutex mutex_;
  // Includes connections from the own PC, which have no entry in by_address_.
  int total_ = 0;
  std::unordered_map<net::ip::address, Address, Hash> by_address_;
  std::set<std::string> pages_;
};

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
  Addresses addresses;

  // Declared before the acceptor, timer and signal set because they are built on it; members are
  // destroyed in reverse, so it also outlives them.
  net::io_context io;
  tcp::acceptor acceptor{io};
  net::steady_timer sweeper{io};
  net::signal_set signals{io};
  // Results are written here, one after another (each reaches the disk
  // before it is acknowledged), so that no connection's thread waits on the
  // disk.
  net::thread_pool writer{1};
  // Set by stop() from whichever thread calls it, and read by the connections' handlers, hence
  // atomic.
  std::atomic<bool> stopping{false};

  // --- behind a load balancer ---
  // The proxies whose connections begin with a PROXY header naming the
  // client they relay; every other peer is its own client.
  std::vector<net::ip::address> trusted_proxies;
  bool is_trusted_proxy(const net::ip::address& a) const {
    return std::find(trusted_proxies.begin(), trusted_proxies.end(), a) != trusted_proxies.end();
  }
  // Set when a result could not be written: the server takes no more
  // results until it is started again (GET /healthz says so).
  std::atomic<bool> write_failed{false};
  Answer health();
  std::mutex health_mutex;
  Clock::time_point store_asked{};
  bool store_answered = true;
  // --- end of behind a load balancer ---

  // Each class's teacher's page beyond the roster (its info, QR code,
  // earlier runs and the end of the lesson; the server's own class's
  // one-time links): made when the port is known, at bind() or when a
  // class is opened after it.
  std::mutex apis_mutex;
  std::map<const Lesson*, std::unique_ptr<TeacherApi>> apis;
  int port = 0;
  std::vector<std::string> student_addresses;  // "http://A:PORT/", known at bind()
  std::function<void()> on_own_ended;
  TeacherApi* api_of(Lesson& lesson);
  net::steady_timer end_timer{io};

  explicit State(const ServerOptions& o)
      : options(o), classes(o.classes ? o.classes : std::make_shared<FolderClasses>(o.dir, o.resume)),
        sessions(o.sessions ? o.sessions : std::make_shared<MemorySessions>()), own(classes->own_class()),
        gate(o.teacher_code, *sessions), site(o.site.empty() ? built_in_site() : read_site(o.site)),
        guide(guide_files()) {
    for (const std::string& a : o.trusted_proxies) trusted_proxies.push_back(net::ip::make_address(a));
    folder = dynamic_cast<FolderClasses*>(classes.get());
  }

  void accept();
  void sweep();
  void answer_teacher(Lesson& lesson, const TeacherWants& wants, Answer& out);
  Answer file(const std::string& path, bool own_class) const;
  // GET /teacher/classes (the classes, for a session of every class) and
  // POST (a new one, guarded as every change is).
  Answer classes_desk(Lesson& lesson, const http::request<http::string_body>& req, bool own_pc, bool head);
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // `proxied`: the peer is a trusted proxy, and the connection is admitted
  // once its PROXY header has named the client.
  Session(ClassroomServer::State& state, tcp::socket socket, net::ip::address address, bool admitted,
          bool proxied = false)
      : state_(state), stream_(std::move(socket)), address_(address), own_pc_(!proxied && is_own_pc(address)),
        proxied_(proxied), admitted_(admitted) {}
  ~Session() {
    if (admitted_) state_.addresses.close(address_, own_pc_);
  }

  void start() {
    if (proxied_) return read_proxy_header();
    if (!admitted_) {
      Answer a = text(503, "too many connections from this address");
      a.headers.push_back({"Retry-After", "5"});
      return respond(std::move(a), false, false);
    }
    wait_for_request();
  }

 private:
  // A kept-alive connection waits for the first byte of its next request
  // for a while; then the whole request has its deadline.
  void wait_for_request() {
    // Bytes of a next request may have arrived along with the last one. They must be parsed at
    // once: waiting for more input could time out on a client that has already sent everything.
    if (buffer_.size() > 0) return read_header();
    // An idle connection holds no buffer memory; with many kept-alive clients that adds up.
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
      if (h.state == ProxyHeader::State::bad) return self->refuse(text(400, h.reason));
      self->buffer_.consume(h.length);
      if (!h.local) self->address_ = h.client;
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
      return refuse(text(400, "a PROXY header is taken only from a trusted proxy"));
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
      return refuse(long_target ? text(414, "the request target is too long")
                                : text(431, "the request's header fields are too large"));
    }
    if (ec == http::error::bad_transfer_encoding) return refuse(text(411, "a Content-Length is needed"));
    // The parser has a default body limit of its own, so a very large Content-Length already fails
    // while the headers are read, before refuse_before_body() sees it.
    if (ec == http::error::body_limit) return refuse(text(413, "a request body is at most 4096 bytes"));
    if (ec) {
      // The client has gone or is too slow, so there is nobody to answer; anything else is a parse
      // failure and gets a 400.
      if (ec == beast::error::timeout || ec == http::error::end_of_stream || ec == net::error::eof ||
          ec == net::error::operation_aborted || ec == net::error::connection_reset)
        return close();
      return refuse(text(400, "not an HTTP request"));
    }
    // Needed besides the header limit: a 3000-byte target fits into 8192 bytes of headers and
    // parses without error, yet is over its own 2048.
    if (header_->get().target().size() > max_target_bytes) return refuse(text(414, "the request target is too long"));
    if (auto refusal = refuse_before_body(*header_)) return refuse(std::move(*refusal));
    // Carries the parsed headers over into a parser that stores the body as a string. This must
    // happen before any body byte is parsed, which is why only the headers were read so far.
    body_.emplace(std::move(*header_));
    header_.reset();
    body_->body_limit(max_request_bytes);
    // A request without a body is complete here, as most GETs are.
    if (body_->is_done()) return on_request();
    // The deadline set for the headers still runs: the body does not get
    // one of its own.
    http::async_read(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->refuse(text(413, "a request body is at most 4096 bytes"));
      if (ec) return self->close();
      self->on_request();
    });
  }

  void on_request() {
    http::request<http::string_body> req = body_->release();
    body_.reset();
    const bool keep = req.keep_alive();
    try {
      answer_request(req, keep);
    } catch (const StoreUnavailable& failure) {
      // The class's database out of reach for now: nothing was kept, and
      // the page asks again (a result it sends again).
      respond(text(503, "the class's store cannot be reached now; try again"), keep, false);
    }
  }

  void answer_request(const http::request<http::string_body>& req, bool keep) {
    const bool head = req.method() == http::verb::head;
    // /k/CODE/... is the class CODE's, everything else the server's own
    // class's. A code no class has is not found, and makes nothing.
    std::string_view target = req.target();
    Lesson* lesson = &state_.own;
    if (target.substr(0, 3) == "/k/") {
      const std::string_view code = target.substr(3, class_code_length);
      const std::string_view rest = target.substr(std::min(target.size(), 3 + class_code_length));
      lesson = is_class_code(code) ? state_.classes->find(code) : nullptr;
      Answer moved{301, "text/plain; charset=utf-8", "", {{"Location", "/k/" + std::string(code) + "/"}}};
      if (lesson && (rest.empty() || rest[0] == '?')) return respond(std::move(moved), keep, false);
      if (!lesson || rest[0] != '/') return respond(text(404, "not found"), keep, false);
      target = rest;
    }
    const std::string path = path_of(target);
    if (TeacherApi::handles(path)) {
      if (TeacherApi* api = state_.api_of(*lesson)) return respond(teacher_api(*api, req, path, head), keep, false);
    }
    if (path == "/teacher/classes") return respond(state_.classes_desk(*lesson, req, own_pc_, head), keep, false);
    if (lesson == &state_.own && path == "/healthz") {
      Answer a = req.method() == http::verb::get || head
                     ? state_.health()
                     : Answer{405, "text/plain; charset=utf-8", "use GET\n", {{"Allow", "GET, HEAD"}}};
      if (head) a.body.clear();
      return respond(std::move(a), keep, false);
    }
    Asked asked = ask(req, target, lesson->store().run_identity());
    if (auto* result = std::get_if<ResultSent>(&asked)) return write_result(*lesson, std::move(result->result), keep);
    Answer answer;
    if (auto* refused = std::get_if<Refused>(&asked)) {
      answer = std::move(refused->answer);
    } else if (auto* hello = std::get_if<Hello>(&asked)) {
      if (state_.addresses.hello(address_, own_pc_, hello->page)) {
        lesson->started(hello->page);
        lesson->progress().admit(hello->page);
      }
      answer = {200, "application/json", nlohmann::json{{"run", lesson->store().run_identity()}}.dump(), {}};
    } else if (auto* sent = std::get_if<ProgressSent>(&asked)) {
      answer = take_progress(*lesson, sent->update);
    } else if (auto* login = std::get_if<Login>(&asked)) {
      answer = log_in(*lesson, login->code);
    } else if (auto* file = std::get_if<FileWanted>(&asked)) {
      answer = state_.file(file->path, lesson == &state_.own);
    } else {
      state_.answer_teacher(*lesson, std::get<TeacherWants>(asked), answer);
    }
    if (head) answer.body.clear();
    respond(std::move(answer), keep, false);
  }

  Answer teacher_api(TeacherApi& api, const http::request<http::string_body>& req, const std::string& path, bool head) {
    return from_api(api.answer(api_request(req, path, own_pc_), Clock::now()), head);
  }

  // The server's code opens every class; a class's own code, at its
  // address, that class.
  Answer log_in(Lesson& lesson, const std::string& code) {
    TeacherGate::OtherCode other;
    const std::string class_code = lesson.code();
    if (!class_code.empty())
      other = [this, &class_code](std::string_view typed) -> std::optional<Scope> {
        if (!state_.classes->code_opens(class_code, typed)) return std::nullopt;
        return Scope{class_code};
      };
    const TeacherGate::Try t = state_.gate.try_code(address_.to_string(), code, Clock::now(), other);
    const std::string retry = std::to_string((t.retry.count() + 999) / 1000);
    switch (t.answer) {
      case TeacherGate::Answer::opened: {
        Answer a = text(200, "welcome");
        const std::optional<TeacherSession> opened = state_.gate.session(t.session);
        for (const std::string& cookie : session_cookies(t.session, class_code, opened ? opened->scope : Scope{class_code}))
          a.headers.push_back({"Set-Cookie", cookie});
        return a;
      }
      case TeacherGate::Answer::wrong: {
        Answer a = text(403, "wrong code");
        a.headers.push_back({"Retry-After", retry});
        return a;
      }
      case TeacherGate::Answer::wait:
        break;
    }
    Answer a = text(429, "too many wrong codes; wait " + retry + " s");
    a.headers.push_back({"Retry-After", retry});
    return a;
  }

  // Never a mark: only what the teacher's page shows.
  Answer take_progress(Lesson& lesson, const ProgressUpdate& update) {
    ProgressBoard& progress = lesson.progress();
    if (!own_pc_) {
      if (const auto wait = progress.take(address_.to_string(), Clock::now())) {
        Answer a = text(429, "too many updates from this address");
        a.headers.push_back({"Retry-After", std::to_string(*wait)});
        return a;
      }
    }
    if (update.run != lesson.store().run_identity()) return text(409, "this page belongs to another lesson");
    if (progress.update(update, address_.to_string()) == ProgressBoard::Outcome::not_started)
      return text(403, "this page has not said hello");
    return {204, "text/plain; charset=utf-8", "", {}};
  }

  void write_result(Lesson& lesson, SentResult result, bool keep) {
    if (const auto wait = state_.addresses.take_result(address_, own_pc_, Clock::now())) {
      Answer a = text(429, "too many results from this address");
      a.headers.push_back({"Retry-After", std::to_string(*wait)});
      return respond(std::move(a), keep, false);
    }
    if (result.run != lesson.store().run_identity() || lesson.store().ended())
      return respond(text(409, "this result belongs to another lesson"), keep, false);
    // Written on the writer's thread; answered back on this connection's.
    // A class is never taken away, so the reference outlives the write.
    net::post(state_.writer, [self = shared_from_this(), &lesson, result = std::move(result), keep] {
      Answer a;
      try {
        const bool written = lesson.store().add(result, local_time_now());
        lesson.progress().result_arrived(result.name, self->address_.to_string());
        a = {200, "application/json", nlohmann::json{{"id", result.id}, {"stored", written ? "new" : "repeated"}}.dump(), {}};
      } catch (const LessonEnded&) {
        a = text(409, "this result belongs to another lesson");
      } catch (const StoreUnavailable&) {
        // Not kept, and nothing is broken for good: the page sends again.
        a = text(503, "the result could not be stored now; it will be sent again");
      } catch (const LogFailure& failure) {
        std::cerr << "modeltest-classroom: " << failure.what() << std::endl;
        self->state_.write_failed = true;
        a = text(503, "the result could not be written; it will be sent again");
      }
      net::post(self->stream_.get_executor(),
                [self, a = std::move(a), keep]() mutable { self->respond(std::move(a), keep, false); });
    });
  }

  // Answers a request whose body is not read, and closes.
  void refuse(Answer answer) { respond(std::move(answer), false, true); }

  void respond(Answer answer, bool keep, bool drain) {
    // The response is a member because async_write() needs it alive until the write completes.
    // Starting from an empty one keeps headers of the previous answer out.
    res_ = {};
    res_.result(static_cast<unsigned>(answer.status));
    res_.version(11);
    // The headers every answer carries.
    res_.set(http::field::server, "modeltest-classroom");
    res_.set("X-Content-Type-Options", "nosniff");
    res_.set("Referrer-Policy", "no-referrer");
    res_.set(http::field::cache_control, answer.cache);
    res_.set(http::field::content_type, answer.type);
    for (auto& [name, value] : answer.headers) res_.insert(name, value);
    res_.body() = std::move(answer.body);
    // Once the server is stopping, the answer tells the client that the connection closes, and the
    // handler below does so.
    res_.keep_alive(keep && !state_.stopping);
    res_.prepare_payload();
    stream_.expires_after(write_deadline);
    http::async_write(stream_, res_, [self = shared_from_this(), drain](beast::error_code ec, std::size_t) {
      if (ec) return self->close();
      if (drain) return self->drain();
      if (!self->res_.keep_alive()) return self->close();
      self->res_ = {};
      self->wait_for_request();
    });
  }

  // Reads and drops what the client still sends, for a short while, then
  // closes: a client in the middle of sending a body it was refused sees
  // the answer.
  void drain() {
    beast::error_code ignored;
    // Closing only the sending side tells the client that the answer is complete while its
    // remaining bytes can still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    buffer_.clear();
    buffer_.shrink_to_fit();
    // Set once for the whole drain and not renewed in drain_more(), so a client that keeps
    // trickling bytes is still cut off after this time.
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
  bool admitted_;
  beast::flat_buffer buffer_{max_buffer_bytes};
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::string_body>> body_;
  http::response<http::string_body> res_;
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
      if (is_trusted_proxy(peer.address())) {
        std::make_shared<Session>(*this, std::move(socket), peer.address(), false, true)->start();
      } else {
        const bool admitted = addresses.open(peer.address(), is_own_pc(peer.address()));
        std::make_shared<Session>(*this, std::move(socket), peer.address(), admitted)->start();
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
    try {
      for (Lesson* lesson : classes->list()) lesson->progress().sweep(Clock::now());
    } catch (const StoreUnavailable&) {
      // The classes' database is away: their boards are swept next time.
    }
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
                                       is_own ? on_own_ended : std::function<void()>());
  }
  return api.get();
}

namespace {

nlohmann::json class_card(Lesson& lesson, const std::vector<std::string>& addresses) {
  nlohmann::json at = nlohmann::json::array();
  for (const std::string& a : addresses) at.push_back(a + "k/" + lesson.code() + "/");
  return {{"code", lesson.code()},
          {"name", lesson.name()},
          {"addresses", at},
          {"teacher", teacher_path(lesson.code())},
          {"count", lesson.store().count()},
          {"ended", lesson.store().ended()}};
}

}  // namespace

Answer ClassroomServer::State::classes_desk(Lesson& lesson, const http::request<http::string_body>& req, bool own_pc,
                                            bool head) {
  TeacherApi* api = &lesson == &own ? api_of(own) : nullptr;
  if (!api) return text(404, "not found");
  const ApiRequest r = api_request(req, "/teacher/classes", own_pc);
  if (r.get) {
    const std::optional<TeacherSession> session = gate.session(r.session);
    if (!session) return text(401, "the teacher's code is needed");
    if (!session->scope.every_class()) return text(403, "the server's code is needed");
    nlohmann::json list = nlohmann::json::array();
    for (Lesson* l : classes->list()) list.push_back(class_card(*l, student_addresses));
    Answer a{200, "application/json", nlohmann::json{{"classes", list}, {"max", max_classes}}.dump(), {}};
    if (head) a.body.clear();
    return a;
  }
  if (!r.post) return {405, "text/plain; charset=utf-8", "use GET or POST\n", {{"Allow", "GET, HEAD, POST"}}};
  if (const std::optional<ApiAnswer> refused = api->refuse_change(r)) return from_api(*refused, false);
  const nlohmann::json j = nlohmann::json::parse(req.body(), nullptr, false, false);
  const auto name = j.is_object() && j.size() == 1 ? j.find("name") : j.end();
  if (name == j.end() || !name->is_string()) return text(400, "expected {\"name\": text}");
  try {
    const Classes::Opened opened = classes->open(name->get<std::string>());
    nlohmann::json card = class_card(opened.lesson, student_addresses);
    card["teacherCode"] = opened.teacher_code;
    return {201, "application/json", card.dump(), {}};
  } catch (const ClassRefused& refused) {
    return text(400, refused.what());
  } catch (const StoreUnavailable&) {
    throw;  // 503: the teacher tries again
  } catch (const std::exception& failure) {
    std::cerr << "modeltest-classroom: " << failure.what() << std::endl;
    return text(500, "Класс не открыт: " + std::string(failure.what()));
  }
}

// For a load balancer: whether this server takes results, in one line.
Answer ClassroomServer::State::health() {
  if (stopping) return text(503, "the server is stopping");
  if (write_failed) return text(503, "a result could not be written");
  {
    // The store is asked at most once a second, whatever a balancer's
    // checks add up to.
    std::lock_guard lock(health_mutex);
    const auto now = Clock::now();
    if (now - store_asked >= std::chrono::seconds(1)) {
      store_answered = own.store().answers();
      store_asked = Clock::now();
    }
    if (!store_answered) return text(503, "the class's store cannot be reached");
  }
  try {
    if (own.store().ended()) return text(503, "the lesson has ended");
  } catch (const StoreUnavailable&) {
    return text(503, "the class's store cannot be reached");
  }
  return text(200, "ok");
}

Answer ClassroomServer::State::file(const std::string& path, bool own_class) const {
  // The guide's pictures are named relative to its page, so the page is
  // at /help/; it is the server's, not a class's.
  if (!own_class && path.rfind("/help", 0) == 0) return text(404, "not found");
  if (path == "/help") return {301, "text/plain; charset=utf-8", "/help/\n", {{"Location", "/help/"}}};
  if (path.rfind("/help/", 0) == 0) {
    const auto found = guide.find(path);
    if (found == guide.end()) return text(404, "not found");
    Answer a{200, found->second.type, found->second.bytes, {}, "no-cache"};
    a.headers.push_back({"Content-Security-Policy", guide_policy});
    return a;
  }
  const auto found = site.find(path);
  if (found == site.end()) return text(404, "not found");
  return {200, found->second.type, found->second.bytes, {}, "no-cache"};
}

void ClassroomServer::State::answer_teacher(Lesson& lesson, const TeacherWants& wants, Answer& out) {
  if (wants.what == TeacherWants::What::page) {
    const EmbeddedFile file = embedded_file(wants.file);
    out = {200, site_types.at(fs::path(wants.file).extension().string()), std::string(file.bytes), {}};
    out.headers.push_back({"Content-Security-Policy", teacher_page_policy});
    out.headers.push_back({"X-Frame-Options", "DENY"});
    return;
  }
  const std::optional<TeacherSession> session = gate.session(wants.session);
  if (!session || !session->scope.reaches(lesson.code())) {
    out = text(401, "the teacher's code is needed");
    return;
  }
  ClassStore& log = lesson.store();
  const auto attachment = [&out](const char* name) {
    out.headers.push_back({"Content-Disposition", std::string("attachment; filename=\"") + name + "\""});
  };
  switch (wants.what) {
    case TeacherWants::What::class_json:
      out = {200, "application/json", lesson.roster_since(wants.since), {}};
      return;
    case TeacherWants::What::progress:
      out = {200, "application/json", lesson.progress().json(), {}};
      return;
    case TeacherWants::What::zachet:
      out = {200, "application/octet-stream", log.log_bytes(), {}};
      attachment("zachet");
      return;
    case TeacherWants::What::csv:
      out = {200, "text/csv; charset=utf-8", class_csv(log.entries()), {}};
      attachment("class.csv");
      return;
    case TeacherWants::What::xlsx:
      try {
        out = {200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", class_xlsx(log.entries()), {}};
        attachment("class.xlsx");
      } catch (const LogFailure& failure) {
        out = text(500, failure.what());
      }
      return;
    case TeacherWants::What::page:
      return;
  }
}

std::string session_of(std::string_view cookies) {
  // The '=' is part of the key, so a cookie whose name merely starts the same way does not match.
  // The first match wins, and no match gives an empty string.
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
  // Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8" passes; an
  // empty header does not.
  return lower(trim(type.substr(0, type.find(';')))) == "application/json";
}

namespace {

// The browser version's files by their paths, with the page-side sender
// when the folder has none of its own, and "/" for index.html.
std::map<std::string, SiteFile> finish_site(std::map<std::string, SiteFile> files) {
  // The page-side sender is built into the server; a copy in the folder wins.
  if (!files.count("/classroom.js")) {
    const EmbeddedFile sender = embedded_file("classroom.js");
    files["/classroom.js"] = {site_types.at(".js"), std::string(sender.bytes)};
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
    if (total > max_site_bytes) throw LogFailure(site.string() + ": the folder is too large for the browser version");
    files["/" + name] = {*type, bytes.str()};
  }
  if (ec) throw LogFailure(site.string() + ": " + ec.message());
  if (!files.count("/index.html"))
    throw LogFailure(site.string() + ": no index.html; build the browser version or give --site DIR");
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
    if (const std::string* type = type_of(name)) files["/" + name] = {*type, std::string(f.bytes)};
  }
  return finish_site(std::move(files));
}

std::map<std::string, SiteFile> guide_files() {
  std::map<std::string, SiteFile> files;
  for (const EmbeddedFile& f : embedded_guide()) {
    const std::string name(f.name);
    if (const std::string* type = type_of(name)) files["/help/" + name] = {*type, std::string(f.bytes)};
  }
  if (files.count("/help/index.html")) files["/help/"] = files["/help/index.html"];
  return files;
}

ClassroomServer::ClassroomServer(const ServerOptions& options) : state_(std::make_unique<State>(options)) {}

ClassroomServer::~ClassroomServer() {
  stop();
  // Waits for the writer's thread before State is destroyed, as its tasks use the log. After run()
  // there is nothing left to wait for.
  state_->writer.join();
}

ClassStore& ClassroomServer::log() { return state_->own.store(); }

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
  if (ec) throw ListenFailure("cannot listen on " + where + ": " + ec.message());
  const int port = s.acceptor.local_endpoint().port();
  std::vector<std::string> addresses;
  for (const std::string& a : s.options.addresses.empty() ? std::vector<std::string>{s.options.listen} : s.options.addresses)
    addresses.push_back("http://" + (a.find(':') != std::string::npos ? "[" + a + "]" : a) + ":" + std::to_string(port) + "/");
  // The server's own class ended on the teacher's page: the page is
  // answered, then the server stops. A class of its own ends alone.
  {
    std::lock_guard lock(s.apis_mutex);
    s.port = port;
    s.student_addresses = addresses;
    s.on_own_ended = [&s, this] {
      net::post(s.io, [&s, this] {
        s.end_timer.expires_after(std::chrono::seconds(3));
        s.end_timer.async_wait([this](beast::error_code ec) {
          if (!ec) stop();
        });
      });
    };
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

void ClassroomServer::run(bool on_signals) {
  State& s = *state_;
  if (on_signals) {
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
  s.writer.stop();
  s.writer.join();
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
  // Comes after the flag, so a handler still running when io stops sees stopping and starts no new
  // accept. It may be called from any thread and more than once, as the destructor does after
  // run() has ended.
  s.io.stop();
}

}  // namespace classroom
