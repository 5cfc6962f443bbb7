/*
 * Drives the results log against real files and checks the bytes a record leaves on disk, the
 * values read back from a log, and the message a failure stops with. The log's handle and read
 * position are process-wide, and so are StudentName, Grade and AnswerTrail, so an open is paired
 * with close_log and the fixture closes what a stopped test left. The log is found through the
 * current directory, which is why the fixture changes it. Helpers turn a log into a list of
 * records, or a thrown console::ProgramFailure into its text, so that the cases can sit in tables.
 */
#include "run/results_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "platform/headless/headless.hpp"
#include "run/run_program.hpp"
#include "run/run_values.hpp"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory of its own, where `zachet` is made.
class ResultsLog : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    // The process id keeps test programs running side by side apart, the counter the tests within
    // one process. A directory left by an earlier process with the same id is removed first.
    dir_ = fs::temp_directory_path() /
           ("modeltest-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // close_log forgets the handle before it reports a failed close, so swallowing the failure
    // still leaves no open log for the next test.
    try {
      close_log();
    } catch (const console::ProgramFailure&) {
    }
    // Leave the directory before deleting it, and give the owner the write right back: the
    // read-only test takes it away, and without it the entries inside could not be removed.
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // Reads through a handle of its own, in binary so that CR LF stays two bytes. A missing or empty
  // file gives "".
  static std::string file_bytes() {
    std::ifstream in("zachet", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put_file(const std::string& bytes) {
    std::ofstream out("zachet", std::ios::binary | std::ios::trunc);
    out << bytes;
  }

  fs::path dir_, old_;
};

// The message a log operation stops the program with ("" when it does not).
template <typename F>
std::string failure_of(F f) {
  // Only ProgramFailure is turned into text; another exception passes through and fails the test.
  // The log may still be open afterwards, so callers close it.
  try {
    f();
  } catch (const console::ProgramFailure& e) {
    return e.what();
  }
  return "";
}

const std::string blanks12(12, ' ');

// The writer neither pads nor cuts, so the 37 bytes come from the case itself: a 12-byte name, a
// one-digit grade and a 16-byte trail, plus four quotes, two commas and CR LF.
struct WriteCase {
  std::string name;
  float grade;
  std::string trail;
  std::string bytes;  // the record on disk
};

TEST_F(ResultsLog, RecordFormatByteForByte) {
  // One expected literal is split before "12" because a hex escape takes in every hex digit that
  // follows it.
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
    // Names are held in CP866; the trace needs UTF-8 to be legible.
    SCOPED_TRACE(cp866::to_utf8(c.name));
    open_log_for_writing();
    write_results_record(c.name, c.grade, c.trail);
    close_log();
    EXPECT_EQ(file_bytes(), c.bytes);
    EXPECT_EQ(file_bytes().size(), 37u);
  }
}

// The file is read through a second handle while the log is open, so a record kept back in a
// buffer of this process would be missing here.
TEST_F(ResultsLog, EachRecordIsOnDiskBeforeTheNextStep) {
  open_log_for_writing();
  EXPECT_EQ(file_bytes(), "");
  write_results_record("ONE         ", 5, "++++++++++++++++");
  // Still open: the record must already be in the file.
  EXPECT_EQ(file_bytes(), "\"ONE         \",5,\"++++++++++++++++\"\r\n");
  write_results_record("TWO         ", 2, "----------------");
  EXPECT_EQ(file_bytes(), "\"ONE         \",5,\"++++++++++++++++\"\r\n"
                          "\"TWO         \",2,\"----------------\"\r\n");
  close_log();
}

TEST_F(ResultsLog, OpeningForWritingDiscardsTheOldLog) {
  put_file("\"OLD         \",5,\"++++++++++++++++\"\r\n");
  open_log_for_writing();
  EXPECT_TRUE(fs::exists("zachet"));
  // Checked before anything is written or closed: the open itself empties the file.
  EXPECT_EQ(fs::file_size("zachet"), 0u);
  close_log();
  EXPECT_EQ(file_bytes(), "");
}

// The iterator's own directory handle is counted too. It adds the same one to each call, so
// differences between two calls are still right.
int open_handles() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(ResultsLog, OpeningAgainClosesAHandleLeftOpen) {
  const int before = open_handles();
  open_log_for_writing();
  write_results_record(blanks12, 3, "+");
  // An earlier run stopped without closing the log.
  open_log_for_writing();
  open_log_for_writing();
  // Three opens without a close leave one handle more than before, since an open first closes the
  // handle it finds.
  EXPECT_EQ(open_handles(), before + 1);
  close_log();
  EXPECT_EQ(open_handles(), before);
  EXPECT_EQ(file_bytes(), "");
}

struct Record {
  std::string name;
  float grade;
  std::string trail;
};

// Asks at_log_end before each record, because reading at the end would stop with "record cut
// short". The values are copied out at once, as the next record overwrites the same three
// variables.
std::vector<Record> read_all() {
  std::vector<Record> out;
  open_log_for_reading();
  while (!at_log_end()) {
    read_results_record();
    out.push_back({StudentName, Grade, AnswerTrail});
  }
  close_log();
  return out;
}

void expect_records(const std::vector<Record>& got, const std::vector<Record>& want) {
  // A failed ASSERT leaves only this function, which is enough to keep the loop from indexing past
  // a shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i + 1));
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].name.size(), 12u);
    EXPECT_EQ(got[i].grade, want[i].grade);
    EXPECT_EQ(got[i].trail, want[i].trail);
  }
}

// The third name has leading blanks and a comma: both survive only because the writer puts names
// in quotes. Four records in a row also show that CR LF is consumed between them.
TEST_F(ResultsLog, WrittenRecordsReadBack) {
  const std::vector<Record> records = {
      {std::string("ИВАНОВ      "_cp), 4, "+-+-+-+-+-+-+-+-"},
      {blanks12, 5, "++++++++++++++++"},
      {std::string("  Ив, Ан    "_cp), 2, "----------------"},
      {"ABCDEFGHIJKL", 3, "+++++++++-------"},
  };
  open_log_for_writing();
  for (const Record& r : records) write_results_record(r.name, r.grade, r.trail);
  close_log();
  expect_records(read_all(), records);
}

TEST_F(ResultsLog, NameWithAQuoteReadsBackWithApostrophes) {
  open_log_for_writing();
  // Stored as it stands, the leading quote would close the name at once and shift the items after
  // it. The second record shows that the reader is still in step.
  write_results_record(std::string("\"Ив\" Ан     "_cp), 5, "++++++++++++++++");
  write_results_record("NEXT        ", 2, "----------------");
  close_log();
  expect_records(read_all(), {{std::string("'Ив' Ан     "_cp), 5, "++++++++++++++++"},
                              {"NEXT        ", 2, "----------------"}});
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<Record> records;
};

// Expected names are 12 long whatever the file holds, because reading pads or cuts them: "Ivan
// Petrov" has 11 characters and gains one blank, a 16-letter name loses four. In the case with the
// end byte inside a line, record B is complete when 0x1A is met; the byte is not taken, so
// at_log_end stays true and C is not read.
TEST_F(ResultsLog, ReadingTable) {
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
    put_file(c.bytes);
    expect_records(read_all(), c.records);
  }
}

TEST_F(ResultsLog, AtLogEndTakesNothingAway) {
  put_file("\"A\",5,\"+\"\r\n");
  open_log_for_reading();
  EXPECT_FALSE(at_log_end());
  // Asked twice on purpose: had the first call taken the opening quote, the name would be read as
  // unquoted text and come out as A" instead of A.
  EXPECT_FALSE(at_log_end());
  read_results_record();
  EXPECT_EQ(StudentName, "A" + std::string(11, ' '));
  EXPECT_TRUE(at_log_end());
  close_log();
}

// In each case at_log_end is still false when the broken record begins. With blanks after the last
// record it sees a blank, and only the name reader, having skipped the blanks, meets the end.
TEST_F(ResultsLog, RecordCutShort) {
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
    put_file(bytes);
    const std::string message = failure_of([] {
      open_log_for_reading();
      while (!at_log_end()) read_results_record();
    });
    EXPECT_EQ(message, "zachet: record cut short");
    close_log();
  }
}

TEST_F(ResultsLog, CannotCreateInAReadOnlyDirectory) {
  // Creating a file needs the write right on its directory, so that right is withheld from
  // everyone while reading and searching stay allowed.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Run it in a child: as root it gives up its rights there first, since
  // root may write anywhere.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it neither continues with the test program nor flushes
  // buffers copied from the parent. Status 2 means the rights could not be given up, 3 that the
  // message could not be sent.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string message = failure_of([] { open_log_for_writing(); });
    if (::write(pipe_fds[1], message.data(), message.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[256];
  // Ends when read returns 0, which needs every write end closed; that is why the parent has
  // closed its own copy before this loop.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(message, "zachet: Permission denied");
  EXPECT_FALSE(fs::exists("zachet"));
}

TEST_F(ResultsLog, FailuresNameTheFileAndTheReason) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so a case can hold its steps
    // directly.
    void (*prepare)();
    void (*action)();
    const char* message;
  };
  const Case cases[] = {
      {"zachet is a directory", [] { fs::create_directory("zachet"); }, [] { open_log_for_writing(); },
       "zachet: Is a directory"},
      {"zachet points into a missing directory",
       [] { fs::create_symlink("missing/zachet", "zachet"); }, [] { open_log_for_writing(); },
       "zachet: No such file or directory"},
      {"the disk is full", [] { fs::create_symlink("/dev/full", "zachet"); },
       [] {
         // Opening /dev/full succeeds and the first write fails. Nothing was written by then, so
         // there is no partial record to cut off.
         open_log_for_writing();
         write_results_record(std::string(12, ' '), 5, "++++++++++++++++");
       },
       "zachet: No space left on device"},
      {"no log to read", [] {}, [] { open_log_for_reading(); }, "zachet: No such file or directory"},
      {"the log cannot be read", [] { fs::create_directory("zachet"); },
       [] {
         // A directory can be opened for reading; the error comes with the first read, which
         // at_log_end causes.
         open_log_for_reading();
         at_log_end();
       },
       "zachet: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a symbolic link itself, not what it points to, so /dev/full stays untouched.
    fs::remove_all("zachet");
    c.prepare();
    EXPECT_EQ(failure_of(c.action), c.message);
    close_log();
  }
}

TEST_F(ResultsLog, FailureEndsTheProgramWithStatusOne) {
  // The log cannot be created: the program stops before it shows anything.
  fs::create_directory("zachet");
  headless::begin("");
  ::testing::internal::CaptureStderr();
  // The same failure seen from outside: the log's message gets the prefix "modeltest: " on
  // standard error, and the status is 1.
  const int status = run_main();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "modeltest: zachet: Is a directory\n");
  EXPECT_EQ(status, 1);
}

TEST_F(ResultsLog, FullDiskStopsTheRunAtTheRecord) {
  fs::create_symlink("/dev/full", "zachet");
  // The failed write does not return, so close_log in the lambda is not reached.
  const headless::RunResult r = headless::run("", [] {
    open_log_for_writing();
    write_results_record(std::string(12, ' '), 4, "++++++++++++----");
    close_log();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
}

}  // namespace
