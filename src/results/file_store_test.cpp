/*
 * Checks the results log against a real file system: what is on disk after each step, which old
 * logs are kept, who may hold the log, and what message a refusal gives. The fixture makes a fresh
 * temporary directory the current one, so the relative names `zachet` and `zachet-runs` resolve
 * inside it. The helpers read the files through streams of their own, so the checks do not rest on
 * the store's own reading. The fixture's store holds its lock until it is reset, which decides the
 * order of steps in several tests.
 */
#include "results/file_store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "platform/headless/headless.hpp"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory of its own, where `zachet` is made.
class FileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates tests within one process and the process id separates processes
    // running at the same time.
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("modeltest-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears what an earlier process with the same id may have left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The store goes first, so that its log and lock handles are closed before the directory is
    // deleted.
    store_.reset();
    fs::current_path(old_);
    // A test may have taken the write right away; without it the entries could not be removed.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }

  // A missing file reads as "" too, so a test that needs the file to be there must also ask for
  // its existence.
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

  results::FileStore& store() {
    // Made on first use, so a test can lay out files beforehand, and made anew after store_ is
    // reset.
    if (!store_) store_ = std::make_unique<results::FileStore>();
    return *store_;
  }

  fs::path dir_, old_;
  std::unique_ptr<results::FileStore> store_;
};

// The message a log operation stops the program with ("" when it does not).
template <typename F>
std::string failure_of(F f) {
  try {
    f();
  } catch (const console::ProgramFailure& e) {
    return e.what();
  }
  return "";
}

const std::string blanks12(12, ' ');

results::ResultsRecord record(const std::string& name, float grade, const std::string& trail) {
  // encode_record writes only the first three members, so the empty fourth one never shows in the
  // expected bytes.
  return {name, grade, trail, {}};
}

TEST_F(FileStoreTest, EachRecordIsOnDiskBeforeTheNextStep) {
  store().start_run();
  EXPECT_EQ(file_bytes(), "");
  // The grade 5 is logged as a bare 5, because encode_record drops the blank that number text puts
  // before a positive number.
  store().append(record("ONE         ", 5, "++++++++++++++++"));
  // Still open: the record must already be in the file.
  EXPECT_EQ(file_bytes(), "\"ONE         \",5,\"++++++++++++++++\"\r\n");
  store().append(record("TWO         ", 2, "----------------"));
  EXPECT_EQ(file_bytes(), "\"ONE         \",5,\"++++++++++++++++\"\r\n"
                          "\"TWO         \",2,\"----------------\"\r\n");
  store().end_run();
  EXPECT_EQ(store().read_all(), file_bytes());
}

// The kept runs, in the order of their names.
std::vector<fs::path> kept_runs() {
  std::vector<fs::path> runs;
  // Without this check the iterator would throw when no run has been kept yet.
  if (!fs::exists("zachet-runs")) return runs;
  for (const auto& e : fs::directory_iterator("zachet-runs")) runs.push_back(e.path());
  // A directory is listed in no promised order; the tests index the result as oldest first.
  std::sort(runs.begin(), runs.end());
  return runs;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(FileStoreTest, EachStartKeepsThePreviousRunUnderANameOfItsTime) {
  const std::string first = "\"OLD         \",5,\"++++++++++++++++\"\r\n";
  put_file(first);
  // Taken before the start, so that the stamp in the kept name can be compared with it.
  const std::time_t before = std::time(nullptr);
  store().start_run();
  EXPECT_EQ(file_bytes(), "");
  std::vector<fs::path> runs = kept_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(bytes_of(runs[0]), first);
  // zachet-YYYYMMDD-HHMMSS, the local time of the start.
  const std::string name = runs[0].filename().string();
  ASSERT_EQ(name.size(), std::string("zachet-20240607-101500").size()) << name;
  std::tm when{};
  // The offset 7 skips `zachet-`, which leaves for example 20240607-101500 to be parsed.
  ASSERT_NE(::strptime(name.c_str() + 7, "%Y%m%d-%H%M%S", &when), nullptr) << name;
  // Lets mktime work out whether summer time applies; a 0 here would shift the result by an hour
  // in summer.
  when.tm_isdst = -1;
  // Two seconds of slack cover a clock that ticks over between the two readings.
  EXPECT_LE(std::abs(std::difftime(std::mktime(&when), before)), 2.0) << name;

  // Two more starts at once: each kept run has a name of its own, and the
  // names sort in the order of the runs.
  store().append(record("SECOND      ", 4, "++++++++++++----"));
  const std::string second = file_bytes();
  // This start usually falls in the same second as the one before, so the time stamp alone cannot
  // keep the names apart.
  store().start_run();
  store().append(record("THIRD       ", 3, "+++++++++-------"));
  const std::string third = file_bytes();
  store().start_run();
  runs = kept_runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(bytes_of(runs[0]), first);
  EXPECT_EQ(bytes_of(runs[1]), second);
  EXPECT_EQ(bytes_of(runs[2]), third);
  EXPECT_EQ(file_bytes(), "");
  // An empty log is not kept; nothing is left half-way.
  store().start_run();
  EXPECT_EQ(kept_runs().size(), 3u);
}

TEST_F(FileStoreTest, ASecondStoreOnTheSameLogStopsWithoutTouchingIt) {
  store().start_run();
  store().append(record("FIRST       ", 5, "++++++++++++++++"));
  const std::string log = file_bytes();
  {
    // Both stores live in one process, so the lock has to belong to the open file: a lock owned by
    // the process would let this one in.
    results::FileStore second;
    try {
      second.start_run();
      ADD_FAILURE() << "the second store started a run";
    } catch (const results::StoreFailure& e) {
      EXPECT_STREQ(e.what(), "zachet: в этой папке уже запущена другая копия теста");
      EXPECT_EQ(e.error, results::another_copy_running);
      EXPECT_EQ(e.step, results::StoreStep::start);
    }
  }
  EXPECT_EQ(file_bytes(), log);
  EXPECT_TRUE(kept_runs().empty());
  store().end_run();
  // Still locked after the run, until the program ends.
  EXPECT_EQ(failure_of([] { results::FileStore().start_run(); }),
            "zachet: в этой папке уже запущена другая копия теста");
  // Destroying the store closes the lock's handle, so the next store may start. The log it finds
  // is not empty and therefore becomes the one kept run.
  store_.reset();
  results::FileStore next;
  next.start_run();
  EXPECT_EQ(file_bytes(), "");
  ASSERT_EQ(kept_runs().size(), 1u);
  EXPECT_EQ(bytes_of(kept_runs()[0]), log);
}

TEST_F(FileStoreTest, StartingARunDiscardsTheOldLog) {
  put_file("\"OLD         \",5,\"++++++++++++++++\"\r\n");
  store().start_run();
  EXPECT_TRUE(fs::exists("zachet"));
  EXPECT_EQ(fs::file_size("zachet"), 0u);
  store().end_run();
  EXPECT_EQ(store().read_all(), "");
}

int open_handles() {
  int n = 0;
  // The listing's own descriptor is counted as well, but equally in each call, so differences
  // between counts stay right.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(FileStoreTest, HandlesAreClosedAgain) {
  const int before = open_handles();
  store().start_run();
  store().append(record(blanks12, 3, "+"));
  // A run started again without ending the first keeps one handle for the
  // records and one for the lock.
  store().start_run();
  store().start_run();
  // From here the count goes from before + 2 (records and lock) to before + 1 after end_run, and
  // back to before once the store is gone.
  EXPECT_EQ(open_handles(), before + 2);
  // The lock stays while the program lives.
  store().end_run();
  EXPECT_EQ(open_handles(), before + 1);
  EXPECT_EQ(file_bytes(), "");
  store().read_all();
  EXPECT_EQ(open_handles(), before + 1);
  store_.reset();
  EXPECT_EQ(open_handles(), before);
}

TEST_F(FileStoreTest, ItsPlaceIsTheFolderOfTheLog) {
  EXPECT_EQ(fs::path(store().place()), fs::current_path());
  fs::create_directory("класс");
  // A relative path comes back as an absolute folder, with its Cyrillic name unchanged.
  EXPECT_EQ(results::FileStore("класс/zachet").place(), (fs::current_path() / "класс").string());
}

TEST_F(FileStoreTest, ReadsBackEveryByteAsKept) {
  // The 0x1A byte ends the log for decode_log, but read_all must go past it. The 10000 bytes after
  // it exceed a 4096-byte buffer, so a single read of that size would not pass.
  const std::string bytes = std::string("\"A\",5,\"++\"\r\n\x1A junk") + std::string(10000, 'x');
  put_file(bytes);
  EXPECT_EQ(store().read_all(), bytes);
}

TEST_F(FileStoreTest, CannotCreateInAReadOnlyDirectory) {
  // Reading and searching stay allowed for everyone, so only the missing write right can stop the
  // child, whichever user it runs as.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // Run it in a child: as root it gives up its rights there first, since
  // root may write anywhere.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it never reaches TearDown, which would delete the directory
  // under the parent.
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed first, since after setuid the process no longer has the right to do it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const std::string message = failure_of([] { results::FileStore().start_run(); });
    if (::write(pipe_fds[1], message.data(), message.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buf[256];
  // Reads until the end of the pipe, which comes only because the parent has closed its own write
  // end and the child exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) message.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 2 means the child could not give up its rights, 3 that it could not send the message.
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(message, "zachet: Permission denied");
  EXPECT_FALSE(fs::exists("zachet"));
}

TEST_F(FileStoreTest, FailuresNameTheFileAndTheReason) {
  struct Case {
    const char* what;
    // Plain function pointers, so the lambdas in the table can capture nothing and each action
    // makes its own store.
    void (*prepare)();
    void (*action)();
    const char* message;
  };
  const Case cases[] = {
      {"zachet is a directory", [] { fs::create_directory("zachet"); }, [] { results::FileStore().start_run(); },
       "zachet: Is a directory"},
      {"zachet points into a missing directory",
       [] { fs::create_symlink("missing/zachet", "zachet"); }, [] { results::FileStore().start_run(); },
       "zachet: No such file or directory"},
      {"the disk is full", [] { fs::create_symlink("/dev/full", "zachet"); },
       [] {
         // /dev/full opens normally and refuses every write, so start_run passes and append is the
         // call that fails.
         results::FileStore store;
         store.start_run();
         store.append(record(std::string(12, ' '), 5, "++++++++++++++++"));
       },
       "zachet: No space left on device"},
      {"no log to read", [] {}, [] { results::FileStore().read_all(); }, "zachet: No such file or directory"},
      {"the log cannot be read", [] { fs::create_directory("zachet"); }, [] { results::FileStore().read_all(); },
       "zachet: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes a symbolic link itself and not its target, so /dev/full is left alone.
    fs::remove_all("zachet");
    c.prepare();
    EXPECT_EQ(failure_of(c.action), c.message);
  }
}

TEST_F(FileStoreTest, FullDiskStopsTheRunAtTheRecord) {
  fs::create_symlink("/dev/full", "zachet");
  // The failure has to travel out of this body for the run to turn it into an exit status and a
  // message; end_run is not reached.
  const headless::RunResult r = headless::run("", [] {
    results::FileStore store;
    store.start_run();
    store.append(record(std::string(12, ' '), 4, "++++++++++++----"));
    store.end_run();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
}

// --- companions of the log ----------------------------------------------------------

void put(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST_F(FileStoreTest, CompanionsAreKeptBeforeTheLogAndEmptiedWithIt) {
  const std::string old_log = "\"OLD         \",5,\"++++++++++++++++\"\r\n";
  put("zachet", old_log);
  put("zachet.a", "first companion\n");
  put("zachet.b", "");  // empty: no copy of it
  // Each suffix is added to the log's path. Part 0 is the log, 1 is zachet.a and 2 is zachet.b,
  // and append_together, read_part and file_path share these numbers.
  results::FileStore store("zachet", {".a", ".b"});
  store.start_run();
  ASSERT_FALSE(store.kept_copy().empty());
  const std::vector<fs::path> runs = kept_runs();
  ASSERT_EQ(runs.size(), 2u);
  // The log's copy sorts first because its name is the beginning of its companion's name.
  EXPECT_EQ(runs[0].string(), store.kept_copy());
  EXPECT_EQ(bytes_of(store.kept_copy()), old_log);
  EXPECT_EQ(bytes_of(store.kept_copy() + ".a"), "first companion\n");
  EXPECT_EQ(file_bytes(), "");
  EXPECT_EQ(bytes_of("zachet.a"), "");
  EXPECT_EQ(bytes_of("zachet.b"), "");
  // Pieces go to their files in the order given.
  store.append_together({{1, "line 1\n"}, {results::FileStore::the_log, "record 1\n"}, {2, "b\n"}});
  // A call need not name every file: zachet.b keeps its single line.
  store.append_together({{1, "line 2\n"}, {results::FileStore::the_log, "record 2\n"}});
  EXPECT_EQ(store.read_part(0), "record 1\nrecord 2\n");
  EXPECT_EQ(store.read_part(1), "line 1\nline 2\n");
  EXPECT_EQ(store.read_part(2), "b\n");
  EXPECT_EQ(store.file_path(2), "zachet.b");
}

TEST_F(FileStoreTest, AContinuedRunChangesNothingAndCreatesWhatIsMissing) {
  put("zachet", "record 1\n");
  put("zachet.a", "line 1\n");
  {
    results::FileStore store("zachet", {".a", ".b"});
    // The lock can be taken ahead of the run; continue_run on the same store must then not be
    // stopped by it.
    store.take_lock();
    // A second store stops at the lock.
    results::FileStore second("zachet", {".a", ".b"});
    EXPECT_EQ(failure_of([&] { second.continue_run(); }),
              "zachet: в этой папке уже запущена другая копия теста");
    store.continue_run();
    EXPECT_TRUE(store.kept_copy().empty());
    EXPECT_EQ(file_bytes(), "record 1\n");
    EXPECT_EQ(bytes_of("zachet.a"), "line 1\n");
    // Asked first, because bytes_of gives "" for a missing file as well.
    ASSERT_TRUE(fs::exists("zachet.b"));
    EXPECT_EQ(bytes_of("zachet.b"), "");
    store.append_together({{1, "line 2\n"}, {0, "record 2\n"}});
    store.cut(1, 7);
    EXPECT_EQ(bytes_of("zachet.a"), "line 1\n");
  }
  EXPECT_EQ(file_bytes(), "record 1\nrecord 2\n");
  EXPECT_FALSE(fs::exists("zachet-runs"));
}

TEST_F(FileStoreTest, APieceThatFailsCutsEveryFileBack) {
  put("zachet", "");
  results::FileStore store("zachet", {".a"});
  store.start_run();
  store.append_together({{1, "line 1\n"}, {0, "record 1\n"}});
  // Files may grow to 20 bytes: the second line fits (14), its record (26)
  // is cut off part way and then refused.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default the signal would kill the process at the limit; ignored, it lets the write fail
  // with EFBIG.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  // Only the soft limit is lowered, so it can be raised again without special rights.
  tight.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  // The limit holds for the whole process, so the result is only stored here and checked once the
  // limit is restored.
  const std::string failure =
      failure_of([&] { store.append_together({{1, "line 2\n"}, {0, "record 2 is long\n"}}); });
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failure, std::string("zachet: ") + std::strerror(EFBIG));
  // The log had 9 bytes and took 11 of the record's 17 before reaching 20; those are cut off, and
  // so is the companion's line, which had been written whole.
  EXPECT_EQ(file_bytes(), "record 1\n");
  EXPECT_EQ(bytes_of("zachet.a"), "line 1\n");
  // Written again, both are at the ends they had.
  store.append_together({{1, "line 2\n"}, {0, "record 2\n"}});
  EXPECT_EQ(file_bytes(), "record 1\nrecord 2\n");
  // A write position left at 14 after the cut to 7 would put seven zero bytes between the two
  // lines.
  EXPECT_EQ(bytes_of("zachet.a"), "line 1\nline 2\n");
}

}  // namespace
