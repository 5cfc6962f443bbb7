// A class of honest students while a crowd runs against the same server:
// the real modeltest-classroom process on 127.0.0.1, each PC an address of
// its own in 127.0.0.0/8 (the client binds it, as the tests make another
// PC). For each crowd in turn the class (30 students, each a hello, three
// progress updates and one result, as a page sends them) runs ROUNDS times
// while the crowd goes on, and the time of each of its requests from
// sending to its answer (sent again after a pause on a 5xx, 408, 429 or no
// answer, as the page does) is kept:
//   none          no crowd: the baseline, measured first and again last;
//   wrong codes   guesses at a class's teacher's sign-in from 2,000
//                 addresses, 32 at a time;
//   slow readers  2,000 connections from 200 addresses reading the site's
//                 /modeltest.wasm (a 235 KB file in the site's folder) 1 KB
//                 a second, opened again when cut off;
//   made-up hellos  pages that say hello and nothing more, from 700
//                 addresses, as fast as they are answered;
//   results       results from 2,000 addresses at the per-address limit
//                 (20 at once, then each as soon as Retry-After allows).
// Prints for each crowd the 50th and 99th percentile and the worst time,
// the ratio of its p99 to the baseline's (the machine may be shared: only
// figures of the same run compare), whether p99 is under 100 ms, what the
// crowd sent and how it was answered, and the server's resident memory at
// most during it. Then checks that every honest request was answered in
// the end, that every honest result is in the zachet exactly once, and that
// the server ended cleanly; exits 1 when not. The times are never checked.
//   bench_classroom_crowds [--short] [ROUNDS]
// --short is the tests' run: a tenth of each crowd, one round each.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "disk_alone.hpp"
#include "load_args.hpp"
#include "classroom/class_load.hpp"
#include "classroom/server_process.hpp"
#include "classroom/stores/class_log.hpp"

namespace {

using namespace std::chrono_literals;
using classroom_test::Client;
using classroom_test::LoadClock;
using classroom_test::ms_since;
using classroom_test::pc_address;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int class_size = 30;

// What the crowd sent and how it was answered: status -> count (0: no answer).
class Tally {
 public:
  void add(int status) {
    std::lock_guard lock(mutex_);
    ++counts_[status];
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const auto& [status, n] : counts_)
      s += (s.empty() ? "" : " ") + std::to_string(n) + "x" + (status ? std::to_string(status) : "none");
    return s.empty() ? "-" : s;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, int> counts_;
};

// A crowd: started in the constructor, on threads of its own, until destroyed.
class Crowd {
 public:
  virtual ~Crowd() = default;
  virtual std::string sent() const { return tally_.text(); }

 protected:
  Tally tally_;
};

// Threads that each loop over `body` until the crowd is stopped.
class Looping : public Crowd {
 public:
  ~Looping() override { stop(); }

 protected:
  void start(int threads, std::function<void(int, const std::atomic<bool>&)> body) {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t, body] { body(t, stop_); });
  }
  void stop() {
    stop_ = true;
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

std::string page_id(unsigned tag, unsigned n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-2222-4000-8000-%012x", tag, n);
  return id;
}

// Wrong codes at a class's teacher's sign-in: `at_once` guessers, each
// taking the next of `addresses` addresses for each guess.
class WrongCodes : public Looping {
 public:
  WrongCodes(int port, const std::string& class_code, int addresses, int at_once) {
    start(at_once, [this, port, class_code, addresses, at_once](int t, const std::atomic<bool>& stop) {
      for (int i = t; !stop; i += at_once) {
        Client guesser(port, pc_address(10, i % addresses));
        const auto r = guesser.Post("/k/" + class_code + "/teacher/login",
                                    nlohmann::json{{"code", "WRONG" + std::to_string(i % 1000)}}.dump(),
                                    "application/json");
        tally_.add(r ? r->status : 0);
      }
    });
  }
};

// Made-up hellos from `addresses` addresses, kept-alive, as fast as answered.
class MadeUpHellos : public Looping {
 public:
  MadeUpHellos(int port, int addresses, int threads) {
    start(threads, [this, port, addresses, threads](int t, const std::atomic<bool>& stop) {
      std::vector<Client> pcs;
      for (int a = t; a < addresses; a += threads) pcs.emplace_back(port, pc_address(11, a));
      for (unsigned n = 0; !stop && !pcs.empty(); ++n) {
        Client& pc = pcs[n % pcs.size()];
        const auto r = pc.Post("/api/hello", "{\"page\":\"" + page_id(0xfa4e0000u + t, n) + "\"}", "application/json");
        tally_.add(r ? r->status : 0);
      }
    });
  }
};

// Results from `addresses` addresses at the per-address limit: each sends
// until refused, then again when its Retry-After has passed. Student
// numbers from `first` on; the acknowledged ones counted in `acknowledged`.
class ResultsAtTheLimit : public Looping {
 public:
  ResultsAtTheLimit(int port, const std::string& run, int addresses, int threads, int first)
      : next_(first) {
    start(threads, [this, port, run, addresses, threads](int t, const std::atomic<bool>& stop) {
      struct Pc {
        Client client;
        LoadClock::time_point next;
      };
      std::vector<Pc> pcs;
      for (int a = t; a < addresses; a += threads) pcs.push_back({Client(port, pc_address(12, a)), LoadClock::now()});
      while (!stop) {
        bool sent = false;
        for (Pc& pc : pcs) {
          if (stop) break;
          if (LoadClock::now() < pc.next) continue;
          sent = true;
          const auto r = pc.client.Post("/api/results", classroom_test::result_body(next_++, run), "application/json");
          const int status = r ? r->status : 0;
          tally_.add(status);
          if (status == 429) pc.next = LoadClock::now() + std::chrono::seconds(std::max(1, std::atoi(r->get_header_value("Retry-After").c_str())));
        }
        if (!sent) std::this_thread::sleep_for(50ms);
      }
    });
  }

 private:
  std::atomic<int> next_;
};

// Slow readers of one file: `connections` connections from `addresses`
// addresses, each asking for `target` with a small receive window and
// reading 1 KB a second; opened again when the server ends it. On one
// thread of Asio.
class SlowReaders : public Crowd {
 public:
  SlowReaders(int port, const std::string& target, int connections, int addresses)
      : port_(port), request_("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") {
    for (int i = 0; i < connections; ++i) open(pc_address(13, i % addresses), i);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SlowReaders() override {
    io_.stop();
    thread_.join();
  }
  std::string sent() const override {
    return std::to_string(opened_) + " connections opened, " + std::to_string(bytes_ / 1024) + " KB read";
  }

 private:
  struct Conn {
    tcp::socket socket;
    net::steady_timer timer;
    std::string source;
    char buffer[1024];
    Conn(net::io_context& io) : socket(io), timer(io) {}
  };

  void open(const std::string& source, int n) {
    auto c = std::make_shared<Conn>(io_);
    c->source = source;
    boost::system::error_code ec;
    c->socket.open(tcp::v4(), ec);
    const int window = 4096;
    if (!ec) ::setsockopt(c->socket.native_handle(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    if (!ec) c->socket.bind(tcp::endpoint(net::ip::make_address(source), 0), ec);
    if (!ec) c->socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    if (ec) return;
    ++opened_;
    net::async_write(c->socket, net::buffer(request_), [this, c, n](boost::system::error_code ec, std::size_t) {
      if (ec) return again(c);
      // Spread over the second, so that the reads do not all come at once.
      c->timer.expires_after(std::chrono::milliseconds(n % 1000));
      c->timer.async_wait([this, c](boost::system::error_code) { read(c); });
    });
  }
  void read(std::shared_ptr<Conn> c) {
    c->socket.async_read_some(net::buffer(c->buffer), [this, c](boost::system::error_code ec, std::size_t n) {
      if (ec) return again(c);
      bytes_ += n;
      c->timer.expires_after(1s);
      c->timer.async_wait([this, c](boost::system::error_code) { read(c); });
    });
  }
  void again(std::shared_ptr<Conn> c) {
    // A connection ended (the file read whole or cut off): another in its place.
    c->timer.expires_after(100ms);
    c->timer.async_wait([this, c](boost::system::error_code) { open(c->source, 0); });
  }

  int port_;
  std::string request_;
  net::io_context io_;
  std::atomic<long> opened_{0}, bytes_{0};
  std::thread thread_;
};

// The honest class's figures: the time of each request until answered.
struct ClassFigures {
  std::vector<double> ms;
  int unanswered = 0;  // given up on, or refused in the end
  int resent = 0;      // requests sent more than once
  std::vector<std::string> names;  // whose results were acknowledged
};

// One round of the class: `class_size` students, student s on the PC
// pc_address(1, first_pc + s) and numbered first_student + s, each
// starting within the first second: a hello, three updates of its progress
// (100 ms apart, as an answer takes a student at least that), its result.
void class_round(int port, const std::string& run, int first_pc, int first_student, ClassFigures& into) {
  std::mutex mutex;
  std::vector<std::thread> students;
  const auto start = LoadClock::now();
  for (int s = 0; s < class_size; ++s)
    students.emplace_back([&, s] {
      const int n = first_student + s;
      std::this_thread::sleep_until(start + std::chrono::milliseconds(s * 1000 / class_size));
      Client pc(port, pc_address(1, first_pc + s));
      const std::string hello = classroom_test::hello_body(n);
      const std::string page = nlohmann::json::parse(hello).value("page", "");
      std::vector<std::pair<std::string, std::string>> requests = {{"/api/hello", hello}};
      for (const auto& [question, finished] : std::vector<std::pair<int, bool>>{{1, false}, {8, false}, {16, true}})
        requests.emplace_back("/api/progress", nlohmann::json{{"run", run},
                                                               {"page", page},
                                                               {"name", classroom_test::student_name(n)},
                                                               {"question", question},
                                                               {"finished", finished}}
                                                   .dump());
      requests.emplace_back("/api/results", classroom_test::result_body(n, run));
      for (const auto& [target, body] : requests) {
        int tries = 0;
        const auto sent = LoadClock::now();
        const auto r = classroom_test::until_acknowledged(pc, target, body, 200ms, sent + 30s, &tries);
        const double ms = ms_since(sent);
        const bool fine = r && r->status / 100 == 2;
        {
          std::lock_guard lock(mutex);
          into.ms.push_back(ms);
          into.unanswered += !fine;
          into.resent += tries > 1;
          if (fine && target == "/api/results") into.names.push_back(classroom_test::student_name(n));
          if (!fine)
            std::printf("  %s from %s: %s\n", target.c_str(), pc_address(1, first_pc + s).c_str(),
                        r ? (std::to_string(r->status) + " " + r->body).c_str() : r.error.c_str());
        }
        if (!fine) return;
        std::this_thread::sleep_for(100ms);
      }
    });
  for (auto& t : students) t.join();
}

long vm_kb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// The server's most resident memory while `busy` is true, sampled each 50 ms.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid) : thread_([this, pid] {
      while (!done_) {
        most_ = std::max(most_.load(), vm_kb(pid, "VmRSS:"));
        std::this_thread::sleep_for(50ms);
      }
    }) {}
  ~MemoryWatch() { finish(); }
  long finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return most_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<long> most_{0};
  std::thread thread_;
};

// The code of a class the server's teacher opens, from the teacher's PC.
std::string open_class(const classroom_test::ServerProcess& server) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
  const std::string cookie = classroom_test::teacher_cookie(server);
  Client desk = server.client();
  desk.set_default_headers({{"Cookie", cookie}});
  const auto info = desk.Get("/teacher/info");
  if (!info || info->status != 200) return "";
  const std::string token = nlohmann::json::parse(info->body).value("token", "");
  desk.set_default_headers({{"Cookie", cookie}, {"X-Modeltest-Token", token},
                            {"Origin", origin}});
  const auto r = desk.Post("/teacher/classes", nlohmann::json{{"name", "7А"}}.dump(), "application/json");
  if (!r || r->status != 201) {
    std::printf("opening a class: %s\n", r ? (std::to_string(r->status) + " " + r->body).c_str() : r.error.c_str());
    return "";
  }
  return nlohmann::json::parse(r->body).value("code", "");
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::optional<bench::LoadArgs> args = bench::load_args(argc, argv, 1);
  if (!args) {
    std::fprintf(stderr, "usage: bench_classroom_crowds [--short] [ROUNDS]\n");
    return 2;
  }
  const bool short_run = args->short_run;
  const int rounds = std::max(1, args->count(0, short_run ? 1 : 5));
  const int scale = short_run ? 10 : 1;  // the crowds' sizes divided by it
  const auto settle = short_run ? 500ms : 2s;  // a crowd's start before the class

  bench::ready_for_connections();
  const fs::path dir = reliability::fresh_directory("classroom-crowds");
  fs::create_directories(dir / "site");
  {
    // As large as the browser version's, of bytes that do not compress.
    std::mt19937 random(26);
    std::string wasm(235 * 1024, '\0');
    for (char& b : wasm) b = static_cast<char>(random());
    reliability::write_file(dir / "site" / "modeltest.wasm", wasm);
  }
  classroom_test::ServerProcess server;
  server.start(dir);
  if (server.port <= 0 || server.run.empty()) {
    std::printf("FAILED: the server did not start: %s\n", server.printed.c_str());
    return 1;
  }
  // What the server prints (a line for each failure) read as it comes, so
  // that a full pipe never holds it up.
  std::string printed;
  std::thread drain([&printed, fd = server.child.output_fd] {
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  });
  const int port = server.port;
  const std::string class_code = open_class(server);
  if (class_code.empty()) {
    std::printf("FAILED: the teacher could not open a class\n");
    server.kill_now();
    drain.join();
    return 1;
  }
  std::printf("server pid %d, port %d, resident %.1f MB at rest; a class of %d, %d round(s) per crowd%s\n",
              server.child.pid, port, vm_kb(server.child.pid, "VmRSS:") / 1024.0, class_size, rounds,
              short_run ? " (short: a tenth of each crowd)" : "");

  struct Step {
    std::string name;
    std::function<std::unique_ptr<Crowd>()> make;
  };
  const std::string& run = server.run;
  const std::vector<Step> steps = {
      {"none (baseline)", [] { return std::unique_ptr<Crowd>(); }},
      {"wrong codes, " + std::to_string(2000 / scale) + " addr, 32 at once",
       [&] { return std::make_unique<WrongCodes>(port, class_code, 2000 / scale, 32); }},
      {std::to_string(2000 / scale) + " slow readers of the wasm",
       [&] { return std::make_unique<SlowReaders>(port, "/modeltest.wasm", 2000 / scale, 200 / scale); }},
      {"made-up hellos, " + std::to_string(700 / scale) + " addr",
       [&] { return std::make_unique<MadeUpHellos>(port, 700 / scale, 16); }},
      {"results at the limit, " + std::to_string(2000 / scale) + " addr",
       [&] { return std::make_unique<ResultsAtTheLimit>(port, run, 2000 / scale, 64, 1000000); }},
      {"none again (baseline after)", [] { return std::unique_ptr<Crowd>(); }},
  };

  struct Row {
    std::string name;
    ClassFigures f;
    std::string sent;
    long most_kb;
  };
  // The disk's own pace beside the server's, before and after the crowds
  // (it may change within minutes on a shared machine): what the results
  // crowd is limited by, since each result is on the disk before its answer.
  const auto disk_time = short_run ? std::chrono::milliseconds(300) : std::chrono::milliseconds(2000);
  const auto print_disk = [&](const char* when) {
    bench::DiskPace pace = bench::disk_alone(dir, disk_time);
    std::sort(pace.latencies_ms.begin(), pace.latencies_ms.end());
    std::printf("the disk alone, %s: %.0f appends+fsync a second, p50 %.2f ms, p99 %.2f ms%s\n", when,
                pace.latencies_ms.size() / pace.seconds, classroom_test::percentile(pace.latencies_ms, 50),
                classroom_test::percentile(pace.latencies_ms, 99), pace.failures ? ", SOME FAILED" : "");
  };
  print_disk("before");
  std::vector<Row> rows;
  int student = 0, pc = 0;
  for (const Step& step : steps) {
    const auto step_start = LoadClock::now();
    MemoryWatch memory(server.child.pid);
    std::unique_ptr<Crowd> crowd = step.make();
    if (crowd) std::this_thread::sleep_for(settle);
    Row row{step.name, {}, "", 0};
    for (int r = 0; r < rounds; ++r) {
      class_round(port, run, pc, student, row.f);
      student += class_size;
    }
    pc += class_size;  // each crowd's class on PCs of its own, so no class meets its own per-address limits
    row.sent = crowd ? crowd->sent() : "-";
    const double class_ms = ms_since(step_start);
    crowd.reset();
    std::fprintf(stderr, "%s: class done at %.0f ms, crowd stopped at %.0f ms\n", step.name.c_str(), class_ms, ms_since(step_start));
    row.most_kb = memory.finish();
    std::sort(row.f.ms.begin(), row.f.ms.end());
    rows.push_back(std::move(row));
    std::fflush(stdout);
  }

  print_disk("after");
  const double base_p99 = classroom_test::percentile(rows.front().f.ms, 99);
  std::printf("\n%-40s %5s %8s %8s %8s %7s %8s %6s %7s  %s\n", "crowd", "reqs", "p50 ms", "p99 ms", "worst", "p99/base",
              "p99<100", "resent", "RSS MB", "the crowd sent, answered");
  for (const Row& row : rows) {
    const double p99 = classroom_test::percentile(row.f.ms, 99);
    std::printf("%-40s %5zu %8.2f %8.2f %8.2f %7.1fx %8s %6d %7.1f  %s\n", row.name.c_str(), row.f.ms.size(),
                classroom_test::percentile(row.f.ms, 50), p99, row.f.ms.empty() ? 0 : row.f.ms.back(),
                base_p99 > 0 ? p99 / base_p99 : 0, p99 < 100 ? "yes" : "NO", row.f.resent, row.most_kb / 1024.0,
                row.sent.c_str());
  }
  {
    // The teacher's own sign-in after every crowd.
    const std::string cookie = classroom_test::teacher_cookie(server);
    std::printf("the server's teacher signs in after the crowds: %s\n", cookie.empty() ? "NO" : "yes");
  }

  bool ok = true;
  int unanswered = 0;
  std::map<std::string, int> wanted;
  for (const Row& row : rows) {
    unanswered += row.f.unanswered;
    for (const std::string& name : row.f.names) {
      std::string cp866;
      classroom::name_to_cp866(name, cp866);
      ++wanted[cp866];
    }
  }
  if (unanswered) {
    std::printf("FAILED: %d honest requests not answered in the end\n", unanswered);
    ok = false;
  }
  ::kill(server.child.pid, SIGTERM);
  drain.join();
  ::close(server.child.output_fd);
  int st = 0;
  while (::waitpid(server.child.pid, &st, 0) < 0) {
  }
  server.child.pid = -1;
  std::printf("the server printed %zu bytes%s\n", printed.size(),
              printed.empty() ? "" : (", the last: " + printed.substr(printed.rfind('\n', printed.size() - 2) + 1)).c_str());
  const auto names = classroom_test::names_in_zachet(reliability::read_file(dir / "zachet"));
  if (!names) {
    std::printf("FAILED: the zachet is not whole records\n");
    ok = false;
  } else {
    int wrong = 0;
    for (const auto& [name, times] : wanted)
      if (times != 1 || !names->count(name) || names->at(name) != 1) ++wrong;
    std::printf("honest results: %zu acknowledged, %d not in the zachet exactly once\n", wanted.size(), wrong);
    if (wrong || wanted.size() != rows.size() * static_cast<std::size_t>(rounds * class_size)) ok = false;
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::printf("FAILED: the server did not end cleanly\n");
    ok = false;
  }
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
