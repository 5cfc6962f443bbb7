// The classroom server: the browser version's files for the students' PCs,
// POST /api/hello and POST /api/results for their pages, and the teacher's
// page with its downloads behind the teacher's code.
//
// Its HTTP edge (Boost.Beast over Asio, a few threads for thousands of
// connections) is built for a hostile network: every limit is checked before
// anything is read or kept.
//   - a request's header block is at most 8 KB (431), its target 2 KB (414);
//   - a body needs a Content-Length of at most 4 KB: none is 411, more is
//     413; Content-Encoding is 415; Transfer-Encoding is 411 (a length is
//     required); none of these bodies is read;
//   - a request must arrive whole (headers and body) within 5 s of its first
//     byte, however slowly it trickles in; a kept-alive connection that sends
//     nothing for 5 s is closed;
//   - each address holds at most 32 open connections, and the server as many
//     as its open-file limit leaves room for besides its files (one more is
//     answered 503 and closed); each address sends results at a rate no
//     class PC reaches: 20 at once, then one each 3 s (429 with Retry-After
//     beyond it, which the page takes as "send again later");
//   - "started" counts at most 16 pages an address and 10,000 in all.
// An IPv6 client's address counts as its /64 (one PC's, as a network hands
// them out); an IPv4 client on an IPv6 socket is its IPv4 address.
// The server's own PC (127.0.0.1, ::1) is the teacher's and is not limited
// per address; a student's PC never has that address, nor does a client a
// proxy relays, even a proxy on this PC.
//
// The students' API and the teacher's pages answer only requests for a name
// the server serves (its addresses, its host name, localhost; any name
// through a trusted proxy): a page of another site that a browser sends to
// this PC gets 421.
//
// The edge only reads and writes: what a request is answered with is
// ClassroomServer::answer's, on a few worker threads (the teacher's sign-in,
// whose hash is slow on purpose, on threads of their own), never on the
// threads that serve the connections. An error in answering is a 500 for
// that request alone.
//
// A result belongs to its lesson: /api/hello answers the run's identity, a
// page sends it with each result, and a result of another run is refused
// with 409 and written nowhere.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "classroom/edge/answer.hpp"
#include "classroom/edge/site_file.hpp"
#include "classroom/stores/class_log.hpp"
#include "classroom/classes/classes.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace classroom {

struct ServerOptions {
  std::string listen = "0.0.0.0";
  int port = 8066;
  bool resume = false;
  std::filesystem::path site;  // the browser version's folder; empty: the one built in
  std::filesystem::path dir;   // where zachet is kept
  // A start from the menu: each class opened in the folder continues by
  // the menu's rule (menu_continues) on its own, whatever `resume` says
  // of the server's own class, so that a class still at work when the
  // server's own lesson was ended keeps its run.
  bool classes_by_menu_rule = false;
  std::string teacher_code;
  int threads = 0;             // 0: two to four, by the cores
  // The addresses the students open (the PC's own, as host::addresses_of
  // gives them); empty: `listen` itself.
  std::vector<std::string> addresses;
  // Load balancers (IPv4 or IPv6 literals) whose connections begin with a
  // PROXY header (version 2) naming the client they relay.
  std::vector<std::string> trusted_proxies;
  // Where the classes and the teachers' sessions are kept; none: the
  // folder `dir` (FolderClasses, resumed with `resume`) and the server's
  // memory.
  std::shared_ptr<Classes> classes;
  std::shared_ptr<TeacherSessions> sessions;
};

// The site's files, read once at start: only these names are ever served,
// and only regular files of the folder itself (a symbolic link is not
// followed). Throws LogFailure when the folder has no index.html.
std::map<std::string, SiteFile> read_site(const std::filesystem::path& site);

// True when the browser version is built into this program.
bool has_built_in_site();
// The built-in browser version's files, as read_site gives a folder's.
// Throws LogFailure when the program has none.
std::map<std::string, SiteFile> built_in_site();
// The teacher's guide by its paths: /help/ (its page) and /help/NAME.
std::map<std::string, SiteFile> guide_files();
// The teacher's page by its paths: /teacher, /teacher/teacher.js ...
std::map<std::string, SiteFile> teacher_page_files();

// The teacher's session token in a Cookie header that may carry other
// cookies too, or empty.
std::string session_of(std::string_view cookie_header);

// True for a media type of exactly application/json, with parameters or
// without.
bool is_json_type(std::string_view content_type);

// The port cannot be had: "cannot listen on ADDRESS port N: reason".
struct ListenFailure : std::runtime_error {
  explicit ListenFailure(const std::string& what, int error = 0) : std::runtime_error(what), error(error) {}
  int error;  // the system's error number, 0 when the address is none
};

class ClassroomServer {
 public:
  explicit ClassroomServer(const ServerOptions& options);
  ~ClassroomServer();
  // Binds and listens; gives the port (the one chosen when asked for port
  // 0). Throws ListenFailure when the port cannot be had (in use by
  // another server, say).
  int bind();
  // Serves until stop(), or until SIGINT or SIGTERM when `on_signals`.
  void run(bool on_signals = false);
  // From now on SIGINT and SIGTERM stop the server (and end run() once it
  // runs) instead of ending the program: call it before the address is
  // told, so that a stop the moment after is a clean one.
  void stop_on_signals();
  void stop();
  // The server's own class's store, and every class.
  ClassStore& store();
  Classes& classes();
  // Where this start kept the previous run of the server's own class (a
  // folder's), or empty.
  std::filesystem::path kept_copy() const;
  // After bind(): a link that opens the teacher's page signed in, once,
  // from this PC, within ten minutes. Only for the browser it is opened in.
  std::string one_time_link();
  // The files the end of the lesson on the teacher's page wrote, or empty
  // when it was not ended. The server stops a few seconds after the end.
  std::vector<std::filesystem::path> lesson_files() const;
  // What a whole request is answered with: every path the server has is
  // routed here (the edge only reads and writes). Any error is a 500 (the
  // store out of reach a 503), and the server goes on. Blocks on the store
  // and the teacher's sign-in: never called on the connections' threads.
  Answer answer(const Request& request);
  // How many connections the server holds at most, from the open-file
  // limit at its start.
  std::size_t connection_cap() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace classroom
