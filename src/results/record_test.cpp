/*
 * Pins down the log's line in both directions: records are encoded and compared byte for byte, and
 * byte strings are decoded and compared field by field. The round trips join encoded lines into
 * one log with log_of and match what decode_log returns through expect_records. The last tests
 * feed the decoder hand-written bytes, among them logs that stop inside a record, where a
 * ProgramFailure with a fixed message is expected.
 */
#include "results/record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"

using results::LoggedRecord;
using results::ResultsRecord;

namespace {

// Parentheses matter: with braces this would be a string of two characters, the code 12 and a
// blank.
const std::string blanks12(12, ' ');

struct WriteCase {
  std::string name;
  float grade;
  std::string trail;
  std::string bytes;  // the record on disk
};

TEST(Record, EncodedByteForByte) {
  // The literal is split after \xAD because a hex escape takes all the hex digits that follow:
  // joined, the 12 of the name would become part of it.
  const WriteCase cases[] = {
      {std::string("ИВАНОВ      "_cp), 4, "+-+-+-+-+-+-+-+-",
       "\"\x88\x82\x80\x8D\x8E\x82      \",4,\"+-+-+-+-+-+-+-+-\"\r\n"},
      {blanks12, 5, "++++++++++++++++", "\"            \",5,\"++++++++++++++++\"\r\n"},
      {std::string("Пётр Ёлкин12"_cp), 2, "----------------",
       "\"\x8F\xF1\xE2\xE0 \xF0\xAB\xAA\xA8\xAD" "12\",2,\"----------------\"\r\n"},
      {"A B C       ", 3, "+++++++++-------", "\"A B C       \",3,\"+++++++++-------\"\r\n"},
      // A comma stays inside the quotes; a double quote becomes an apostrophe.
      {std::string("Ив,Ан       "_cp), 3, "++++++++++++++++", "\"\x88\xA2,\x80\xAD       \",3,\"++++++++++++++++\"\r\n"},
      {std::string("Ив\"Ан\"      "_cp), 5, "++++++++++++++++", "\"\x88\xA2'\x80\xAD'      \",5,\"++++++++++++++++\"\r\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(cp866::to_utf8(c.name));
    // The rows stay zero here, as encode_record does not write them.
    const std::string line = results::encode_record({c.name, c.grade, c.trail, {}});
    EXPECT_EQ(line, c.bytes);
    // The name in quotes is 14 bytes, the trail in quotes 18, the mark 1, the two commas 2 and CR
    // LF 2: 37 in all.
    EXPECT_EQ(line.size(), results::record_length);
  }
}

// Joins the lines with nothing between or after them, so decoding ends at the last byte and not at
// a 0x1A.
std::string log_of(const std::vector<LoggedRecord>& records) {
  std::string bytes;
  for (const LoggedRecord& r : records) bytes += results::encode_record({r.name, r.grade, r.trail, {}});
  return bytes;
}

void expect_records(const std::vector<LoggedRecord>& got, const std::vector<LoggedRecord>& want) {
  // Stops this helper before got[i] could run past a shorter result; the calling test still goes
  // on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].name.size(), 12u);
    EXPECT_EQ(got[i].grade, want[i].grade);
    EXPECT_EQ(got[i].trail, want[i].trail);
  }
}

// The names are already 12 characters and hold no double quote, so encoding loses nothing. The
// third one has outer blanks and a comma, which survive because they stand between quotes.
TEST(Record, EncodedRecordsDecodeBack) {
  const std::vector<LoggedRecord> records = {
      {std::string("ИВАНОВ      "_cp), 4, "+-+-+-+-+-+-+-+-"},
      {blanks12, 5, "++++++++++++++++"},
      {std::string("  Ив, Ан    "_cp), 2, "----------------"},
      {"ABCDEFGHIJKL", 3, "+++++++++-------"},
  };
  expect_records(results::decode_log(log_of(records)), records);
}

// Left as it is, the leading quote would make the name end at once as empty, and the rest of it
// would be read as the mark. The second record shows that the reader is still in step after the
// first.
TEST(Record, NameWithAQuoteDecodesWithApostrophes) {
  const std::vector<LoggedRecord> written = {{std::string("\"Ив\" Ан     "_cp), 5, "++++++++++++++++"},
                                             {"NEXT        ", 2, "----------------"}};
  expect_records(results::decode_log(log_of(written)),
                 {{std::string("'Ив' Ан     "_cp), 5, "++++++++++++++++"}, {"NEXT        ", 2, "----------------"}});
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<LoggedRecord> records;
};

// The trails are shorter than 16 characters on purpose: decode_log fits the name to 12 but takes a
// trail of any length. In the case with the end byte inside a line, B is kept because its trail is
// closed before the 0x1A, while C lies behind it and is not read.
TEST(Record, DecodingTable) {
  const std::string pad = "      ";
  const ReadCase cases[] = {
      {"empty file", "", {}},
      {"only the end byte", "\x1A", {}},
      {"end byte stops the reading", "\"A\",5,\"++\"\r\n\x1A\"B\",4,\"--\"\r\n",
       {{"A" + std::string(11, ' '), 5, "++"}}},
      {"end byte inside a line", "\"A\",5,\"++\"\r\n\"B\",4,\"--\"\x1A\r\n\"C\",3,\"-\"\r\n",
       {{"A" + std::string(11, ' '), 5, "++"}, {"B" + std::string(11, ' '), 4, "--"}}},
      {"unquoted items", "\x8F\x85\x92\x90\x8E\x82,3,+-+\r\n",
       {{std::string("ПЕТРОВ"_cp) + pad, 3, "+-+"}}},
      {"unquoted items lose their surrounding blanks", "  Ivan Petrov  ,  2  ,  -- - \r\n",
       {{"Ivan Petrov ", 2, "-- -"}}},
      {"blanks around quoted items", "  \"A B \" , 4 , \"+ -\"  \r\n",
       {{"A B " + std::string(8, ' '), 4, "+ -"}}},
      {"long name is cut to 12", "\"ABCDEFGHIJKLMNOP\",5,\"+\"\r\n", {{"ABCDEFGHIJKL", 5, "+"}}},
      {"last line without line end", "\"A\",5,\"+\"", {{"A" + std::string(11, ' '), 5, "+"}}},
      {"quoted text keeps commas and line ends", "\"A,\r\nB\",5,\"+,-\"\r\n",
       {{"A,\r\nB" + std::string(7, ' '), 5, "+,-"}}},
      {"number item ends at a blank", "\"A\",4 ,\"+\"\r\n", {{"A" + std::string(11, ' '), 4, "+"}}},
      {"empty quoted items", "\"\",3,\"\"\r\n", {{blanks12, 3, ""}}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    expect_records(results::decode_log(c.bytes), c.records);
  }
}

// Trailing blanks count as the start of another record: at_end sees a blank and not the end, so
// the loop goes on to read a name, skips the blanks and finds nothing.
TEST(Record, RecordCutShort) {
  const char* cases[] = {
      "\"A\",5",             // no trail at all
      "\"A\",5,",            // nothing after the last comma
      "\"A\",5,\"++",        // the trail's quote never closes
      "\"ABC",               // the name's quote never closes
      "\"A\",5,\"+\"\r\n  ", // blanks after the last record
      "\"A\",5,\x1A\"+\"\r\n",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    try {
      results::decode_log(bytes);
      // Reached only when decode_log returns. It marks the test as failed without leaving the
      // loop, so the other cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const console::ProgramFailure& e) {
      EXPECT_STREQ(e.what(), "zachet: record cut short");
    }
  }
}

}  // namespace
