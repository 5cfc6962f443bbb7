/*
 * Recognises and decodes a binary PROXY header at the start of a buffer. The parser keeps no state
 * between calls: after need_more the caller passes everything received so far again, from the
 * first byte. Lengths are compared before the bytes they cover are read, and what can be judged
 * from the first 16 bytes is refused without waiting for the block. The result is filled in only
 * once the whole block has passed.
 */
#include "classroom/edge/proxy_header.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace classroom {

namespace {

// The explicit 12 keeps the NUL in the middle; measured as a C string, the signature would end
// after four bytes.
constexpr std::string_view signature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr std::size_t fixed_bytes = 16;
constexpr std::size_t ipv4_block = 12;  // source, destination, their ports
constexpr std::size_t ipv6_block = 36;
// The SSL TLV: one byte of client flags, four of the certificate's check,
// then TLVs of its own; its first flag says the client came over TLS.
constexpr unsigned ssl_tlv = 0x20;
constexpr unsigned client_ssl = 0x01;
constexpr std::size_t ssl_fixed_bytes = 5;

ProxyHeader bad(std::string reason) {
  ProxyHeader h;
  h.state = ProxyHeader::State::bad;
  h.reason = std::move(reason);
  return h;
}

unsigned byte(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

bool looks_like_proxy_header(std::string_view bytes) {
  return bytes.size() >= 5 && signature.substr(0, std::min(bytes.size(), signature.size())) ==
                                  bytes.substr(0, std::min(bytes.size(), signature.size()));
}

ProxyHeader parse_proxy_header(std::string_view bytes) {
  const std::size_t sig = std::min(bytes.size(), signature.size());
  // Compares only what has arrived, so a partial signature goes on to need_more while a wrong byte
  // is refused at once.
  if (bytes.substr(0, sig) != signature.substr(0, sig)) return bad("not a PROXY header");
  if (bytes.size() < fixed_bytes) return {};
  const unsigned version = byte(bytes, 12) >> 4;
  const unsigned command = byte(bytes, 12) & 0x0f;
  if (version != 2) return bad("not version 2 of the PROXY protocol");
  if (command > 1) return bad("an unknown PROXY command");
  const unsigned family = byte(bytes, 13);
  // High byte first: 0x02 0x01 is 513, one over the bound.
  const std::size_t block = (byte(bytes, 14) << 8) | byte(bytes, 15);
  if (block > max_proxy_block_bytes) return bad("a PROXY header's block is too long");
  std::size_t addresses = 0;
  if (command == 1) {
    if (family == 0x11) {
      addresses = ipv4_block;
    } else if (family == 0x21) {
      addresses = ipv6_block;
    } else {
      return bad("a PROXY header relays TCP over IPv4 or IPv6 only");
    }
    if (block < addresses) return bad("a PROXY header's block is too short for its addresses");
  }
  if (bytes.size() < fixed_bytes + block) return {};
  const std::string_view body = bytes.substr(fixed_bytes, block);
  // The TLVs after the addresses: each a type, a length and that many bytes,
  // filling the block exactly. A LOCAL header's block is not read at all.
  bool tls = false;
  for (std::size_t at = addresses; command == 1 && at < block;) {
    if (block - at < 3) return bad("a PROXY header's TLV is cut short");
    const std::size_t length = (byte(body, at + 1) << 8) | byte(body, at + 2);
    // At least 3 bytes are left here, so the unsigned subtraction cannot wrap round.
    if (block - at - 3 < length) return bad("a PROXY header's TLV is cut short");
    if (byte(body, at) == ssl_tlv) {
      if (length < ssl_fixed_bytes) return bad("a PROXY header's SSL TLV is too short");
      // With several SSL TLVs, one carrying the flag is enough.
      tls = tls || (byte(body, at + 3) & client_ssl) != 0;
    }
    at += 3 + length;
  }
  ProxyHeader h;
  h.state = ProxyHeader::State::done;
  h.length = fixed_bytes + block;
  h.local = command == 0;
  if (h.local) return h;
  h.tls = tls;
  if (family == 0x11) {
    boost::asio::ip::address_v4::bytes_type b;
    // The source address opens the block, already in the byte order that Asio's bytes_type takes.
    std::copy_n(body.begin(), b.size(), reinterpret_cast<char*>(b.data()));
    h.client = boost::asio::ip::address_v4(b);
  } else {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(body.begin(), b.size(), reinterpret_cast<char*>(b.data()));
    const boost::asio::ip::address_v6 v6(b);
    // Unmapped so that one client compares equal whichever family the proxy used.
    if (v6.is_v4_mapped())
      h.client = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    else
      h.client = v6;
  }
  return h;
}

}  // namespace classroom
