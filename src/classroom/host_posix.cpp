// The classroom server's system calls on Linux and other POSIX systems.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <csignal>

#include "classroom/host.hpp"

namespace classroom::host {

// A specific address is returned as given; only the wildcard is expanded into the IPv4 addresses
// of this PC's interfaces.
std::vector<std::string> addresses_of(const std::string& listen) {
  if (listen != "0.0.0.0") return {listen};
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      // An interface may have no address at all, so the pointer is tested before its family is
      // read.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).rfind("127.", 0) != 0)
        found.push_back(text);
    }
    ::freeifaddrs(list);
  }
  // Callers always get at least one address, even with no network.
  if (found.empty()) found.push_back("127.0.0.1");
  return found;
}

void raise_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // A process may raise its soft limit up to the hard one without privileges.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

// Writing to a closed connection then fails with EPIPE instead of ending the process.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace classroom::host
