// What the classroom's tests send with: a plain blocking HTTP/1.1 client
// (Beast over a socket of its own) that keeps its connection alive as a
// browser does, can speak from any address of 127.0.0.0/8 (each student's
// PC an address of its own), and a raw socket for what a hostile client
// sends byte by byte.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace classroom_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

struct Reply {
  int status = 0;
  std::string body;
  http::fields headers;
  std::string get_header_value(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : std::string(it->value());
  }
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
  Client(int port, std::string source = "127.0.0.1") : port_(port), source_(std::move(source)) {}
  Client(Client&& other) noexcept
      : port_(other.port_), source_(std::move(other.source_)), headers_(std::move(other.headers_)) {}

  void set_default_headers(std::vector<std::pair<std::string, std::string>> headers) { headers_ = std::move(headers); }

  Result Get(const std::string& target) { return send(http::verb::get, target, "", ""); }
  Result Post(const std::string& target, const std::string& body, const std::string& type) {
    return send(http::verb::post, target, body, type);
  }

  Result send(http::verb method, const std::string& target, const std::string& body, const std::string& type) {
    // A kept-alive connection the server has closed meanwhile is opened
    // again once, as browsers do.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const bool reused = stream_ != nullptr;
      Result r = once(method, target, body, type);
      if (r || !reused) return r;
    }
    return once(method, target, body, type);
  }

 private:
  Result once(http::verb method, const std::string& target, const std::string& body, const std::string& type) {
    beast::error_code ec;
    if (!stream_) {
      stream_ = std::make_unique<beast::tcp_stream>(io_);
      tcp::socket& s = stream_->socket();
      s.open(tcp::v4(), ec);
      if (!ec) s.bind(tcp::endpoint(net::ip::make_address(source_), 0), ec);
      if (!ec) s.set_option(tcp::no_delay(true), ec);
      stream_->expires_after(std::chrono::seconds(20));
      if (!ec) stream_->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
      if (ec) {
        stream_.reset();
        return {std::nullopt, ec.message()};
      }
    }
    http::request<http::string_body> req(method, target, 11);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    for (const auto& [name, value] : headers_) req.set(name, value);
    if (method == http::verb::post) {
      req.set(http::field::content_type, type);
      req.body() = body;
    }
    req.prepare_payload();
    stream_->expires_after(std::chrono::seconds(20));
    http::write(*stream_, req, ec);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    if (!ec) http::read(*stream_, buffer, parser, ec);
    if (ec) {
      stream_.reset();
      return {std::nullopt, ec.message()};
    }
    auto res = parser.release();
    Reply reply{static_cast<int>(res.result_int()), std::move(res.body()), {}};
    for (const auto& field : res) reply.headers.insert(field.name_string(), field.value());
    if (!res.keep_alive()) stream_.reset();
    return {std::move(reply), ""};
  }

  int port_;
  std::string source_;
  std::vector<std::pair<std::string, std::string>> headers_;
  net::io_context io_;
  std::unique_ptr<beast::tcp_stream> stream_;
};

// A connection that sends exactly the bytes it is given, for requests no
// well-behaved client makes.
class RawConnection {
 public:
  RawConnection(int port, const std::string& source = "127.0.0.1") : socket_(io_) {
    socket_.open(tcp::v4());
    socket_.bind(tcp::endpoint(net::ip::make_address(source), 0));
    socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  }
  // False once the server has closed or reset the connection.
  bool send(const std::string& bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
    return !ec;
  }
  // Everything the server sends until it closes the connection or `wait`
  // passes with nothing more.
  std::string receive(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    char buf[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) break;
      const ssize_t n = ::recv(socket_.native_handle(), buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True once receive() saw the server close (or reset) the connection.
  bool closed() const { return closed_; }
  tcp::socket& socket() { return socket_; }

 private:
  net::io_context io_;
  tcp::socket socket_;
  bool closed_ = false;
};

// The status of an HTTP answer's first line, or 0.
inline int status_of(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace classroom_test
