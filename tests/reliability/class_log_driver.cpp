// The classroom's log driven without its server, for the tests that watch
// its calls on the files (class_log_shim_test.cpp):
//   class-log-driver new|resume RESULTS
// opens the class in the current folder, a new one or the one there, and
// adds each result of the file RESULTS, one a line:
//   ID ROWS FOCUS TIME NAME
// (ROWS the 16 options chosen as digits, NAME the rest of the line, at most
// 12 characters). For each it prints "new", "repeated" or "failed: REASON",
// and just before that opens the file ack-K.mark (K from 1), so that a trace
// of its calls shows where each answer was given. Status 0 when every
// result was written or known, 1 when one failed, 2 when the class could
// not be opened.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "classroom/class_log.hpp"

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "new" && std::string(argv[1]) != "resume")) {
    std::cerr << "usage: class-log-driver new|resume RESULTS\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "class-log-driver: cannot read " << argv[2] << "\n";
    return 2;
  }
  try {
    classroom::ClassLog log(".", std::string(argv[1]) == "resume");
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
    return status;
  } catch (const classroom::LogFailure& failure) {
    std::cout << "cannot open: " << failure.what() << std::endl;
    return 2;
  }
}
