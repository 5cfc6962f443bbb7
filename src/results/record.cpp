#include "results/record.hpp"

#include <cstdlib>

#include "console/errors.hpp"
#include "console/number_text.hpp"
#include "results/store.hpp"

namespace results {
namespace {

constexpr int end_of_log = -1;
constexpr char end_of_file_byte = 0x1A;

// The grade as its number text, without the blank before a positive number.
std::string grade_text(float grade) {
  std::string text = console::number_text(grade);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

// Reads the items of a log one byte at a time, looking one byte ahead.
class LogReader {
 public:
  explicit LogReader(std::string_view bytes) : bytes_(bytes) {}

  // The next byte, or end_of_log at the end or at a 0x1A byte.
  int peek() const {
    if (pos_ == bytes_.size() || bytes_[pos_] == end_of_file_byte) return end_of_log;
    return static_cast<unsigned char>(bytes_[pos_]);
  }

  int take() {
    const int c = peek();
    if (c != end_of_log) ++pos_;
    return c;
  }

  bool at_end() const { return peek() == end_of_log; }

  // A text item: between double quotes exactly as stored, or without
  // quotes up to the next comma or line end, without its surrounding blanks.
  std::string text_item() {
    skip_blanks();
    if (at_end()) cut_short();
    std::string item;
    if (peek() == '"') {
      take();
      for (;;) {
        const int c = take();
        if (c == end_of_log) cut_short();
        if (c == '"') break;
        item.push_back(static_cast<char>(c));
      }
    } else {
      for (int c = peek(); c != end_of_log && c != ',' && !is_line_end(c); c = peek())
        item.push_back(static_cast<char>(take()));
      while (!item.empty() && item.back() == ' ') item.pop_back();
    }
    finish_item();
    return item;
  }

  // A number item: up to the next comma, blank or line end, read as a
  // decimal number; text that is no number reads as 0.
  float number_item() {
    skip_blanks();
    if (at_end()) cut_short();
    std::string item;
    for (int c = peek(); c != end_of_log && c != ',' && c != ' ' && !is_line_end(c); c = peek())
      item.push_back(static_cast<char>(take()));
    finish_item();
    return std::strtof(item.c_str(), nullptr);
  }

 private:
  static bool is_line_end(int c) { return c == '\r' || c == '\n'; }

  [[noreturn]] static void cut_short() { store_failure("record cut short", StoreStep::read, log_cut_short); }

  void skip_blanks() {
    while (peek() == ' ') take();
  }

  // After an item: blanks, then one comma or one line end (CR and the LF
  // after it). Anything else stays for the next item.
  void finish_item() {
    skip_blanks();
    const int c = peek();
    if (c == ',') {
      take();
    } else if (c == '\r') {
      take();
      if (peek() == '\n') take();
    } else if (c == '\n') {
      take();
    }
  }

  std::string_view bytes_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string encode_record(const ResultsRecord& record) {
  std::string stored_name = record.name;
  for (char& c : stored_name)
    if (c == '"') c = '\'';
  return "\"" + stored_name + "\"," + grade_text(record.grade) + ",\"" + record.trail + "\"\r\n";
}

std::vector<LoggedRecord> decode_log(std::string_view bytes) {
  LogReader reader(bytes);
  std::vector<LoggedRecord> records;
  while (!reader.at_end()) {
    LoggedRecord r;
    r.name = reader.text_item();
    r.grade = reader.number_item();
    r.trail = reader.text_item();
    r.name.resize(name_length, ' ');
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace results
