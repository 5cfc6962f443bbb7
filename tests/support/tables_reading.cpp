/*
 * Turns exported tables, held as bytes in memory, back into plain strings that tests can compare.
 * Semicolon-separated text goes through a single parser. A spreadsheet takes steps: the archive is
 * unpacked into its parts by name, a sheet part and the shared strings become a map from cell
 * reference to value, and rows are then picked from that map. Damage that the parsers notice is
 * recorded as a non-fatal failure of the running test, so the caller carries on with a partial or
 * empty result.
 */
#include "support/tables_reading.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

namespace tables_reading {

namespace {

std::string unescaped(std::string text) {
  // The ampersand must come last: decoded first, the text &amp;lt; would turn into &lt; and then
  // into a bare <.
  const std::pair<const char*, const char*> entities[] = {
      {"&quot;", "\""}, {"&apos;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::strlen(from), to);
  return text;
}

// Each text between `open` (up to its closing '>') and `close` in `xml`,
// with the attributes of its opening tag.
std::vector<std::pair<std::string, std::string>> elements(const std::string& xml, const std::string& open,
                                                          const std::string& close) {
  std::vector<std::pair<std::string, std::string>> found;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    const std::size_t tag_end = xml.find('>', at);
    const std::size_t end = xml.find(close, tag_end);
    if (tag_end == std::string::npos || end == std::string::npos) break;
    found.emplace_back(xml.substr(at + open.size(), tag_end - at - open.size()), xml.substr(tag_end + 1, end - tag_end - 1));
    // The search resumes behind the closing tag, so matches never overlap and an element nested in
    // another of its kind is not listed.
    at = end + close.size();
  }
  return found;
}

}  // namespace

std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  // Stays set until the field ends, so that text after a closing quote, as in "a"b, is caught.
  bool was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one: "a""b" reads as a"b.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      if (!field.empty() || was_quoted) {
        ADD_FAILURE() << "a quote inside a field at byte " << i;
        return {};
      }
      quoted = was_quoted = true;
    } else if (c == ';') {
      rows.back().push_back(field);
      field.clear();
      was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Only CR and LF together end a row; either one alone is kept as text of the field.
      rows.back().push_back(field);
      field.clear();
      was_quoted = false;
      rows.emplace_back();
      ++i;
    } else {
      if (was_quoted) {
        ADD_FAILURE() << "text after a closing quote at byte " << i;
        return {};
      }
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "a quote never closed";
  EXPECT_TRUE(field.empty() && rows.back().empty()) << "the last row has no line end";
  // Each line end has already opened the next row, so a spare one is left here; empty text gives
  // no rows.
  rows.pop_back();
  return rows;
}

std::map<std::string, std::string> unzip(const std::string& zip) {
  const auto u16 = [&](std::size_t at) {
    // Little-endian; without the unsigned casts a byte from 0x80 up could be sign-extended and
    // spoil the higher bits.
    return static_cast<unsigned>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<std::string, std::string> files;
  // The end record sits at the tail of the archive, hence the backward search; its fixed part is
  // 22 bytes.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) {
    ADD_FAILURE() << "no end of the central directory";
    return files;
  }
  std::size_t at = u32(end + 16);
  for (unsigned n = u16(end + 10); n > 0; --n) {
    if (at + 46 > zip.size() || zip.compare(at, 4, "PK\x01\x02", 4) != 0) {
      ADD_FAILURE() << "a damaged central directory";
      return files;
    }
    const unsigned method = u16(at + 10);
    const std::size_t packed = u32(at + 20);
    const std::size_t size = u32(at + 24);
    const std::size_t name_length = u16(at + 28);
    const std::string name = zip.substr(at + 46, name_length);
    const std::size_t local = u32(at + 42);
    // Steps over the fixed 46 bytes, name, extra field and comment: with a 20-byte name and
    // nothing else, 66 bytes.
    at += 46 + name_length + u16(at + 30) + u16(at + 32);
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so they are read again.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string bytes(size, '\0');
    if (method == 0) {
      bytes = zip.substr(data, size);
    } else {
      EXPECT_EQ(method, 8u) << name;
      z_stream z{};
      // Negative window bits select raw deflate, since zip entries carry no zlib header.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = static_cast<uInt>(packed);
      z.next_out = reinterpret_cast<Bytef*>(bytes.data());
      z.avail_out = static_cast<uInt>(size);
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name;
      EXPECT_EQ(z.total_out, size) << name;
      inflateEnd(&z);
    }
    files[name] = bytes;
  }
  return files;
}

std::map<std::string, std::string> cells_of(const std::string& sheet, const std::string& shared) {
  std::vector<std::string> strings;
  // A string's position in this list is the index by which cells refer to it, so the order must be
  // kept.
  for (const auto& [attributes, text] : elements(shared, "<t", "</t>")) strings.push_back(unescaped(text));
  std::map<std::string, std::string> cells;
  // The blank after the c keeps cols and col elements from matching.
  for (const auto& [attributes, content] : elements(sheet, "<c ", "</c>")) {
    const std::size_t r = attributes.find("r=\"");
    const std::string ref = attributes.substr(r + 3, attributes.find('"', r + 3) - r - 3);
    const auto values = elements(content, "<v", "</v>");
    if (r == std::string::npos || values.size() != 1) {
      ADD_FAILURE() << "a cell that is not a single value: " << attributes << " " << content;
      continue;
    }
    const std::string value = values[0].second;
    if (attributes.find("t=\"s\"") != std::string::npos) {
      const std::size_t index = std::stoul(value);
      // An index past the end yields a visible placeholder, so a comparison fails showing the bad
      // index instead of reading out of range.
      cells[ref] = index < strings.size() ? strings[index] : "<no string " + value + ">";
    } else {
      cells[ref] = value;
    }
  }
  return cells;
}

std::vector<std::string> sheet_row(const std::map<std::string, std::string>& cells, int row, std::size_t columns) {
  std::vector<std::string> r;
  for (std::size_t c = 0; c < columns; ++c) {
    // Columns count from 0: 25 is Z, 26 is AA, 27 is AB; two letters reach as far as 701, ZZ.
    const std::string name = c < 26 ? std::string(1, static_cast<char>('A' + c))
                                    : std::string(1, static_cast<char>('A' + c / 26 - 1)) +
                                          static_cast<char>('A' + c % 26);
    const auto cell = cells.find(name + std::to_string(row));
    // A cell absent from the sheet reads as an empty string, which keeps later columns in their
    // places.
    r.push_back(cell == cells.end() ? "" : cell->second);
  }
  return r;
}

}  // namespace tables_reading
