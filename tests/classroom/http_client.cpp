#include "classroom/http_client.hpp"

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace classroom_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Field names match in any case and the first match wins. A missing field gives "", just as an
// empty one does.
std::string Reply::get_header_value(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (strcasecmp(field.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

// A null stream means no open connection. io stands before stream so that it is destroyed after
// it, since the socket belongs to it.
struct Client::Connection {
  net::io_context io;
  std::unique_ptr<beast::tcp_stream> stream;
};

Client::Client(int port, std::string source)
    : port_(port), source_(std::move(source)), connection_(std::make_unique<Connection>()) {}

// A moved client starts with a connection of its own, as a new one would.
Client::Client(Client&& other) noexcept
    : port_(other.port_), source_(std::move(other.source_)), headers_(std::move(other.headers_)),
      connection_(std::make_unique<Connection>()) {}

// Defined here because unique_ptr needs the complete Connection to delete it.
Client::~Client() = default;

Result Client::send(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& type) {
  // A kept-alive connection the server has closed meanwhile is opened
  // again once, as browsers do.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Read before once(), which resets the stream on failure. A failed second attempt therefore
    // counts as not reused, and its error is returned.
    const bool reused = connection_->stream != nullptr;
    Result r = once(method, target, body, type);
    if (r || !reused) return r;
  }
  return once(method, target, body, type);
}

Result Client::once(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& type) {
  beast::error_code ec;
  auto& stream = connection_->stream;
  if (!stream) {
    stream = std::make_unique<beast::tcp_stream>(connection_->io);
    tcp::socket& s = stream->socket();
    s.open(tcp::v4(), ec);
    // Port 0 lets the kernel pick the port; only the address is fixed, and it must be bound before
    // connecting.
    if (!ec) s.bind(tcp::endpoint(net::ip::make_address(source_), 0), ec);
    if (!ec) s.set_option(tcp::no_delay(true), ec);
    stream->expires_after(std::chrono::seconds(20));
    if (!ec) stream->connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)), ec);
    if (ec) {
      stream.reset();
      return {std::nullopt, ec.message()};
    }
  }
  http::request<http::string_body> req;
  req.method_string(method);
  req.target(target);
  req.version(11);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  // Set after Host, so a header of the same name replaces it, but before Content-Type, where the
  // argument wins for methods other than GET.
  for (const auto& [name, value] : headers_) req.set(name, value);
  if (method != "GET") {
    req.set(http::field::content_type, type);
    req.body() = body;
  }
  req.prepare_payload();
  stream->expires_after(std::chrono::seconds(20));
  http::write(*stream, req, ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64 << 20 is 67108864 bytes (64 MiB); a longer body ends as an error.
  parser.body_limit(64 << 20);
  if (!ec) http::read(*stream, buffer, parser, ec);
  if (ec) {
    stream.reset();
    return {std::nullopt, ec.message()};
  }
  auto res = parser.release();
  Reply reply{static_cast<int>(res.result_int()), std::move(res.body()), {}};
  for (const auto& field : res) reply.headers.emplace_back(field.name_string(), field.value());
  // Without keep-alive the connection can't carry another request, so the next call opens a new
  // one.
  if (!res.keep_alive()) stream.reset();
  return {std::move(reply), ""};
}

namespace {

// Takes dotted IPv4 only: a name such as "localhost" throws.
sockaddr_in loopback_address(const std::string& address, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<unsigned short>(port));
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    throw std::invalid_argument("not an IPv4 address: " + address);
  }
  return a;
}

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

RawConnection::RawConnection(int port, const std::string& source, int receive_buffer)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) fail("socket");
  // Before connecting, so that the window the server sees is this small.
  if (receive_buffer > 0 && ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0)
    fail("setsockopt");
  const sockaddr_in from = loopback_address(source, 0);
  const sockaddr_in to = loopback_address("127.0.0.1", port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // close() may overwrite errno, and fail() must report the first error.
    const int e = errno;
    ::close(fd_);
    errno = e;
    fail("connect");
  }
}

RawConnection::~RawConnection() { ::close(fd_); }

// One ::send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
// error instead of a SIGPIPE that would end the process. After false, some bytes may already have
// gone out.
bool RawConnection::send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Collects until the time is up or the connection ends, not until an answer is complete. Bytes
// held in pending_ are not included.
std::string RawConnection::receive(std::chrono::milliseconds wait) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A remainder under a millisecond is cut to 0, so at least 1 is waited.
    if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Consumes nothing. The peer's closing counts as readable too, while bytes already in pending_ do
// not.
bool RawConnection::readable(std::chrono::milliseconds wait) {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

// Returns exactly one answer when it arrives in time; on timeout or closing, whatever came so far,
// leaving pending_ empty. Set head for a reply to HEAD, whose Content-Length announces a body that
// isn't sent.
std::string RawConnection::receive_answer(bool head, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::string& got = pending_;
  char buf[4096];
  for (;;) {
    const std::size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::size_t length = 0;
      const std::string header = got.substr(0, end);
      // Starting at the first line break skips the status line. The last header has no break after
      // it, so substr's oversized count simply runs to the end.
      for (std::size_t at = header.find("\r\n"); at != std::string::npos; at = header.find("\r\n", at + 2)) {
        const std::string line = header.substr(at + 2, header.find("\r\n", at + 2) - at - 2);
        if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::stoul(line.substr(15));
      }
      // With the blank line found at 40 and a length of 5, the answer is 40 + 4 + 5 = 49 bytes; of
      // 60 received, 11 stay for the next call. Without Content-Length it ends after the headers.
      const std::size_t whole = end + 4 + (head ? 0 : length);
      if (got.size() >= whole) {
        std::string answer = got.substr(0, whole);
        got.erase(0, whole);
        return answer;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return std::exchange(got, std::string());
}

int status_of(const std::string& answer) {
  // The prefix takes 9 characters and the code 3, so "HTTP/1.1 404" is the shortest that passes
  // and gives 404. Anything else, such as an empty answer, gives 0.
  if ((answer.rfind("HTTP/1.1 ", 0) != 0 && answer.rfind("HTTP/1.0 ", 0) != 0) || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

// Binding to port 0 makes the kernel choose. The acceptor closes on return, so the number is free
// for the caller but not reserved.
int free_port() {
  net::io_context io;
  tcp::acceptor a(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace classroom_test
