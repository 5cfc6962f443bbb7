// Load on several classroom servers through a load balancer: STUDENTS
// students (default 5000) arriving evenly over SECONDS (default 60), each on
// a PC of its own (127.B.x.y, B from --block, default 4), each a hello and
// then a result on one kept-alive connection to the balancer, sent as the
// page sends them (again after a pause while the answer is a 5xx or none),
// from T threads (--senders, default 128: as many students on their way at
// once at the most).
// Prints the 50th/95th/99th percentile and the worst time from the first
// sending to the acknowledgement, for the hellos and for the results, the
// results acknowledged a second (from the first result sent to the last
// acknowledged: the servers' rate when the students come faster), then
// reads the class back from each server given with --teacher (signed in
// with MODELTEST_TEACHER_CODE on the server's own PC) and checks that every
// acknowledged result is in it exactly once: in each server's class with
// --shared (one database behind them all), in the union of them without.
//   bench_classroom_scale --port BALANCER [--students N] [--seconds S]
//                         [--block B] [--senders T] --teacher PORT... [--shared]
// Its status is 0 only when every result was acknowledged and is in the
// class once.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "../tests/classroom/class_load.hpp"
#include "classroom/edge/result_request.hpp"

namespace {

using namespace std::chrono_literals;
using namespace classroom_test;

struct Times {
  std::vector<double> hello_ms, result_ms;
  // From the first result sent to the last one acknowledged.
  LoadClock::time_point first_result = LoadClock::time_point::max(), last_acknowledged{};
  std::vector<int> acknowledged;  // the students whose result got a 200
  int failures = 0, resent = 0;
};

Times run_students(int port, int students, std::chrono::milliseconds over, int block, int senders) {
  const auto start = LoadClock::now();
  std::mutex mutex;
  Times all;
  std::atomic<int> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < senders; ++t)
    threads.emplace_back([&] {
      for (int i = next++; i < students; i = next++) {
        std::this_thread::sleep_until(start + over * i / students);
        Client client(port, pc_address(block + i / 60000, i % 60000));
        const auto give_up = LoadClock::now() + 30s;
        int hello_tries = 0, result_tries = 0;
        auto sent = LoadClock::now();
        const Result hello = until_acknowledged(client, "/api/hello", hello_body(i), 200ms, give_up, &hello_tries);
        const double hello_ms = ms_since(sent);
        const std::string run = run_of(hello);
        sent = LoadClock::now();
        const Result r = run.empty() ? Result{}
                                     : until_acknowledged(client, "/api/results", result_body(i, run), 200ms, give_up,
                                                          &result_tries);
        const double result_ms = ms_since(sent);
        const auto done = LoadClock::now();
        std::lock_guard lock(mutex);
        all.first_result = std::min(all.first_result, sent);
        all.hello_ms.push_back(hello_ms);
        all.resent += std::max(0, hello_tries - 1) + std::max(0, result_tries - 1);
        if (r && r->status == 200) {
          all.result_ms.push_back(result_ms);
          all.acknowledged.push_back(i);
          all.last_acknowledged = std::max(all.last_acknowledged, done);
        } else {
          ++all.failures;
          if (all.failures <= 5)
            std::fprintf(stderr, "student %d: %s\n", i,
                         run.empty() ? ("no hello: " + (hello ? std::to_string(hello->status) : hello.error)).c_str()
                         : r         ? (std::to_string(r->status) + " " + r->body).c_str()
                                     : r.error.c_str());
        }
      }
    });
  for (auto& t : threads) t.join();
  return all;
}

void print(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-8s %5zu acknowledged: p50 %6.2f ms, p95 %6.2f ms, p99 %6.2f ms, worst %7.2f ms\n", what, ms.size(),
              percentile(ms, 50), percentile(ms, 95), percentile(ms, 99), ms.empty() ? 0.0 : ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0, students = 5000, seconds = 60, block = 4, senders = 128;
  bool shared = false;
  std::vector<int> teachers;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--port" && value) port = std::atoi(argv[++i]);
    else if (a == "--students" && value) students = std::atoi(argv[++i]);
    else if (a == "--seconds" && value) seconds = std::atoi(argv[++i]);
    else if (a == "--block" && value) block = std::atoi(argv[++i]);
    else if (a == "--senders" && value) senders = std::atoi(argv[++i]);
    else if (a == "--teacher" && value) teachers.push_back(std::atoi(argv[++i]));
    else if (a == "--shared") shared = true;
    else {
      std::fprintf(stderr, "bench_classroom_scale: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  const char* code = std::getenv("MODELTEST_TEACHER_CODE");
  if (port <= 0 || students <= 0 || seconds <= 0 || senders <= 0 || teachers.empty() || !code) {
    std::fprintf(stderr, "usage: MODELTEST_TEACHER_CODE=... bench_classroom_scale --port BALANCER [--students N] "
                         "[--seconds S] [--block B] [--senders T] --teacher PORT... [--shared]\n");
    return 2;
  }
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGPIPE, SIG_IGN);

  const auto start = LoadClock::now();
  const Times times = run_students(port, students, std::chrono::seconds(seconds), block, senders);
  std::printf("%d students in %.1f s, %d requests sent again, %d results NOT acknowledged\n", students,
              ms_since(start) / 1000, times.resent, times.failures);
  print("hello", times.hello_ms);
  print("result", times.result_ms);
  if (!times.result_ms.empty()) {
    const double span = std::chrono::duration<double>(times.last_acknowledged - times.first_result).count();
    std::printf("results %zu acknowledged in %.2f s: %.0f a second\n", times.result_ms.size(), span,
                span > 0 ? static_cast<double>(times.result_ms.size()) / span : 0.0);
  }

  // The class as each server's teacher's page downloads it.
  std::map<std::string, int> in_union;
  std::vector<std::map<std::string, int>> classes;
  for (const int teacher : teachers) {
    Client t = teacher_client(teacher, code);
    const auto zachet = t.Get("/teacher/zachet");
    const auto names = zachet && zachet->status == 200 ? names_in_zachet(zachet->body) : std::nullopt;
    if (!names) {
      std::printf("the teacher's zachet of the server on port %d: %s\n", teacher,
                  zachet ? std::to_string(zachet->status).c_str() : zachet.error.c_str());
      return 1;
    }
    classes.push_back(*names);
    for (const auto& [name, n] : *names) in_union[name] += n;
  }
  if (!shared) classes = {in_union};
  bool good = times.failures == 0;
  for (std::size_t c = 0; c < classes.size(); ++c) {
    int once = 0, missing = 0, twice = 0;
    for (const int i : times.acknowledged) {
      std::string name;
      classroom::name_to_cp866(student_name(i), name);
      const auto it = classes[c].find(name);
      const int n = it == classes[c].end() ? 0 : it->second;
      (n == 1 ? once : n == 0 ? missing : twice)++;
    }
    std::size_t records = 0;
    for (const auto& [name, n] : classes[c]) records += static_cast<std::size_t>(n);
    std::printf("the class%s: %zu records; of the acknowledged %d once, %d missing, %d more than once\n",
                shared ? (" on port " + std::to_string(teachers[c])).c_str() : " (all servers)", records, once, missing,
                twice);
    good = good && missing == 0 && twice == 0 && once == students;
  }
  return good ? 0 : 1;
}
