// The classroom server: the browser version's files for the students' PCs,
// POST /api/results for their results, and the teacher's page with its
// downloads behind the teacher's code.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "classroom/class_log.hpp"
#include "classroom/teacher_gate.hpp"

namespace httplib {
class Server;
}

namespace classroom {

struct ServerOptions {
  std::string listen = "0.0.0.0";
  int port = 8066;
  bool resume = false;
  std::filesystem::path site;  // the browser version's folder
  std::filesystem::path dir;   // where zachet is kept
  std::string teacher_code;
};

struct SiteFile {
  std::string type;
  std::string bytes;
};

// The site's files, read once at start: only these names are ever served.
// Throws LogFailure when the folder has no index.html.
std::map<std::string, SiteFile> read_site(const std::filesystem::path& site);

class ClassroomServer {
 public:
  explicit ClassroomServer(const ServerOptions& options);
  ~ClassroomServer();
  // Binds; gives the port (the one chosen when asked for port 0).
  int bind();
  void run();   // serves until stop()
  void stop();
  ClassLog& log() { return log_; }

 private:
  void add_routes();

  ServerOptions options_;
  ClassLog log_;
  TeacherGate gate_;
  std::map<std::string, SiteFile> site_;
  std::unique_ptr<httplib::Server> http_;
  std::mutex pages_mutex_;
  std::set<std::string> pages_;  // pages that said they opened the test
};

}  // namespace classroom
