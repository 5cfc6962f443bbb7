// A file the server sends as it is (the browser version, the teacher's page,
// the guide): read and compressed once at start, then answered from memory,
// gzipped to a browser that takes it, and with a validator so that a
// reload of an unchanged file costs a 304 and no body.
#pragma once

#include <string>

#include "classroom/edge/answer.hpp"

namespace classroom {

struct SiteFile {
  std::string type;
  Bytes bytes;    // one copy, shared by every answer that sends it
  Bytes gzipped;  // the same gzipped; empty when that would not be smaller
  std::string etag;  // a strong validator of `bytes`, quoted
};

// The file of that type and bytes, its gzipped form and its validator made.
SiteFile site_file(std::string type, std::string bytes);

// `bytes` as a gzip stream (RFC 1952), at the best compression.
std::string gzip(const std::string& bytes);

// True when an Accept-Encoding header takes gzip (by name or "*", with a
// q-value above 0).
bool accepts_gzip(std::string_view accept_encoding);

// True when an If-None-Match header names `etag` (or is "*"), compared as
// that header is: a weak tag matches its strong one.
bool none_match(std::string_view if_none_match, std::string_view etag);

// The answer for `file` to `req`: 304 when the browser's copy is current,
// else the file, gzipped when the request takes it; `headers` go with
// either.
Answer send_file(const SiteFile& file, const Request& req, HeaderLines headers = {});

}  // namespace classroom
