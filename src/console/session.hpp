// The platform's life around a program's run: started when the session
// begins, finished when it ends, however it ends (a return, ProgramExit,
// ProgramFailure or any other exception on its way out).
//
//   int run_main(...) {
//     console::Session session;
//     ...
//   }
#pragma once

namespace console {

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

}  // namespace console
