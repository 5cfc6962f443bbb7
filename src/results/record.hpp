// One student's result, and the line of the results log that holds it.
//
// The line is 37 bytes of CP866: "NAME        ",G,"TRAIL" and CR LF, the name
// exactly 12 characters, the mark one digit, the trail 16 characters of "+"
// and "-". The rows chosen travel with the record for stores that keep more
// than the line (a server grades them itself); the line does not hold them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace results {

inline constexpr int question_count = 16;
inline constexpr int name_length = 12;
inline constexpr std::size_t record_length = 37;

// The option chosen for each question, 1..4 counted from the top.
using Answers = std::array<std::uint8_t, question_count>;

struct ResultsRecord {
  std::string name;   // 12 CP866 characters, blank-padded
  float grade = 0;    // 2, 3, 4 or 5
  std::string trail;  // "+" or "-" for each question, in order
  Answers rows{};
};

// What a line of the log reads back as.
struct LoggedRecord {
  std::string name;  // fitted to 12 characters
  float grade = 0;
  std::string trail;
  bool operator==(const LoggedRecord&) const = default;
};

// The line of one record. The line has no escape for a double quote, so
// one in the name is stored as an apostrophe: every line then reads back as
// its three items.
std::string encode_record(const ResultsRecord& record);

// Every record of a log's bytes, in order. Blanks around the items are
// skipped, a line end may be CR LF or LF alone, a mark that is no number
// reads as 0, and a byte 0x1A ends the log wherever it stands. A log that
// ends in the middle of a record stops the program with "zachet: record cut
// short".
std::vector<LoggedRecord> decode_log(std::string_view bytes);

}  // namespace results
