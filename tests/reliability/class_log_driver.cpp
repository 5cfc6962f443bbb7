// The classroom's log driven without its server, for the tests that watch
// its calls on the files (class_log_shim_test.cpp):
//   class-log-driver new|resume|end RESULTS
// opens the class in the current folder, a new one or the one there ("end":
// a new one), and adds each result of the file RESULTS, one a line:
//   ID ROWS FOCUS TIME NAME
// (ROWS the 16 options chosen as digits, NAME the rest of the line, at most
// 12 characters). For each it prints "new", "repeated" or "failed: REASON",
// and just before that opens the file ack-K.mark (K from 1), so that a trace
// of its calls shows where each answer was given. Status 0 when every
// result was written or known, 1 when one failed, 2 when the class could
// not be opened. With "end" the lesson is then ended as the teacher's page
// ends it, and the driver opens ended.mark and prints "ended" (or
// "failed: REASON", status 1) when the answer is given. With "together" a
// new class is opened and every result is sent at once, from a thread each:
// the first write is held until all the others wait behind it, so that they
// are written as one batch; the answers are printed in the file's order
// when all are given (ack-K.mark opened by each thread as it is answered).
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "classroom/stores/class_log.hpp"
#include "classroom/teacher/teacher_api.hpp"
#include "classroom/teacher/teacher_gate.hpp"

int main(int argc, char** argv) {
  const std::string how = argc == 3 ? argv[1] : "";
  if (how != "new" && how != "resume" && how != "end" && how != "together") {
    std::cerr << "usage: class-log-driver new|resume|end|together RESULTS\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "class-log-driver: cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    auto class_log = std::make_unique<classroom::ClassLog>(".", how == "resume");
    classroom::ClassLog& held = *class_log;
    classroom::Lesson lesson("", "", std::move(class_log));
    classroom::ClassStore& log = lesson.store();
    std::cout << "run " << log.run_identity() << " with " << log.count() << std::endl;
    std::vector<std::pair<classroom::SentResult, std::string>> sent;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      classroom::SentResult result;
      std::string rows;
      std::string time;
      fields >> result.id >> rows >> result.focus_lost >> time;
      fields.get();
      std::getline(fields, result.name);
      result.name.resize(12, ' ');
      for (std::size_t q = 0; q < result.rows.size() && q < rows.size(); ++q)
        result.rows[q] = static_cast<std::uint8_t>(rows[q] - '0');
      sent.emplace_back(result, time);
    }
    std::vector<std::string> answers(sent.size());
    std::atomic<int> status{0};
    const auto send = [&](std::size_t k) {
      try {
        answers[k] = log.add(sent[k].first, sent[k].second) ? "new" : "repeated";
      } catch (const classroom::LogFailure& failure) {
        answers[k] = std::string("failed: ") + failure.what();
        status = 1;
      }
      if (std::FILE* mark = std::fopen(("ack-" + std::to_string(k + 1) + ".mark").c_str(), "w")) std::fclose(mark);
    };
    if (how == "together") {
      bool first = true;
      held.set_write_hook([&](std::size_t) {
        if (!std::exchange(first, false)) return;
        while (held.waiting() + 1 < sent.size()) std::this_thread::yield();
      });
      std::vector<std::thread> senders;
      for (std::size_t k = 0; k < sent.size(); ++k) senders.emplace_back(send, k);
      for (std::thread& t : senders) t.join();
      for (const std::string& answer : answers) std::cout << answer << std::endl;
    } else {
      for (std::size_t k = 0; k < sent.size(); ++k) {
        send(k);
        std::cout << answers[k] << std::endl;
      }
    }
    if (how == "end") {
      const std::string code = "ABCD-EFGH";
      classroom::TeacherGate gate(code);
      classroom::TeacherApi api(gate, lesson, {"http://127.0.0.1:8066/"}, 8066, code, nullptr);
      classroom::ApiRequest end;
      end.post = true;
      end.path = "/teacher/end";
      end.session = gate.try_code("127.0.0.1", code, classroom::Clock::now()).session;
      end.page_token = gate.page_token(end.session);
      end.host = "127.0.0.1:8066";
      end.origin = "http://127.0.0.1:8066";
      end.content_type = "application/json";
      const classroom::Answer a = api.answer(end, classroom::Clock::now());
      if (std::FILE* mark = std::fopen("ended.mark", "w")) std::fclose(mark);
      if (a.status != 200) status = 1;
      std::cout << (a.status == 200 ? "ended" : "failed: " + a.body.str()) << std::endl;
    }
    return status.load();
  } catch (const classroom::LogFailure& failure) {
    std::cout << "cannot open: " << failure.what() << std::endl;
    return 2;
  }
}
