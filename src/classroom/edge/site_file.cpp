/*
 * Prepares a file once in memory and then answers requests from it. site_file hashes the plain
 * bytes into a quoted tag and keeps a gzipped form only when that is smaller. send_file picks the
 * form by Accept-Encoding, derives that form's tag and compares it with If-None-Match to choose
 * between 304 and 200. An empty gzipped field tells send_file that the file has just one
 * representation. Both header checks split their lists with each_item.
 */
#include "classroom/edge/site_file.hpp"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace classroom {
namespace {

// Only the text and WebAssembly get smaller; pictures are compressed already.
bool compressible(const std::string& type) {
  return type.starts_with("text/") || type == "application/wasm" || type == "application/json";
}

// 64-bit FNV-1a: a validator, not a secret; the same bytes give the same
// tag in every run and on every server of a district.
std::string tag_of(const std::string& bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (const unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen hex digits and the closing zero need 17 bytes. The zero padding keeps every tag the
  // same length.
  char text[24];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The list items of a header (split at commas, blanks trimmed).
template <typename F>
void each_item(std::string_view list, F&& f) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    // Without a comma the count is npos, so substr takes the whole rest; the empty item in "a,,b"
    // is skipped.
    const std::string_view item = trim(list.substr(0, comma));
    if (!item.empty()) f(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace

std::string gzip(const std::string& bytes) {
  z_stream z{};
  // 15 bits of window, +16 for the gzip wrapper; level 9, memory level 9.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: cannot start compressing");
  // deflateBound gives room for the whole stream in a single Z_FINISH call, so there is no output
  // loop and any status but Z_STREAM_END is a failure.
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  const std::size_t made = z.total_out;
  // Released before the status is checked, so that the throw below does not leak zlib's state.
  deflateEnd(&z);
  if (status != Z_STREAM_END) throw std::runtime_error("zlib: cannot compress");
  out.resize(made);
  return out;
}

SiteFile site_file(std::string type, std::string bytes) {
  SiteFile file;
  // The tag and the gzipped form both read `bytes`, so they come before the move further down.
  file.etag = "\"" + tag_of(bytes) + "\"";
  if (compressible(type)) {
    std::string packed = gzip(bytes);
    if (packed.size() < bytes.size()) file.gzipped = Bytes(std::move(packed));
  }
  file.type = std::move(type);
  file.bytes = Bytes(std::move(bytes));
  return file;
}

bool accepts_gzip(std::string_view accept_encoding) {
  bool taken = false;
  each_item(accept_encoding, [&](std::string_view item) {
    const std::size_t semicolon = item.find(';');
    const std::string_view name = trim(item.substr(0, semicolon));
    if (!same_header_name(name, "gzip") && !same_header_name(name, "x-gzip") && name != "*") return;
    bool zero = false;
    if (semicolon != std::string_view::npos) {
      std::string_view param = trim(item.substr(semicolon + 1));
      // At least one character must follow "q=". For "q=0.001" the search finds the 1, so gzip
      // stays accepted.
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        param.remove_prefix(2);
        // "0", "0.", "0.0", "0.000": no digit other than 0.
        zero = param.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (!zero) taken = true;
  });
  return taken;
}

bool none_match(std::string_view if_none_match, std::string_view etag) {
  if (trim(if_none_match) == "*") return true;
  const std::string_view strong = etag.starts_with("W/") ? etag.substr(2) : etag;
  bool found = false;
  each_item(if_none_match, [&](std::string_view item) {
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == strong) found = true;
  });
  return found;
}

Answer send_file(const SiteFile& file, const Request& req, HeaderLines headers) {
  const bool packed = !file.gzipped.empty() && accepts_gzip(req.header("Accept-Encoding"));
  // The gzipped bytes are another representation: a tag of their own.
  const std::string etag = packed ? file.etag.substr(0, file.etag.size() - 1) + "-gz\"" : file.etag;
  headers.emplace_back("ETag", etag);
  // Sent with the plain form and the 304 too, since the choice depended on the request in each
  // case.
  if (!file.gzipped.empty()) headers.emplace_back("Vary", "Accept-Encoding");
  const std::string_view asked = req.header("If-None-Match");
  if (!asked.empty() && none_match(asked, etag)) return {304, file.type, {}, std::move(headers), "no-cache"};
  if (packed) headers.emplace_back("Content-Encoding", "gzip");
  return {200, file.type, packed ? file.gzipped : file.bytes, std::move(headers), "no-cache"};
}

}  // namespace classroom
