// Load on the classroom server, run in a process of its own (forked at the
// start) in a temporary folder, over loopback HTTP, each result
// acknowledged only once it is on disk. Each student's PC is an address of
// its own in 127.0.0.0/8.
//   - a class: CLIENTS pages (default 30) sending one result each in the
//     same moment, then RESULTS results (default 3000) from the teacher's
//     own PC (which no per-address rate holds back) for the throughput;
//   - a school: STUDENTS students (default 2000) arriving evenly over 60 s,
//     each a hello and a result on one connection, while 1000 kept-alive
//     connections sit idle (a request each 4 s, as a browser keeps one) and
//     300 slow ones trickle a byte a second (opened again when cut off).
// Prints the 50th/99th percentile and worst time from sending to
// acknowledgement, the server's resident memory (at rest, the most during
// the run) and, before and after the load, the limit every acknowledgement
// waits for: the same disk's own append and fsync of one record, one at a
// time (the machine may be shared, so only the figures beside it in the
// same run compare); then checks that every result was acknowledged and that the log
// holds each student's record once; exits 1 when not.
//   bench_classroom [--short] [CLIENTS] [RESULTS] [STUDENTS]
// --short is the tests' run of a few seconds: 300 results from the teacher's
// PC, a school of 200 within 3 s among 100 idle and 30 slow connections. It
// checks the counts; its times mean nothing.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "disk_alone.hpp"
#include "load_args.hpp"
#include "../tests/classroom/class_load.hpp"  // the tests' client and students, a browser's way of sending
#include "classroom/edge/result_request.hpp"
#include "classroom/edge/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using classroom_test::Client;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string run_identity;

std::string body(int n) { return classroom_test::result_body(n, run_identity); }
std::string hello(int n) { return classroom_test::hello_body(n); }
using classroom_test::pc_address;

long status_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

using classroom_test::percentile;

struct Figures {
  double seconds = 0;
  std::vector<double> latencies_ms;
  int failures = 0;
};

// One line of figures; `unit` is what was counted, `step` the time each
// took: "ack" from sending to acknowledgement, "sync" one append and fsync.
void print(const char* what, Figures f, const char* unit = "results", const char* step = "ack") {
  std::sort(f.latencies_ms.begin(), f.latencies_ms.end());
  std::printf("%-36s %5zu %s in %6.2f s: %7.0f %s/s, %s p50 %.2f ms, p99 %.2f ms, worst %.2f ms", what,
              f.latencies_ms.size(), unit, f.seconds, f.latencies_ms.size() / f.seconds, unit, step,
              percentile(f.latencies_ms, 50), percentile(f.latencies_ms, 99),
              f.latencies_ms.empty() ? 0 : f.latencies_ms.back());
  if (f.failures) std::printf(", %d NOT acknowledged", f.failures);
  std::printf("\n");
}

using classroom_test::ms_since;
// Results first..first+count-1 from `clients` threads, released at one
// moment; client c speaks from `source(c)`.
template <class Source>
Figures burst(int port, int clients, int first, int count, Source source) {
  std::vector<std::vector<double>> per_client(clients);
  std::atomic<int> next{first}, ready{0}, failures{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      Client client(port, source(c));
      ++ready;
      while (!go) std::this_thread::yield();
      for (int n = next++; n < first + count; n = next++) {
        const auto start = Clock::now();
        const auto r = client.Post("/api/results", body(n), "application/json");
        if (!r || r->status != 200) ++failures;
        per_client[c].push_back(ms_since(start));
      }
    });
  while (ready < clients) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Figures f{std::chrono::duration<double>(Clock::now() - start).count(), {}, failures};
  for (auto& v : per_client) f.latencies_ms.insert(f.latencies_ms.end(), v.begin(), v.end());
  return f;
}

Figures disk_alone(const std::filesystem::path& dir, std::chrono::milliseconds over) {
  bench::DiskPace pace = bench::disk_alone(dir, over);
  return {pace.seconds, std::move(pace.latencies_ms), pace.failures};
}

// The connections that only sit there: kept-alive ones asking for the page
// each 4 s, slow ones sending a byte a second and opened again when the
// server cuts them off. All on one thread of Asio.
class Background {
 public:
  Background(int port, int idle, int slow) : port_(port) {
    for (int i = 0; i < idle; ++i) start_idle(pc_address(2, i / 10));
    for (int i = 0; i < slow; ++i) start_slow(pc_address(3, i / 10), i);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Background() {
    io_.stop();
    thread_.join();
  }
  int idle_open() const { return idle_open_; }
  int slow_open() const { return slow_open_; }

 private:
  struct Conn {
    tcp::socket socket;
    net::steady_timer timer;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    std::string request;
    std::string source;
    std::size_t at = 0;
    Conn(net::io_context& io) : socket(io), timer(io) {}
  };

  std::shared_ptr<Conn> connect(const std::string& source) {
    auto c = std::make_shared<Conn>(io_);
    c->source = source;
    beast::error_code ec;
    c->socket.open(tcp::v4(), ec);
    c->socket.bind(tcp::endpoint(net::ip::make_address(source), 0), ec);
    c->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    return ec ? nullptr : c;
  }

  void start_idle(const std::string& source) {
    auto c = connect(source);
    if (!c) return;
    ++idle_open_;
    c->request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    idle_round(c);
  }
  void idle_round(std::shared_ptr<Conn> c) {
    net::async_write(c->socket, net::buffer(c->request), [this, c](beast::error_code ec, std::size_t) {
      if (ec) return idle_lost(c);
      c->res = {};
      http::async_read(c->socket, c->buffer, c->res, [this, c](beast::error_code ec, std::size_t) {
        if (ec) return idle_lost(c);
        c->timer.expires_after(4s);
        c->timer.async_wait([this, c](beast::error_code) { idle_round(c); });
      });
    });
  }
  void idle_lost(std::shared_ptr<Conn> c) {
    --idle_open_;
    start_idle(c->source);
  }

  void start_slow(const std::string& source, int n) {
    auto c = connect(source);
    if (!c) return;
    ++slow_open_;
    c->request = "POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 300\r\n\r\n" +
                 std::string(300, ' ');
    c->at = 0;
    // Spread over the second, so that the bytes do not all come at once.
    c->timer.expires_after(std::chrono::milliseconds(n % 1000));
    c->timer.async_wait([this, c](beast::error_code) { slow_byte(c); });
  }
  void slow_byte(std::shared_ptr<Conn> c) {
    net::async_write(c->socket, net::buffer(c->request.data() + c->at % c->request.size(), 1),
                     [this, c](beast::error_code ec, std::size_t) {
                       if (ec) {
                         --slow_open_;
                         return start_slow(c->source, 0);
                       }
                       ++c->at;
                       c->timer.expires_after(1s);
                       c->timer.async_wait([this, c](beast::error_code) { slow_byte(c); });
                     });
  }

  int port_;
  net::io_context io_;
  std::atomic<int> idle_open_{0}, slow_open_{0};
  std::thread thread_;
};

// Students arriving evenly over `over`, each on a PC (address) and a
// connection of its own: a hello, then its result.
Figures school(int port, int students, std::chrono::milliseconds over, int first) {
  const auto start = Clock::now();
  std::mutex mutex;
  Figures f;
  std::atomic<int> next{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 64; ++t)
    threads.emplace_back([&] {
      for (int i = next++; i < students; i = next++) {
        std::this_thread::sleep_until(start + over * i / students);
        Client client(port, pc_address(4 + i / 60000, i % 60000));
        const auto said = client.Post("/api/hello", hello(first + i), "application/json");
        if (!said || said->status != 200) ++failures;
        const auto sent = Clock::now();
        const auto r = client.Post("/api/results", body(first + i), "application/json");
        const double ms = ms_since(sent);
        if (!r || r->status != 200) ++failures;
        std::lock_guard lock(mutex);
        f.latencies_ms.push_back(ms);
      }
    });
  for (auto& t : threads) t.join();
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.failures = failures;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::optional<bench::LoadArgs> args = bench::load_args(argc, argv, 3);
  if (!args) {
    std::fprintf(stderr, "usage: bench_classroom [--short] [CLIENTS] [RESULTS] [STUDENTS]\n");
    return 2;
  }
  const bool short_run = args->short_run;
  const int clients = args->count(0, 30);
  const int results = args->count(1, short_run ? 300 : 3000);
  const int students = args->count(2, short_run ? 200 : 2000);
  const auto school_time = short_run ? 3s : 60s;
  const int idle_connections = short_run ? 100 : 1000, slow_connections = short_run ? 30 : 300;
  // Every result must be acknowledged; the names tell each record's student.
  int refused = 0;
  std::map<std::string, int> sent_names;
  bench::ready_for_connections();
  char tmpl[] = "/tmp/modeltest-classroom-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "site");
  std::ofstream(dir / "site" / "index.html") << "<!DOCTYPE html>";

  // The server in a process of its own, so that its memory is its own.
  int port_pipe[2];
  if (::pipe(port_pipe) != 0) return 1;
  const pid_t server_pid = ::fork();
  if (server_pid == 0) {
    classroom::ServerOptions options;
    options.listen = "127.0.0.1";
    options.port = 0;
    options.dir = dir;
    options.site = dir / "site";
    options.teacher_code = "BENCH-CODE";
    classroom::ClassroomServer server(options);
    const int port = server.bind();
    if (::write(port_pipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
    server.run(true);
    ::_exit(0);
  }
  int port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;
  {
    Client teacher(port);
    const auto r = teacher.Post("/api/hello", hello(0), "application/json");
    if (!r) return 1;
    run_identity = nlohmann::json::parse(r->body).at("run").get<std::string>();
  }
  const long resting_kb = status_kb(server_pid, "VmRSS:");
  const auto disk_time = short_run ? 300ms : 2000ms;
  const Figures disk_before = disk_alone(dir, disk_time);
  print("the disk alone, before", disk_before, "records", "sync");

  const Figures class_figures = burst(port, clients, 0, clients, [](int c) { return pc_address(1, c); });
  print("a class in the same second", class_figures);
  const Figures sustained = burst(port, clients, clients, results, [](int) { return "127.0.0.1"; });
  print("sustained, from the server's PC", sustained);
  refused += class_figures.failures + sustained.failures;
  for (int n = 0; n < clients + results; ++n) ++sent_names[classroom_test::student_name(n)];
  std::size_t expected = static_cast<std::size_t>(clients + results);

  {
    Background background(port, idle_connections, slow_connections);
    std::this_thread::sleep_for(2s);
    std::atomic<bool> done{false};
    long most_kb = 0;
    std::thread watch([&] {
      while (!done) {
        most_kb = std::max(most_kb, status_kb(server_pid, "VmRSS:"));
        std::this_thread::sleep_for(100ms);
      }
    });
    const int idle = background.idle_open(), slow = background.slow_open();
    // Numbered apart from the class, as the students of another lesson.
    constexpr int school_first = 100000;
    const Figures f = school(port, students, school_time, school_first);
    done = true;
    watch.join();
    char what[96];
    std::snprintf(what, sizeof what, "a school (%d idle, %d slow open)", idle, slow);
    print(what, f);
    refused += f.failures;
    for (int i = 0; i < students; ++i) ++sent_names[classroom_test::student_name(school_first + i)];
    std::printf("server resident memory: %.1f MB at rest, at most %.1f MB during the school (peak %.1f MB)\n",
                resting_kb / 1024.0, most_kb / 1024.0, status_kb(server_pid, "VmHWM:") / 1024.0);
    expected += static_cast<std::size_t>(students);
  }

  const Figures disk_after = disk_alone(dir, disk_time);
  print("the disk alone, after", disk_after, "records", "sync");
  refused += disk_before.failures + disk_after.failures;

  ::kill(server_pid, SIGTERM);
  int st = 0;
  ::waitpid(server_pid, &st, 0);
  std::ifstream in(dir / "zachet", std::ios::binary);
  const std::string zachet((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("zachet: %zu bytes, %zu records of %zu sent, fsync before each acknowledgement\n", zachet.size(),
              zachet.size() / 37, expected);
  fs::remove_all(dir);

  bool ok = true;
  if (refused) {
    std::printf("FAILED: %d requests refused or not answered\n", refused);
    ok = false;
  }
  // Each record's name as the zachet keeps it: CP866, blank-padded to 12.
  std::map<std::string, int> wanted;
  int unfit = 0;
  for (const auto& [name, times] : sent_names) {
    std::string cp866;
    if (!classroom::name_to_cp866(name, cp866) && unfit++ == 0)
      std::printf("FAILED: the name \"%s\" is not one the server takes (at most 12 characters of CP866)\n",
                  name.c_str());
    wanted[cp866] += times;
  }
  if (unfit) {
    std::printf("FAILED: %d of the %zu names sent are not names the server takes\n", unfit, sent_names.size());
    ok = false;
  }
  const auto names = classroom_test::names_in_zachet(zachet);
  if (!names || *names != wanted) {
    std::printf("FAILED: the zachet does not hold each of the %zu students' records once\n", expected);
    ok = false;
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::printf("FAILED: the server ended with status %d\n", st);
    ok = false;
  }
  return ok ? 0 : 1;
}
