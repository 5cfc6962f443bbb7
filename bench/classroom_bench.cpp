// Load on the classroom server: CLIENTS local clients (default 30, a class)
// post RESULTS results in all (default 3000) over loopback HTTP to a real
// server in a temporary folder, each result acknowledged only once it is on
// disk. Prints results per second and the 50th/99th percentile and worst
// time from sending to acknowledgement, then checks the log holds every
// result once. Also the burst a class makes: every client sending one
// result in the same moment.
//   bench_classroom [CLIENTS] [RESULTS]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/classroom/http_client.hpp"  // the tests' client, a browser's way of sending
#include "classroom/server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::string run_identity;

std::string body(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", 0xbe0c0000u + static_cast<unsigned>(n), n);
  std::string rows;
  for (int q = 0; q < 16; ++q) rows += std::string(q ? "," : "") + std::to_string((n + q) % 4 + 1);
  return std::string("{\"id\":\"") + id + "\",\"run\":\"" + run_identity + "\",\"name\":\"Ученик " + std::to_string(n % 10000) + "\",\"rows\":[" + rows +
         "],\"focusLost\":0}";
}

struct Figures {
  double seconds;
  std::vector<double> latencies_ms;
};

// Sends results first..first+count-1 from `clients` threads, the burst
// released at one moment.
Figures run(int port, int clients, int first, int count) {
  std::vector<std::vector<double>> per_client(clients);
  std::atomic<int> next{first};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      classroom_test::Client client(port);
      ++ready;
      while (!go) std::this_thread::yield();
      for (int n = next++; n < first + count; n = next++) {
        const auto start = Clock::now();
        const auto r = client.Post("/api/results", body(n), "application/json");
        const auto end = Clock::now();
        if (!r || r->status != 200) ++failures;
        per_client[c].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    });
  while (ready < clients) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  Figures f{std::chrono::duration<double>(Clock::now() - start).count(), {}};
  for (auto& v : per_client) f.latencies_ms.insert(f.latencies_ms.end(), v.begin(), v.end());
  std::sort(f.latencies_ms.begin(), f.latencies_ms.end());
  if (failures) std::fprintf(stderr, "%d results not acknowledged\n", failures.load());
  return f;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p / 100.0 * sorted.size()));
  return sorted[i];
}

void print(const char* what, const Figures& f) {
  std::printf("%-28s %6zu results in %.3f s: %8.0f results/s, ack p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", what,
              f.latencies_ms.size(), f.seconds, f.latencies_ms.size() / f.seconds, percentile(f.latencies_ms, 50),
              percentile(f.latencies_ms, 99), f.latencies_ms.empty() ? 0 : f.latencies_ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const int clients = argc > 1 ? std::atoi(argv[1]) : 30;
  const int results = argc > 2 ? std::atoi(argv[2]) : 3000;
  char tmpl[] = "/tmp/modeltest-classroom-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "site");
  std::ofstream(dir / "site" / "index.html") << "<!DOCTYPE html>";
  classroom::ServerOptions options;
  options.listen = "127.0.0.1";
  options.port = 0;
  options.dir = dir;
  options.site = dir / "site";
  options.teacher_code = "BENCH";
  int status = 0;
  {
    classroom::ClassroomServer server(options);
    const int port = server.bind();
    std::thread serving([&] { server.run(); });
    run_identity = server.log().run_identity();
    print("a class in the same second", run(port, clients, 0, clients));
    print("sustained", run(port, clients, clients, results));
    const std::size_t expected = static_cast<std::size_t>(clients + results);
    std::ifstream in(dir / "zachet", std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::size_t>(in.tellg());
    std::printf("zachet: %zu bytes, %zu records of %zu sent, fsync before each acknowledgement\n", size, size / 37,
                expected);
    if (size != expected * 37 || server.log().count() != expected) status = 1;
    server.stop();
    serving.join();
  }
  fs::remove_all(dir);
  return status;
}
