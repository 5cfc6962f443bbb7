/*
 * Checks the counts and the three renderings of a class by reading each output back rather than
 * trusting its look. JSON goes through a parser; CSV and XLSX go through small readers written
 * here, parse_csv and the chain unzip, elements, cells_of and sheet_row. Both readers end in rows
 * of text, so one set of expected rows, built by row_of and the headings below, serves both
 * formats. The entries are made by hand with entry(), so no log or folder is needed.
 */
#include "classroom/class_summary.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <map>
#include <nlohmann/json.hpp>

#include "console/cp866.hpp"
#include "support/program_run.hpp"

namespace classroom {
namespace {

// Builds an entry as the log holds it: the name in CP866, filled with blanks to 12 bytes. "Анна"
// is 8 bytes in UTF-8 but 4 in CP866, so it gets 8 blanks. The name must fit in 12 bytes after the
// conversion. The grade is taken as given and need not agree with the rows, while the trail is
// worked out from them.
Entry entry(const std::string& utf8_name, const std::array<std::uint8_t, 16>& rows, float grade, int focus = 0) {
  Entry e;
  std::string name;
  cp866::to_cp866(utf8_name, name);
  e.name = name + std::string(12 - name.size(), ' ');
  e.rows = rows;
  e.grade = grade;
  e.trail.clear();
  for (int q = 0; q < 16; ++q) e.trail += rows[q] == e2e::right_options[q] ? '+' : '-';
  e.focus_lost = focus;
  e.time = "2025-01-02T10:00:00";
  return e;
}

// The starting point of the tests: a student with all 16 right, whose rows are then spoiled one by
// one.
std::array<std::uint8_t, 16> all_right() {
  std::array<std::uint8_t, 16> r{};
  for (int q = 0; q < 16; ++q) r[q] = static_cast<std::uint8_t>(e2e::right_options[q]);
  return r;
}

// Three students differ only in questions 1 and 16, one showing a clear majority and the other a
// tie.
TEST(ClassSummary, CountsRightAnswersAndTheWrongOptionChosenMost) {
  auto a = all_right();
  auto b = all_right();
  auto c = all_right();
  // Question 1 (right: 2): a chose 1, b chose 4, c chose 4. Question 16
  // (right: 3): a and b chose 1 and 2, a tie, the lower option wins.
  a[0] = 1, b[0] = 4, c[0] = 4;
  a[15] = 1, b[15] = 2;
  const auto table = count_questions({entry("A", a, 5), entry("B", b, 5), entry("C", c, 5)});
  EXPECT_EQ(table[0].right, 0);
  EXPECT_EQ(table[0].most_chosen_wrong, 4);
  EXPECT_EQ(table[0].chosen[4], 2);
  EXPECT_EQ(table[15].right, 1);
  EXPECT_EQ(table[15].most_chosen_wrong, 1);
  // The questions nobody got wrong must report 0 as the wrong option, not some option with a count
  // of zero.
  for (int q = 1; q < 15; ++q) {
    EXPECT_EQ(table[q].right, 3) << q;
    EXPECT_EQ(table[q].most_chosen_wrong, 0) << q;
  }
}

TEST(ClassSummary, TheTeachersPageGetsTheNewestFirstInUtf8) {
  auto rows = all_right();
  // The right option of question 3 is 3, so this gives the second student one wrong answer there
  // and a minus in the third place of the trail.
  rows[2] = 1;
  const std::string json = class_json({entry("Анна", all_right(), 5), entry("Борис", rows, 5, 4)}, 7);
  const auto j = nlohmann::json::parse(json);
  EXPECT_EQ(j["finished"], 2);
  // More pages were opened than results came in, so the number passed is kept as it is.
  EXPECT_EQ(j["started"], 7);
  ASSERT_EQ(j["students"].size(), 2u);
  EXPECT_EQ(j["students"][0]["name"], "Борис");
  EXPECT_EQ(j["students"][0]["focusLost"], 4);
  EXPECT_EQ(j["students"][0]["trail"], "++-+++++++++++++");
  EXPECT_EQ(j["students"][0]["time"], "2025-01-02 10:00:00");
  EXPECT_EQ(j["students"][1]["name"], "Анна");
  EXPECT_EQ(j["questions"][2]["right"], 1);
  EXPECT_EQ(j["questions"][2]["wrongOption"], 1);
  EXPECT_EQ(j["questions"][2]["rightOption"], e2e::right_options[2]);
  // Fewer pages than results (a page that never said it was open).
  EXPECT_EQ(nlohmann::json::parse(class_json({entry("A", rows, 5)}, 0))["started"], 1);
}

TEST(ClassSummary, CsvIsUtf8WithTheRowsAndNoFormulas) {
  auto rows = all_right();
  // The right option of question 1 is 2. The second student's 3 is therefore the single wrong
  // answer in the whole table of questions.
  rows[0] = 3;
  const std::string csv = class_csv({entry("Анна", all_right(), 5), entry("=cmd|x", rows, 5, 2)});
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.find("\r\n1,\"Анна\",5,\"'++++++++++++++++\",\"2025-01-02 10:00:00\",0,2,3,3,2,4,2,3,4,2,2,1,3,2,3,4,3\r\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\r\n2,\"'=cmd|x\",5,"), std::string::npos) << csv;
  // The table of questions: question 1 right once, option 3 chosen once.
  EXPECT_NE(csv.find("\r\n1,1,2,3,1\r\n"), std::string::npos) << csv;
  // Question 2 was answered right by both: its right option is 3, the wrong option is an empty
  // field and its count 0.
  EXPECT_NE(csv.find("\r\n2,2,3,,0\r\n"), std::string::npos) << csv;
}

// --- reading the files back ------------------------------------------------------

// The rows of a CSV text: fields split at commas outside quotes, a quoted
// field's doubled quotes one quote again, rows ended by CR LF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // A strict reader: quotes in the wrong place fail the test instead of being guessed at. It
  // starts with one open row, and each line end closes a row and opens the next.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  // Remembers that the current field had quotes after they are closed. Without it, text after a
  // closing quote would pass, and so would a second quoted part behind an empty one.
  bool was_quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        // Skips the second quote of the pair; otherwise the next round would take it for the
        // closing one.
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
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
      // Only CR followed by LF ends a row. A CR or LF alone is taken as part of the field, so a
      // wrong line end shows up in the comparison.
      was_quoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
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
  // After a proper last line end the open row is empty, and it is dropped here so that rows.size()
  // is the number of lines.
  rows.pop_back();
  return rows;
}

// Spelled out again and not taken from the code under test, so that a changed heading there makes
// the comparison fail.
std::vector<std::string> class_heading() {
  std::vector<std::string> h = {"№", "Имя", "Оценка", "Ответы", "Время", "Уходы со страницы"};
  for (int q = 1; q <= 16; ++q) h.push_back("В" + std::to_string(q));
  return h;
}

const std::vector<std::string> question_heading = {"Вопрос", "Ответили верно", "Верный вариант",
                                                   "Чаще всего выбран неверный", "Сколько раз"};

// The row expected in both formats, as text. The time is the one entry() sets, in its shown form
// with a blank.
std::vector<std::string> row_of(int n, const std::string& name, const std::string& grade, const std::string& trail,
                                const std::string& focus, const std::array<std::uint8_t, 16>& rows) {
  std::vector<std::string> r = {std::to_string(n), name, grade, trail, "2025-01-02 10:00:00", focus};
  for (const std::uint8_t x : rows) r.push_back(std::to_string(x));
  return r;
}

// Two students whose columns cannot stand for each other: marks 4 and 2,
// focus counts 7 and 3, and a name with a double quote.
struct TwoStudents {
  std::array<std::uint8_t, 16> anna, quote;
  std::vector<Entry> entries;
};
// The first 3 answers of one student and the first 10 of the other are moved to the next option,
// which leaves 13 and 6 right. In question 1 both therefore chose 3 where 2 is right, and from
// question 11 on both are right.
TwoStudents two_students() {
  TwoStudents t;
  t.anna = all_right();
  for (int q = 0; q < 3; ++q) t.anna[q] = static_cast<std::uint8_t>(t.anna[q] % 4 + 1);
  t.quote = all_right();
  for (int q = 0; q < 10; ++q) t.quote[q] = static_cast<std::uint8_t>(t.quote[q] % 4 + 1);
  t.entries = {entry("Анна", t.anna, 4, 7), entry("Sid\"s", t.quote, 2, 3)};
  return t;
}

TEST(ClassSummary, CsvReadsBackWithEachColumnInItsPlace) {
  const TwoStudents t = two_students();
  const std::string csv = class_csv(t.entries);
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  // The heading as it always was, byte for byte.
  EXPECT_EQ(csv.substr(3, csv.find("\r\n") - 3),
            "\"№\",\"Имя\",\"Оценка\",\"Ответы\",\"Время\",\"Уходы со страницы\",\"В1\",\"В2\",\"В3\",\"В4\","
            "\"В5\",\"В6\",\"В7\",\"В8\",\"В9\",\"В10\",\"В11\",\"В12\",\"В13\",\"В14\",\"В15\",\"В16\"");
  const auto rows = parse_csv(csv.substr(3));
  // The heading, two students, the empty row, the second heading and 16 questions: 21 rows.
  ASSERT_EQ(rows.size(), 3u + 1 + 1 + 16);
  EXPECT_EQ(rows[0], class_heading());
  // A trail starts with what a spreadsheet takes for a formula: escaped.
  EXPECT_EQ(rows[1], row_of(1, "Анна", "4", "'---+++++++++++++", "7", t.anna));
  EXPECT_EQ(rows[2], row_of(2, "Sid\"s", "2", "'----------++++++", "3", t.quote));
  // An empty line reads as one empty field, not as a row without fields.
  EXPECT_EQ(rows[3], std::vector<std::string>{""});
  EXPECT_EQ(rows[4], question_heading);
  // Question 1: nobody right (option 2), option 3 chosen twice; question 4
  // right once (option 2), option 3 chosen once; question 16 right twice.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"1", "0", "2", "3", "2"}));
  EXPECT_EQ(rows[8], (std::vector<std::string>{"4", "1", "2", "3", "1"}));
  EXPECT_EQ(rows[20], (std::vector<std::string>{"16", "2", "3", "", "0"}));
}

// The files of a ZIP archive by name, unpacked (stored or deflated), from
// its central directory.
std::map<std::string, std::string> unzip(const std::string& zip) {
  // ZIP numbers are little-endian. The casts to unsigned char keep bytes from 0x80 up from being
  // extended as negative values.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8);
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::map<std::string, std::string> files;
  // The end record closes the archive, so it is searched from the back. It takes at least 22
  // bytes, which have to lie within the data before its fields are read.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > zip.size()) {
    ADD_FAILURE() << "no end of the central directory";
    return files;
  }
  // The end record gives the number of entries at offset 10 and the start of the central directory
  // at offset 16.
  std::size_t at = u32(end + 16);
  for (unsigned n = u16(end + 10); n > 0; --n) {
    // The fixed part of a directory entry is 46 bytes long; the name follows it.
    if (at + 46 > zip.size() || zip.compare(at, 4, "PK\x01\x02", 4) != 0) {
      ADD_FAILURE() << "a damaged central directory";
      return files;
    }
    const unsigned method = u16(at + 10);
    // Sizes are read from the directory and not from the local header, where an archive written as
    // a stream may have zeros.
    const std::size_t packed = u32(at + 20);
    const std::size_t size = u32(at + 24);
    const std::size_t name_length = u16(at + 28);
    const std::string name = zip.substr(at + 46, name_length);
    const std::size_t local = u32(at + 42);
    // Moves on to the next entry, past the name, the extra field and the comment, whose lengths
    // all vary.
    at += 46 + name_length + u16(at + 30) + u16(at + 32);
    // The local header is 30 bytes plus its own name and extra field. Its lengths are read again,
    // as the extra field may differ in length from the one in the directory.
    const std::size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string bytes(size, '\0');
    if (method == 0) {
      bytes = zip.substr(data, size);
    } else {
      EXPECT_EQ(method, 8u) << name;
      z_stream z{};
      // Negative window bits mean raw deflate data; a ZIP entry has no zlib header or checksum
      // around it.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = static_cast<uInt>(packed);
      z.next_out = reinterpret_cast<Bytef*>(bytes.data());
      z.avail_out = static_cast<uInt>(size);
      // The output buffer has exactly the stated size, so the whole entry has to unpack in this
      // one call. Z_STREAM_END together with total_out shows that the size in the directory was
      // right.
      EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << name;
      EXPECT_EQ(z.total_out, size) << name;
      inflateEnd(&z);
    }
    files[name] = bytes;
  }
  return files;
}

std::string unescaped(std::string text) {
  // The ampersand comes last: "&amp;lt;" stands for the text "&lt;", and replacing it first would
  // turn that into "<".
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
  // A plain text search, not an XML parser: it takes the first `close` after each opening tag, so
  // it suits only elements that do not contain their own kind.
  std::vector<std::pair<std::string, std::string>> found;
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
    const std::size_t tag_end = xml.find('>', at);
    const std::size_t end = xml.find(close, tag_end);
    if (tag_end == std::string::npos || end == std::string::npos) break;
    found.emplace_back(xml.substr(at + open.size(), tag_end - at - open.size()), xml.substr(tag_end + 1, end - tag_end - 1));
    at = end + close.size();
  }
  return found;
}

// The cells of a sheet by their reference ("C2"), shared strings looked up.
std::map<std::string, std::string> cells_of(const std::string& sheet, const std::string& shared) {
  // A cell refers to a shared string by its position, so the order in which elements() finds them
  // is the index.
  std::vector<std::string> strings;
  for (const auto& [attributes, text] : elements(shared, "<t", "</t>")) strings.push_back(unescaped(text));
  std::map<std::string, std::string> cells;
  // The blank in "<c " keeps longer tag names that begin with c, such as "<cols", from matching.
  for (const auto& [attributes, content] : elements(sheet, "<c ", "</c>")) {
    const std::size_t r = attributes.find("r=\"");
    const std::string ref = attributes.substr(r + 3, attributes.find('"', r + 3) - r - 3);
    const auto values = elements(content, "<v", "</v>");
    if (r == std::string::npos || values.size() != 1) {
      ADD_FAILURE() << "a cell that is not a single value: " << attributes << " " << content;
      continue;
    }
    const std::string value = values[0].second;
    // With t="s" the value is an index into the shared strings; otherwise it is the number itself,
    // kept as text.
    if (attributes.find("t=\"s\"") != std::string::npos) {
      const std::size_t index = std::stoul(value);
      // An index beyond the table gives a text that matches no expected cell, so the comparison
      // fails and shows it.
      cells[ref] = index < strings.size() ? strings[index] : "<no string " + value + ">";
    } else {
      cells[ref] = value;
    }
  }
  return cells;
}

// A row of a sheet's cells from column A on, up to the first empty one.
std::vector<std::string> sheet_row(const std::map<std::string, std::string>& cells, int row, std::size_t columns) {
  // Returns exactly `columns` texts, with an empty one for each cell the sheet lacks, so a gap
  // does not shift the cells after it.
  std::vector<std::string> r;
  for (std::size_t c = 0; c < columns; ++c) {
    // Column 0 is A, 21 is V and 26 is AA: 26 / 26 - 1 gives the first A and 26 % 26 the second.
    const std::string name = c < 26 ? std::string(1, static_cast<char>('A' + c))
                                    : std::string(1, static_cast<char>('A' + c / 26 - 1)) +
                                          static_cast<char>('A' + c % 26);
    const auto cell = cells.find(name + std::to_string(row));
    r.push_back(cell == cells.end() ? "" : cell->second);
  }
  return r;
}

TEST(ClassSummary, XlsxUnpacksToBothSheetsWithEachColumnInItsPlace) {
  const TwoStudents t = two_students();
  // Not const, because operator[] on a map may insert. The ASSERTs that follow stop the test if a
  // part it reads is absent, instead of comparing an empty text.
  auto files = unzip(class_xlsx(t.entries));
  ASSERT_TRUE(files.count("xl/worksheets/sheet1.xml"));
  ASSERT_TRUE(files.count("xl/worksheets/sheet2.xml"));
  ASSERT_TRUE(files.count("xl/sharedStrings.xml"));
  EXPECT_NE(files["xl/workbook.xml"].find("name=\"Класс\""), std::string::npos);
  EXPECT_NE(files["xl/workbook.xml"].find("name=\"Вопросы\""), std::string::npos);
  const auto students = cells_of(files["xl/worksheets/sheet1.xml"], files["xl/sharedStrings.xml"]);
  // Six columns and 16 questions make 22, columns A to V. Sheet rows count from 1, with the
  // headings in row 1.
  EXPECT_EQ(sheet_row(students, 1, 22), class_heading());
  // A trail is text as it is here (no apostrophe: a cell is no formula).
  EXPECT_EQ(sheet_row(students, 2, 22), row_of(1, "Анна", "4", "---+++++++++++++", "7", t.anna));
  EXPECT_EQ(sheet_row(students, 3, 22), row_of(2, "Sid\"s", "2", "----------++++++", "3", t.quote));
  // Two students end in row 3, so nothing may have been written in row 4.
  EXPECT_EQ(students.count("A4"), 0u);
  const auto questions = cells_of(files["xl/worksheets/sheet2.xml"], files["xl/sharedStrings.xml"]);
  EXPECT_EQ(sheet_row(questions, 1, 5), question_heading);
  EXPECT_EQ(sheet_row(questions, 2, 5), (std::vector<std::string>{"1", "0", "2", "3", "2"}));
  // Question n stands in row n + 1, so row 5 is question 4 and row 17 is question 16.
  EXPECT_EQ(sheet_row(questions, 5, 5), (std::vector<std::string>{"4", "1", "2", "3", "1"}));
  // No wrong option chosen: those two cells stay empty.
  EXPECT_EQ(sheet_row(questions, 17, 5), (std::vector<std::string>{"16", "2", "3", "", ""}));
}

TEST(ClassSummary, XlsxIsAWorkbookWithBothSheets) {
  const std::string xlsx = class_xlsx({entry("Анна", all_right(), 5)});
  ASSERT_GT(xlsx.size(), 1000u);
  EXPECT_EQ(xlsx.substr(0, 2), "PK");
  // Entry names are stored uncompressed in a ZIP, so the second sheet can be found in the raw
  // bytes without unpacking.
  EXPECT_NE(xlsx.find("xl/worksheets/sheet2.xml"), std::string::npos);
}

}  // namespace
}  // namespace classroom
