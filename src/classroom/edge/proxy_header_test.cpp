/*
 * Builds headers byte by byte and checks the parser's verdict on each, then the largest block and
 * the quick test of the first bytes. The helpers nest: be16 writes lengths and ports, the block
 * helpers write addresses, tlv makes what is appended to a block, and header puts the signature
 * and the block's true length in front. Broken inputs come from cutting a good header short,
 * changing one of its parts or joining raw bytes, so that the place of the fault is known.
 */
#include "classroom/edge/proxy_header.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using classroom::ProxyHeader;
using State = ProxyHeader::State;

// Built with its length, since the fifth byte is a NUL that would end a plain C string.
const std::string sig("\r\n\r\n\0\r\nQUIT\n", 12);

// High byte first, for values up to 65535: 513 gives the bytes 2 and 1.
std::string be16(std::size_t n) { return {static_cast<char>(n >> 8), static_cast<char>(n & 0xff)}; }

// A header: signature, version/command, family, the block's length, the block.
std::string header(unsigned ver_cmd, unsigned family, const std::string& block) {
  // The announced length is taken from the block, so it is true by construction. A case that needs
  // a false one cuts the result or writes the header by hand.
  return sig + static_cast<char>(ver_cmd) + static_cast<char>(family) + be16(block.size()) + block;
}
std::string v4_block(std::string src = {'\xc0', '\xa8', '\x01', '\x17'}) {
  return src + std::string{'\x0a', '\x00', '\x00', '\x01'} + be16(51234) + be16(8066);
}
// 36 bytes when `src` has 16: source, a destination of zeros, then the two ports.
std::string v6_block(std::string src) { return src + std::string(16, '\0') + be16(40000) + be16(8066); }
// Takes ints because a braced list of chars would refuse 0xb8 as narrowing where char is signed.
std::string bytes16(std::vector<int> v) {
  std::string s;
  for (int b : v) s += static_cast<char>(b);
  return s;
}
const std::string v6_src = bytes16({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42});
// Ten zero bytes and two of 0xff mark an IPv4-mapped address; the last four are 10.1.2.3.
const std::string mapped_src = bytes16({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 1, 2, 3});
// Adds 3 bytes to the value: one of type, two of length.
std::string tlv(unsigned type, const std::string& value) { return static_cast<char>(type) + be16(value.size()) + value; }

struct Case {
  const char* what;
  std::string bytes;
  State state;
  // Counts the header alone; bytes of the request after it must not be included.
  std::size_t length;      // when done
  bool local;              // when done
  const char* client;      // when done and not local
  bool tls = false;        // when done
};

TEST(ProxyHeader, ParsesOrRefusesByTable) {
  // 16 fixed bytes and 12 of addresses make 28. The cuts below to 15 and 27 bytes each stop one
  // byte short of a part.
  const std::string v4 = header(0x21, 0x11, v4_block());
  // Expected lengths are sums of the parts: 28 for an IPv4 header, then 3 plus the value for each
  // TLV. The one with the 14-byte value adds 17; the SSL TLV holding the 7 bytes of TLSv1.3 adds 3
  // + 5 + 10. The whole block over the bound is 12 + 3 + 498 = 513 bytes.
  const std::vector<Case> cases = {
      {"IPv4 over TCP", v4, State::done, 28, false, "192.168.1.23"},
      {"IPv4 followed by the request", v4 + "GET / HTTP/1.1\r\n", State::done, 28, false, "192.168.1.23"},
      {"IPv6 over TCP", header(0x21, 0x21, v6_block(v6_src)), State::done, 52, false, "2001:db8::42"},
      {"IPv4-mapped IPv6 taken as IPv4", header(0x21, 0x21, v6_block(mapped_src)), State::done, 52, false,
       "10.1.2.3"},
      {"LOCAL with no addresses", header(0x20, 0x00, ""), State::done, 16, true, ""},
      {"LOCAL ignores its family and block", header(0x20, 0x11, v4_block()), State::done, 28, true, ""},
      {"TLVs after the addresses are skipped",
       header(0x21, 0x11, v4_block() + tlv(0x04, "") + tlv(0x05, "unique-id-1234")), State::done, 28 + 3 + 17,
       false, "192.168.1.23"},
      // The SSL TLV as HAProxy sends it (send-proxy-v2-ssl): its client
      // flags (1: over TLS), its verify field, then its own TLVs.
      {"an SSL TLV saying TLS", header(0x21, 0x11, v4_block() + tlv(0x20, std::string("\x01\0\0\0\0", 5) + tlv(0x21, "TLSv1.3"))),
       State::done, 28 + 3 + 5 + 10, false, "192.168.1.23", true},
      {"an SSL TLV among others, TLS with a certificate",
       header(0x21, 0x11, v4_block() + tlv(0x04, "") + tlv(0x20, std::string("\x07\0\0\0\0", 5))), State::done,
       28 + 3 + 8, false, "192.168.1.23", true},
      {"an SSL TLV without the TLS flag", header(0x21, 0x11, v4_block() + tlv(0x20, std::string("\x06\0\0\0\0", 5))),
       State::done, 28 + 8, false, "192.168.1.23", false},
      {"the TLS flag in another TLV", header(0x21, 0x11, v4_block() + tlv(0x05, std::string("\x01\0\0\0\0", 5))),
       State::done, 28 + 8, false, "192.168.1.23", false},
      {"LOCAL with an SSL TLV", header(0x20, 0x11, v4_block() + tlv(0x20, std::string("\x01\0\0\0\0", 5))),
       State::done, 28 + 8, true, "", false},
      {"an SSL TLV too short for its flags", header(0x21, 0x11, v4_block() + tlv(0x20, std::string("\x01\0", 2))), State::bad, 0,
       false, ""},
      {"nothing yet", "", State::need_more, 0, false, ""},
      {"part of the signature", sig.substr(0, 7), State::need_more, 0, false, ""},
      {"the fixed part cut short", v4.substr(0, 15), State::need_more, 0, false, ""},
      {"the addresses cut short", v4.substr(0, 27), State::need_more, 0, false, ""},
      {"a TLV still arriving", header(0x21, 0x11, v4_block() + tlv(0x05, "abcdef")).substr(0, 33), State::need_more,
       0, false, ""},
      {"an HTTP request", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", State::bad, 0, false, ""},
      {"the text PROXY line (version 1)", "PROXY TCP4 10.0.0.1 10.0.0.2 1 2\r\n", State::bad, 0, false, ""},
      {"one byte of the signature wrong", "\r\n\r\n\0\r\nQUIt\n" + v4.substr(12), State::bad, 0, false, ""},
      {"version 1 in the binary form", header(0x11, 0x11, v4_block()), State::bad, 0, false, ""},
      {"version 3", header(0x31, 0x11, v4_block()), State::bad, 0, false, ""},
      {"an unknown command", header(0x22, 0x11, v4_block()), State::bad, 0, false, ""},
      {"UDP over IPv4", header(0x21, 0x12, v4_block()), State::bad, 0, false, ""},
      {"a UNIX socket", header(0x21, 0x31, std::string(216, '\0')), State::bad, 0, false, ""},
      {"PROXY with an unspecified family", header(0x21, 0x00, ""), State::bad, 0, false, ""},
      {"IPv4 block too short", header(0x21, 0x11, v4_block().substr(0, 11)), State::bad, 0, false, ""},
      {"IPv6 announced, IPv4 block given", header(0x21, 0x21, v4_block()), State::bad, 0, false, ""},
      {"block over the bound, whole", header(0x21, 0x11, v4_block() + tlv(0x05, std::string(498, 'x'))),
       State::bad, 0, false, ""},
      {"block over the bound, only announced", sig + "\x21\x11" + be16(513), State::bad, 0, false, ""},
      {"a TLV longer than the block", header(0x21, 0x11, v4_block() + "\x05" + be16(9) + "abc"), State::bad, 0,
       false, ""},
      {"a TLV's own header cut short", header(0x21, 0x11, v4_block() + "\x05\x00"), State::bad, 0, false, ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, as the rows share the same assertions.
    SCOPED_TRACE(c.what);
    const ProxyHeader h = classroom::parse_proxy_header(c.bytes);
    // An assertion that ends the test: with the wrong state the fields compared below would mean
    // nothing.
    ASSERT_EQ(h.state, c.state) << h.reason;
    if (c.state == State::bad) {
      EXPECT_FALSE(h.reason.empty());
    }
    // The length and the client are set only for a whole header, so the other states have nothing
    // more to compare.
    if (c.state != State::done) continue;
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.local, c.local);
    EXPECT_EQ(h.tls, c.tls);
    // A LOCAL header leaves the client at its default, even when its block holds addresses.
    if (!c.local) {
      EXPECT_EQ(h.client.to_string(), c.client);
    }
  }
}

// The largest block allowed is taken whole.
TEST(ProxyHeader, TakesABlockOfExactlyTheBound) {
  // The filler is 512 - 12 - 3 = 497 bytes; one more is the refused case of the table.
  const std::string block = v4_block() + tlv(0x05, std::string(classroom::max_proxy_block_bytes - 12 - 3, 'x'));
  // Guards the arithmetic above, so that a changed helper cannot move the test off the limit
  // unnoticed.
  ASSERT_EQ(block.size(), classroom::max_proxy_block_bytes);
  const ProxyHeader h = classroom::parse_proxy_header(header(0x21, 0x11, block));
  ASSERT_EQ(h.state, State::done) << h.reason;
  // 528 bytes in all, the longest header the parser accepts.
  EXPECT_EQ(h.length, 16 + classroom::max_proxy_block_bytes);
}

TEST(ProxyHeader, TellsAHeaderFromAnHttpRequest) {
  EXPECT_TRUE(classroom::looks_like_proxy_header(header(0x21, 0x11, v4_block())));
  // Five bytes reach the NUL, the first byte that sets the signature apart from empty lines.
  EXPECT_TRUE(classroom::looks_like_proxy_header(sig.substr(0, 5)));
  EXPECT_FALSE(classroom::looks_like_proxy_header(sig.substr(0, 4)));  // could be empty lines before a request
  // Agrees for four bytes, then has G where the signature has its NUL.
  EXPECT_FALSE(classroom::looks_like_proxy_header("\r\n\r\nGET / HTTP/1.1\r\n"));
  EXPECT_FALSE(classroom::looks_like_proxy_header("GET / HTTP/1.1\r\n"));
}

}  // namespace
