// Where the desktop program keeps zachet: the current directory from a
// terminal, ~/modeltest/ (made when missing) with --menu, the menu entry's
// option.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "start_folder.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary tree with a home folder and a separate start folder, and puts
// the process in the start folder. A test can then tell from the working directory whether
// start_folder::enter moved.
class MenuFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X's in place with the unique name.
    char pattern[] = "/tmp/menu-folder-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    home = dir + "/home";
    fs::create_directory(home);
    start = dir + "/start";
    fs::create_directory(start);
    fs::current_path(start);
  }
  void TearDown() override {
    // The working directory belongs to the whole process and may by now be home/modeltest, so it
    // has to leave the tree before the tree is deleted.
    fs::current_path("/");
    fs::remove_all(dir);
  }
  // Static, so that the captureless lambdas in the case table can call it. The temporary stream
  // closes at the end of the statement, so the text is on disk when the next line looks for it.
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir, home, start;
  std::ostringstream err;
};

TEST(MenuFolderName, IsModeltestInTheHomeFolder) {
  EXPECT_EQ(start_folder::menu_folder("/home/teacher"), "/home/teacher/modeltest");
  EXPECT_EQ(start_folder::menu_folder("/home/teacher/"), "/home/teacher/modeltest");
  EXPECT_EQ(start_folder::menu_folder("/"), "/modeltest");
}

// An empty optional from enter means the program goes on; a number is the exit status to stop
// with.
TEST_F(MenuFolder, WithoutAnOptionTheCurrentDirectoryStays) {
  EXPECT_EQ(start_folder::enter({}, home, err), std::nullopt);
  EXPECT_EQ(fs::current_path(), fs::path(start));
  EXPECT_FALSE(fs::exists(home + "/modeltest"));
  EXPECT_EQ(err.str(), "");
}

TEST_F(MenuFolder, MenuMakesTheFolderAndResultsLandThere) {
  EXPECT_EQ(start_folder::enter({"--menu"}, home, err), std::nullopt);
  EXPECT_EQ(err.str(), "");
  ASSERT_TRUE(fs::is_directory(home + "/modeltest"));
  EXPECT_EQ(fs::current_path(), fs::path(home + "/modeltest"));
  // The program opens its results file by its bare name.
  write("zachet", "x");
  EXPECT_TRUE(fs::exists(home + "/modeltest/zachet"));
  EXPECT_FALSE(fs::exists(home + "/zachet"));
  EXPECT_FALSE(fs::exists(start + "/zachet"));
  // Only the owner's bits are compared, since the umask may change the rest: 0755 and 0700 both
  // pass, 0500 does not.
  const auto perms = fs::status(home + "/modeltest").permissions();
  EXPECT_EQ(perms & fs::perms::owner_all, fs::perms::owner_all);
}

TEST_F(MenuFolder, AnExistingFolderIsKeptWithItsFiles) {
  fs::create_directory(home + "/modeltest");
  write(home + "/modeltest/old-class.txt", "kept");
  EXPECT_EQ(start_folder::enter({"--menu"}, home, err), std::nullopt);
  EXPECT_EQ(fs::current_path(), fs::path(home + "/modeltest"));
  std::ifstream in(home + "/modeltest/old-class.txt");
  std::string text;
  in >> text;
  EXPECT_EQ(text, "kept");
}

TEST_F(MenuFolder, AFolderThatCannotBeMadeStopsTheProgramWithTheReason) {
  // Each prepare builds its obstacle under the test's directory and returns the path to pass as
  // home.
  struct Case {
    const char* what;
    std::function<std::string(const std::string& dir)> prepare;  // gives the home folder
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the home folder is missing", [](const std::string& d) { return d + "/gone"; },
       "No such file or directory"},
      {"the home folder is a file",
       [](const std::string& d) {
         write(d + "/plain", "");
         return d + "/plain";
       },
       "Not a directory"},
      {"a file is called modeltest",
       [](const std::string& d) {
         // A second home, so the obstructing file stays out of the fixture's own one.
         fs::create_directory(d + "/h2");
         write(d + "/h2/modeltest", "");
         return d + "/h2";
       },
       "a file of that name is in the way"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh stream for each case, so that the whole message can be compared without the earlier
    // ones.
    std::ostringstream out;
    const std::string where = c.prepare(dir);
    EXPECT_EQ(start_folder::enter({"--menu"}, where, out), 1);
    EXPECT_EQ(out.str(), "modeltest: the results folder " + where + "/modeltest cannot be made: " + c.reason + "\n");
    EXPECT_EQ(fs::current_path(), fs::path(start));
  }
  std::ostringstream out;
  // An empty home has no folder path to report, so its message differs and is only searched for
  // the cause.
  EXPECT_EQ(start_folder::enter({"--menu"}, "", out), 1);
  EXPECT_NE(out.str().find("HOME is not set"), std::string::npos) << out.str();
}

// Status 2 marks bad arguments, against 1 for a folder that can't be made. The message names the
// first argument not accepted: "extra" after a valid --menu, but "-m" when it stands before one.
TEST_F(MenuFolder, UnknownArgumentsAreRefused) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"}, "--help"}, {{"menu"}, "menu"}, {{"--menu", "extra"}, "extra"}, {{"-m", "--menu"}, "-m"}};
  for (const auto& [args, odd] : cases) {
    SCOPED_TRACE(odd);
    std::ostringstream out;
    EXPECT_EQ(start_folder::enter(args, home, out), 2);
    EXPECT_EQ(out.str(), "modeltest: unknown argument '" + odd + "'\nusage: modeltest [--menu | --roster FILE | --tables FILE]\n");
    EXPECT_EQ(fs::current_path(), fs::path(start));
    // Matters most for "--menu extra": the valid option in front must not create the folder before
    // the rest is checked.
    EXPECT_FALSE(fs::exists(home + "/modeltest"));
  }
}

// The real program stops before it opens its window.
TEST_F(MenuFolder, TheProgramReportsTheFolderItCannotMake) {
  write(dir + "/plain", "");
  const std::string command = "env HOME='" + dir + "/plain' DISPLAY= " MODELTEST_PROGRAM " --menu 2>'" + dir +
                              "/stderr.txt'";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so the exit code can be read only once a normal exit is
  // confirmed.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(dir + "/stderr.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "modeltest: the results folder " + dir + "/plain/modeltest cannot be made: Not a directory");

  const int unknown = std::system((MODELTEST_PROGRAM " --window 2>/dev/null"));
  ASSERT_TRUE(WIFEXITED(unknown));
  EXPECT_EQ(WEXITSTATUS(unknown), 2);
}

}  // namespace
