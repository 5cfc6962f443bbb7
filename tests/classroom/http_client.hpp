// What the classroom's tests send with: a plain blocking HTTP/1.1 client
// that keeps its connection alive as a browser does, can speak from any
// address of 127.0.0.0/8 (each student's PC an address of its own), and a
// raw socket for what a hostile client sends byte by byte. Compiled once
// (http_client.cpp, over Beast), so that a test includes no Boost.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace classroom_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 0;
  std::string body;
  Headers headers;
  // The first header of that name (names compared without case), or "".
  std::string get_header_value(const std::string& name) const;
};

// A reply, or nothing when the connection failed; `error` says why.
struct Result {
  std::optional<Reply> reply;
  std::string error;
  explicit operator bool() const { return reply.has_value(); }
  const Reply* operator->() const { return &*reply; }
  const Reply& operator*() const { return *reply; }
};

class Client {
 public:
  Client(int port, std::string source = "127.0.0.1");
  Client(Client&& other) noexcept;
  ~Client();

  void set_default_headers(Headers headers) { headers_ = std::move(headers); }

  Result Get(const std::string& target) { return send("GET", target, "", ""); }
  Result Post(const std::string& target, const std::string& body, const std::string& type) {
    return send("POST", target, body, type);
  }
  // Any method by its name ("GET", "POST", "PUT"...); a body and its type
  // are sent with every method but GET.
  Result send(const std::string& method, const std::string& target, const std::string& body, const std::string& type);

 private:
  struct Connection;
  Result once(const std::string& method, const std::string& target, const std::string& body, const std::string& type);

  int port_;
  std::string source_;
  Headers headers_;
  std::unique_ptr<Connection> connection_;
};

// A connection that sends exactly the bytes it is given, for requests no
// well-behaved client makes.
class RawConnection {
 public:
  // `receive_buffer`: the socket's receive buffer in bytes (0: the
  // system's), small for a client that reads slowly.
  RawConnection(int port, const std::string& source = "127.0.0.1", int receive_buffer = 0);
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();
  // False once the server has closed or reset the connection.
  bool send(const std::string& bytes);
  // Everything the server sends until it closes the connection or `wait`
  // passes with nothing more.
  std::string receive(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // One whole answer of a kept-alive connection: its header and as many
  // bytes as its Content-Length says (none for a HEAD's, `head`), or what
  // came until `wait` passed.
  std::string receive_answer(bool head = false, std::chrono::milliseconds wait = std::chrono::seconds(10));
  // True once the server has sent something not yet received, within `wait`.
  bool readable(std::chrono::milliseconds wait = std::chrono::seconds(10));
  // True once receive() saw the server close (or reset) the connection.
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;  // received beyond the last whole answer
};

// The status of an HTTP answer's first line (HTTP/1.1 or 1.0), or 0.
int status_of(const std::string& answer);

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

}  // namespace classroom_test
