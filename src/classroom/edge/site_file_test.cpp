/*
 * Checks the header parsing with tables of cases, then follows whole files through site_file and
 * send_file. The later tests build requests with get and repetitive text with text_of, and look at
 * status, headers and whether the answer shares its body with the file. gunzip undoes the
 * compression independently, so the packed bytes are compared with the original text.
 */
#include "classroom/edge/site_file.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

namespace classroom {
namespace {

// Inflates chunk by chunk, because the unpacked size is not known beforehand. The window setting
// 15 + 16 accepts a gzip wrapper only, so a bare zlib stream would fail here.
std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
  std::string out;
  char chunk[4096];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  int status = Z_OK;
  // Z_OK means there is more to do. Input cut short ends the loop with an error status, which the
  // check after it reports.
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    // avail_out is what inflate left unused, so the difference is what this round wrote.
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

Request get(HeaderLines headers) {
  Request r;
  r.target = "/modeltest.js";
  r.headers = std::move(headers);
  return r;
}

// Whole lines of 43 bytes are added until `n` is reached, so the result can be longer: 3000 gives
// 70 lines, 3010 bytes.
std::string text_of(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "function step(frame) { return frame + 1; }\n";
  return s;
}

TEST(SiteFile, AcceptEncodingTakesGzipOnlyWithAQAboveZero) {
  const struct {
    const char* header;
    bool taken;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"gzip, deflate, br", true},
      {"br, gzip;q=0.5", true},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"gzip;q=0.001", true},
      {"*", true},
      {"*;q=0", false},
      {"x-gzip", true},
      {"gzipped", false},
      {"identity", false},
  };
  for (const auto& c : cases) EXPECT_EQ(accepts_gzip(c.header), c.taken) << "«" << c.header << "»";
}

TEST(SiteFile, IfNoneMatchComparesTagsWeakly) {
  const struct {
    const char* header;
    bool matches;
  } cases[] = {
      {"\"abc\"", true},
      {"W/\"abc\"", true},
      {"\"x\", \"abc\"", true},
      {"\"x\",\"abc\" ", true},
      {"*", true},
      {"\"abcd\"", false},
      {"\"ab\"", false},
      {"abc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(none_match(c.header, "\"abc\""), c.matches) << "«" << c.header << "»";
}

TEST(SiteFile, TextIsGzippedOnceAndSentToABrowserThatTakesIt) {
  const std::string text = text_of(50000);
  const SiteFile file = site_file("text/javascript; charset=utf-8", text);
  ASSERT_FALSE(file.gzipped.empty());
  // The same line over and over packs very well, so a tenth is a generous limit.
  EXPECT_LT(file.gzipped.size(), text.size() / 10);
  EXPECT_EQ(gunzip(file.gzipped.str()), text);

  const Answer packed = send_file(file, get({{"Accept-Encoding", "gzip, deflate"}}));
  EXPECT_EQ(packed.status, 200);
  EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
  EXPECT_EQ(packed.header("Vary"), "Accept-Encoding");
  // Sharing, not just equality: the answer must use the file's one copy.
  EXPECT_TRUE(packed.body.shares(file.gzipped));
  EXPECT_EQ(packed.cache, "no-cache");

  const Answer whole = send_file(file, get({}));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.header("Content-Encoding"), "");
  EXPECT_EQ(whole.header("Vary"), "Accept-Encoding");
  EXPECT_TRUE(whole.body.shares(file.bytes));
  // Two representations, two tags.
  EXPECT_NE(whole.header("ETag"), packed.header("ETag"));
  EXPECT_EQ(whole.header("ETag"), file.etag);
}

TEST(SiteFile, AnUnchangedFileIsA304WithNoBodyAndAChangedOneIsSentAgain) {
  const SiteFile file = site_file("text/html; charset=utf-8", text_of(3000));
  // Both forms are tried, because each has its own tag to be matched on reload.
  for (const bool gzipped : {false, true}) {
    HeaderLines asking;
    if (gzipped) asking.emplace_back("Accept-Encoding", "gzip");
    const Answer first = send_file(file, get(asking), {{"X-Frame-Options", "DENY"}});
    ASSERT_EQ(first.status, 200);
    // The reload keeps the same Accept-Encoding; otherwise the other form would be chosen and its
    // tag would not match.
    HeaderLines again = asking;
    again.emplace_back("If-None-Match", std::string(first.header("ETag")));
    const Answer reload = send_file(file, get(again), {{"X-Frame-Options", "DENY"}});
    EXPECT_EQ(reload.status, 304) << gzipped;
    EXPECT_TRUE(reload.body.empty());
    EXPECT_EQ(reload.header("ETag"), first.header("ETag"));
    EXPECT_EQ(reload.header("X-Frame-Options"), "DENY");

    // One added space is enough to change the tag, so the old one no longer gives a 304.
    const SiteFile changed = site_file("text/html; charset=utf-8", text_of(3000) + " ");
    EXPECT_NE(changed.etag, file.etag);
    EXPECT_EQ(send_file(changed, get(again)).status, 200) << gzipped;
  }
}

TEST(SiteFile, PicturesAndBytesThatDoNotShrinkAreSentAsTheyAre) {
  // This text would shrink well, so it is the type alone that keeps it from being gzipped.
  const SiteFile picture = site_file("image/png", text_of(5000));
  EXPECT_TRUE(picture.gzipped.empty());
  // Here the type allows gzip, but its header and trailer alone take 18 bytes against the 2 of
  // "ok".
  const SiteFile tiny = site_file("text/plain; charset=utf-8", "ok");
  EXPECT_TRUE(tiny.gzipped.empty());
  for (const SiteFile* f : {&picture, &tiny}) {
    const Answer a = send_file(*f, get({{"Accept-Encoding", "gzip"}}));
    EXPECT_EQ(a.header("Content-Encoding"), "");
    EXPECT_EQ(a.header("Vary"), "");
    EXPECT_TRUE(a.body.shares(f->bytes));
  }
}

}  // namespace
}  // namespace classroom
