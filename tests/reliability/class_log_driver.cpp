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
// "failed: REASON", status 1) when the answer is given.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>

#include "classroom/stores/class_log.hpp"
#include "classroom/teacher/teacher_api.hpp"
#include "classroom/teacher/teacher_gate.hpp"

int main(int argc, char** argv) {
  const std::string how = argc == 3 ? argv[1] : "";
  if (how != "new" && how != "resume" && how != "end") {
    std::cerr << "usage: class-log-driver new|resume|end RESULTS\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "class-log-driver: cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    classroom::Lesson lesson("", "", std::make_unique<classroom::ClassLog>(".", how == "resume"));
    classroom::ClassStore& log = lesson.store();
    std::cout << "run " << log.run_identity() << " with " << log.count() << std::endl;
    int status = 0;
    int k = 0;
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
      std::string answer;
      try {
        answer = log.add(result, time) ? "new" : "repeated";
      } catch (const classroom::LogFailure& failure) {
        answer = std::string("failed: ") + failure.what();
        status = 1;
      }
      if (std::FILE* mark = std::fopen(("ack-" + std::to_string(++k) + ".mark").c_str(), "w")) std::fclose(mark);
      std::cout << answer << std::endl;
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
    return status;
  } catch (const classroom::LogFailure& failure) {
    std::cout << "cannot open: " << failure.what() << std::endl;
    return 2;
  }
}
