// The program started where `zachet` cannot be created, written or read
// back: it stops with "modeltest: zachet: " and the system's reason, exit
// status 1; it never crashes, never hangs and never reports success.
//
// Tests run as root here and in CI, and root ignores file permissions, so
// the read-only directory is a read-only bind mount in a mount namespace of
// its own (unshare -m), the full disk a tiny tmpfs there, and the
// directories and files that a user may not touch are tried as the user
// nobody (setpriv). Where the system refuses such a mechanism the test says
// so and is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "reliability/child_process.hpp"

namespace {

using namespace reliability;

constexpr std::size_t record_size = 37;

std::string message_for(int error) { return std::string("modeltest: zachet: ") + std::strerror(error) + "\n"; }

std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The script of `n` students and the log they leave, the last one ending the
// run and closing the roster.
struct Turns {
  std::string script;
  std::string log;
};
Turns turns(int n) {
  Turns t;
  std::vector<std::string> steps;
  for (int k = 0; k < n; ++k) {
    const Student s = student_with("УЧЕНИК" + std::to_string(k % 1000), k % 17);
    std::size_t at = 0;
    add_turn(steps, s, k + 1 < n, at);
    t.log += s.record;
  }
  steps.push_back("type Щ");
  t.script = join_lines(steps);
  return t;
}

void expect_clear_failure(const ChildResult& r, int error) {
  EXPECT_TRUE(r.exited) << describe(r);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.output, message_for(error));
}

// --- where the log cannot be created ------------------------------------------------

TEST(FailingFiles, ZachetThatIsADirectoryCannotBeCreated) {
  const fs::path dir = fresh_directory("zachet-dir");
  fs::create_directory(dir / "zachet");
  expect_clear_failure(run_driver(dir, turns(1).script), EISDIR);
  fs::remove_all(dir);
}

TEST(FailingFiles, ZachetLinkIntoAMissingDirectoryCannotBeCreated) {
  const fs::path dir = fresh_directory("zachet-dangling");
  fs::create_symlink(dir / "no-such-directory" / "zachet", dir / "zachet");
  expect_clear_failure(run_driver(dir, turns(1).script), ENOENT);
  fs::remove_all(dir);
}

// Runs `command` (a shell command line) in a mount namespace of its own.
ChildResult in_own_mounts(const fs::path& dir, const std::string& command) {
  return run_child(dir, {"unshare", "-m", "sh", "-c", command});
}

TEST(FailingFiles, ReadOnlyDirectory) {
  const fs::path dir = fresh_directory("read-only");
  const fs::path work = dir / "work";
  fs::create_directory(work);
  write_file(dir / "script.txt", turns(1).script);
  const std::string make_read_only =
      "mount --bind " + shell_quoted(work) + " " + shell_quoted(work) + " && mount -o remount,ro,bind " + shell_quoted(work);
  const ChildResult probe = in_own_mounts(dir, make_read_only);
  if (!probe.exited || probe.status != 0)
    GTEST_SKIP() << "zachet in a read-only directory needs a read-only bind mount in a mount namespace "
                    "(unshare -m), which this system refuses: "
                 << describe(probe);
  const ChildResult r = in_own_mounts(
      dir, make_read_only + " && cd " + shell_quoted(work) + " && exec " + shell_quoted(driver_path) + " ../script.txt");
  expect_clear_failure(r, EROFS);
  EXPECT_FALSE(fs::exists(work / "zachet"));
  fs::remove_all(dir);
}

// --- where the log cannot be written ---------------------------------------------

TEST(FailingFiles, ZachetLinkedToAFullDevice) {
  const fs::path dir = fresh_directory("dev-full");
  fs::create_symlink("/dev/full", dir / "zachet");
  // The first record, at the end of the first turn, finds no room.
  expect_clear_failure(run_driver(dir, turns(1).script), ENOSPC);
  fs::remove_all(dir);
}

// Mounts a tmpfs of `size` on DIR/work, fills `filler` bytes of it, and runs
// the driver there on DIR/script.txt.
ChildResult on_tiny_file_system(const fs::path& dir, const std::string& size, int filler, bool& available,
                                std::string& why_not) {
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string mount = "mount -t tmpfs -o size=" + size + " tmpfs " + shell_quoted(work);
  const ChildResult probe = in_own_mounts(dir, mount);
  available = probe.exited && probe.status == 0;
  if (!available) {
    why_not = describe(probe);
    return probe;
  }
  return in_own_mounts(dir, mount + " && head -c " + std::to_string(filler) + " /dev/zero > " +
                                shell_quoted(work / "filler") + " && cd " + shell_quoted(work) + " && " + shell_quoted(driver_path) +
                                " ../script.txt; status=$?; cp zachet ../zachet-left 2>/dev/null; exit $status");
}

TEST(FailingFiles, TinyFileSystemThatIsFull) {
  const fs::path dir = fresh_directory("tiny-full");
  write_file(dir / "script.txt", turns(2).script);
  bool available = false;
  std::string why_not;
  const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
  const ChildResult r = on_tiny_file_system(dir, std::to_string(page), page, available, why_not);
  if (!available)
    GTEST_SKIP() << "zachet on a full file system needs a tmpfs mounted in a mount namespace (unshare -m), "
                    "which this system refuses: "
                 << why_not;
  expect_clear_failure(r, ENOSPC);
  // Created at start-up, the log holds nothing: not a byte of the record
  // that found no room.
  ASSERT_TRUE(fs::exists(dir / "zachet-left"));
  EXPECT_EQ(read_file(dir / "zachet-left"), "");
  fs::remove_all(dir);
}

TEST(FailingFiles, FileSystemThatFillsUpInTheMiddleOfARecord) {
  // One page is left for the log: with pages of 4096 bytes, 110 records of
  // 37 bytes and 26 bytes of the 111th.
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t fitting = page / record_size;
  ASSERT_NE(page % record_size, 0u);
  const Turns t = turns(static_cast<int>(fitting) + 5);
  const fs::path dir = fresh_directory("tiny-filling");
  write_file(dir / "script.txt", t.script);
  bool available = false;
  std::string why_not;
  const ChildResult r =
      on_tiny_file_system(dir, std::to_string(2 * page), static_cast<int>(page), available, why_not);
  if (!available)
    GTEST_SKIP() << "zachet on a file system that fills up needs a tmpfs mounted in a mount namespace "
                    "(unshare -m), which this system refuses: "
                 << why_not;
  expect_clear_failure(r, ENOSPC);
  // The records that fitted are all there, each whole; nothing of the one
  // that did not.
  const std::string left = read_file(dir / "zachet-left");
  ASSERT_EQ(left.size(), fitting * record_size) << "the log ends in: " << left.substr(left.size() - std::min<std::size_t>(left.size(), 60));
  EXPECT_TRUE(left == t.log.substr(0, fitting * record_size));
  fs::remove_all(dir);
}

// --- as a user who may not write the directory or read the log ---------------------

// Runs the driver (a copy that any user may start) in `work` as the user
// nobody; as a user other than root, runs it directly, since permissions
// then apply anyway.
struct Unprivileged {
  fs::path dir;
  fs::path driver;
  bool available = false;
  std::string why_not;

  explicit Unprivileged(const std::string& what) : dir(fresh_directory(what)) {
    fs::permissions(dir, fs::perms(0755));
    driver = dir / "modeltest-script";
    fs::copy_file(driver_path, driver);
    fs::permissions(driver, fs::perms(0755));
    const ChildResult probe = run(dir, {});
    // The driver without a script prints its usage and exits with 2.
    available = probe.exited && probe.status == 2 && probe.output.find("usage") != std::string::npos;
    if (!available) why_not = describe(probe);
  }
  ~Unprivileged() { fs::remove_all(dir); }

  ChildResult run(const fs::path& work, const std::vector<std::string>& args) const {
    std::vector<std::string> argv;
    if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(driver.string());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(work, argv);
  }
};

TEST(FailingFiles, DirectoryTheUserMayNotWrite) {
  Unprivileged as_user("not-writable");
  if (!as_user.available)
    GTEST_SKIP() << "zachet in a directory the user may not write needs the program run as the user nobody "
                    "(setpriv), which this system refuses: "
                 << as_user.why_not;
  const fs::path work = as_user.dir / "work";
  fs::create_directory(work);
  fs::permissions(work, fs::perms(0555));
  write_file(as_user.dir / "script.txt", turns(1).script);
  fs::permissions(as_user.dir / "script.txt", fs::perms(0644));
  expect_clear_failure(as_user.run(work, {"../script.txt"}), EACCES);
  EXPECT_FALSE(fs::exists(work / "zachet"));
}

// Runs `script` as the user nobody in a directory the user may not change,
// holding a log `log` that the user may write but not read; gives back
// what the log holds afterwards.
std::string run_on_write_only_log(const Unprivileged& as_user, const std::string& log, const std::string& script,
                                  ChildResult& result) {
  const fs::path work = as_user.dir / "work";
  fs::create_directory(work);
  write_file(work / "zachet", log);
  fs::permissions(work / "zachet", fs::perms(0222));
  fs::permissions(work, fs::perms(0555));
  write_file(as_user.dir / "script.txt", script);
  fs::permissions(as_user.dir / "script.txt", fs::perms(0644));
  result = as_user.run(work, {"../script.txt"});
  fs::permissions(work, fs::perms(0755));
  fs::permissions(work / "zachet", fs::perms(0644));
  return read_file(work / "zachet");
}

TEST(FailingFiles, LogTheRosterMayNotReadBack) {
  Unprivileged as_user("not-readable");
  if (!as_user.available)
    GTEST_SKIP() << "a zachet that cannot be read back needs the program run as the user nobody (setpriv), "
                    "which this system refuses: "
                 << as_user.why_not;
  // An empty log: the turns go on, the roster cannot read the log. (An
  // earlier run in such a log could not be kept, and the program would stop
  // at the start instead: the next test.)
  const Turns t = turns(2);
  ChildResult r;
  const std::string left = run_on_write_only_log(as_user, "", t.script, r);
  expect_clear_failure(r, EACCES);
  // Both turns wrote their records.
  EXPECT_EQ(left, t.log);
}

TEST(FailingFiles, EarlierRunThatCannotBeKeptIsNotEmptied) {
  Unprivileged as_user("not-keepable");
  if (!as_user.available)
    GTEST_SKIP() << "an earlier run that cannot be kept needs the program run as the user nobody (setpriv), "
                    "which this system refuses: "
                 << as_user.why_not;
  // The earlier run cannot be copied, so it is not emptied either.
  const std::string earlier = student_with("РАНЬШЕ", 16).record;
  ChildResult r;
  const std::string left = run_on_write_only_log(as_user, earlier, turns(1).script, r);
  expect_clear_failure(r, EACCES);
  EXPECT_EQ(left, earlier);
  EXPECT_FALSE(fs::exists(as_user.dir / "work" / "zachet-runs"));
}

}  // namespace
