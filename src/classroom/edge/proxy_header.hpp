// The PROXY protocol's binary header (version 2), as a load balancer such
// as HAProxy (`send-proxy-v2`) puts it at the start of each connection it
// opens to the server: the address of the client it relays. It is read only
// on a connection from a proxy the server was told to trust.
#pragma once

#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace classroom {

// The longest address block (with its TLVs) a header may announce; the
// whole header is at most 16 bytes more.
inline constexpr std::size_t max_proxy_block_bytes = 512;

struct ProxyHeader {
  enum class State { need_more, done, bad } state = State::need_more;
  // When done: the header's length in bytes (the connection's own bytes
  // follow it).
  std::size_t length = 0;
  // LOCAL: the proxy speaks for itself (its health checks); PROXY: it
  // relays `client`.
  bool local = false;
  boost::asio::ip::address client;
  // The client came to the proxy over TLS: the proxy said so in the SSL
  // TLV of a PROXY header (HAProxy's `send-proxy-v2-ssl`). Never set for
  // LOCAL.
  bool tls = false;
  std::string reason;  // when bad
};

// The header at the start of `bytes` (what has arrived so far): need_more
// while it may still be a header but is not whole, bad as soon as it cannot
// be one. A PROXY header relays TCP over IPv4 or IPv6 only; an IPv4 client
// given as an IPv4-mapped IPv6 address is taken as the IPv4 address. TLVs
// are checked for their lengths; of them only the SSL one (type 0x20: its
// client flags, its verify field, its own TLVs) is read, for `tls`.
ProxyHeader parse_proxy_header(std::string_view bytes);

// True when `bytes` begin as a PROXY header (v2) does: at least the first
// five bytes of its signature, which no HTTP request begins with.
bool looks_like_proxy_header(std::string_view bytes);

}  // namespace classroom
