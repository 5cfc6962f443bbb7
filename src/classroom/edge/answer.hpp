// What the classroom server's edge hands to the code behind it and gets
// back: a whole request as a value (read within the edge's limits, its
// client's address known), and the one answer type every handler gives.
#pragma once

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace classroom {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// True when `a` and `b` are the same header name (names have no case).
inline bool same_header_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A header value without the blanks (spaces, tabs) around it.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

struct Request {
  std::string method = "GET";  // as sent: "GET", "HEAD", "POST"...
  std::string target = "/";
  HeaderLines headers;
  std::string body;
  // The client's address: the peer's, or the one a trusted proxy names; an
  // IPv4 client is a.b.c.d, also when it came to an IPv6 socket.
  std::string client = "127.0.0.1";
  bool own_pc = false;     // the teacher's PC itself, no proxy in between
  bool via_proxy = false;  // relayed by a trusted proxy
  bool over_tls = false;   // relayed by a trusted proxy that took it over TLS

  // The first header of that name, or "".
  std::string_view header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (same_header_name(n, name)) return v;
    return {};
  }
  bool is_get() const { return method == "GET" || method == "HEAD"; }
  bool is_post() const { return method == "POST"; }
};

// An answer's body: bytes never changed once made, shared by every answer
// that sends them, so that a file of the site is one copy in memory however
// many connections are sending it.
class Bytes {
 public:
  Bytes() = default;
  Bytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}  // NOLINT: implicit
  Bytes(const char* text) : Bytes(std::string(text)) {}                                         // NOLINT: implicit
  explicit Bytes(std::shared_ptr<const std::string> shared) : bytes_(std::move(shared)) {}

  const std::string& str() const {
    static const std::string none;
    return bytes_ ? *bytes_ : none;
  }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  // The same bytes in memory (not a copy of them).
  bool shares(const Bytes& other) const { return bytes_ && bytes_ == other.bytes_; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct Answer {
  int status = 200;
  std::string type = "text/plain; charset=utf-8";
  Bytes body;
  HeaderLines headers;  // beyond the ones every answer carries
  std::string cache = "no-store";

  std::string_view header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (same_header_name(n, name)) return v;
    return {};
  }
};

// A short plain text (a line of it).
inline Answer plain(int status, const std::string& message) {
  return {status, "text/plain; charset=utf-8", message + "\n", {}};
}

// Another method than the path takes: 405 with its Allow.
inline Answer wrong_method(const char* use, const char* allow) {
  return {405, "text/plain; charset=utf-8", std::string("use ") + use + "\n", {{"Allow", allow}}};
}

}  // namespace classroom
