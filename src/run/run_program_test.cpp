#include "run/run_program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/cp866.hpp"

#include "platform/headless/headless.hpp"
#include "results/file_store.hpp"

using namespace run;

namespace fs = std::filesystem;

namespace {

TEST(RunMain, AFailingLogEndsTheProgramWithStatusOne) {
  const fs::path dir = fs::temp_directory_path() / ("modeltest-run-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "zachet");
  // The log cannot be created: the program stops before it shows anything.
  results::FileStore store((dir / "zachet").string());
  // The empty script has no key for the failure screen; run_program still rethrows the store's
  // failure when that wait ends.
  headless::begin("");
  ::testing::internal::CaptureStderr();
  const int status = run_main(store);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  fs::remove_all(dir);
  EXPECT_EQ(printed, "modeltest: " + (dir / "zachet").string() + ": Is a directory\n");
  EXPECT_EQ(status, 1);
}

// Two students' turns: each answers every question with Enter alone, so
// that each question takes exactly one step of the script.
std::string two_turns_script() {
  std::string script;
  const auto turn = [&script](const std::string& name, const std::string& next) {
    script += "type " + name + "\nkey Enter\nkey Space\nkey Space\nkey Space\nkey Enter x16\nwait 3\ntype Ю\n";
    script += "type " + next + "\nkey Enter\n";
  };
  turn("АННА", "Д");
  turn("БОРИС", "Н");
  return script + "type Щ\n";
}

TEST(RunMain, TellsThePlatformHowFarEachStudentIs) {
  const fs::path dir = fs::temp_directory_path() / ("modeltest-progress-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  results::FileStore store((dir / "zachet").string());
  headless::begin(two_turns_script());
  const int status = run_main(store);
  fs::remove_all(dir);
  ASSERT_EQ(status, 0);

  using platform::Stage;
  const std::vector<headless::ProgressReport>& reports = headless::progress_reports();
  ASSERT_EQ(reports.size(), 2u * 19);
  // Steps of one turn: the name's letters and its Enter, three spaces (the
  // rules, the animation's two words), 16 Enters, the wait for the mark, Ю,
  // the answer and its Enter. A step counts once it is handed to the
  // program, which may look one key ahead while it draws.
  std::size_t turn_start = 0;
  const std::vector<std::string> names = {"АННА", "БОРИС"};
  for (std::size_t t = 0; t < names.size(); ++t) {
    SCOPED_TRACE(names[t]);
    std::string padded;
    ASSERT_TRUE(cp866::to_cp866(names[t], padded));
    const std::size_t letters = padded.size();
    padded.resize(12, ' ');
    const headless::ProgressReport* r = &reports[19 * t];
    EXPECT_EQ(r[0].stage, Stage::name_asked);
    EXPECT_EQ(r[0].name, "");
    EXPECT_EQ(r[0].steps_used, turn_start);
    // As the name's Enter is taken, before the rules are read.
    EXPECT_EQ(r[1].stage, Stage::name_entered);
    EXPECT_EQ(r[1].name, padded);
    EXPECT_EQ(r[1].steps_used, turn_start + letters + 1);
    const std::size_t first_question = turn_start + letters + 4;
    for (int k = 1; k <= 16; ++k) {
      EXPECT_EQ(r[1 + k].stage, Stage::question) << k;
      EXPECT_EQ(r[1 + k].question, k);
      EXPECT_EQ(r[1 + k].name, "") << k;
      // Shown once k-1 answers are in, before the answer to the next.
      EXPECT_GE(r[1 + k].steps_used, first_question + k - 1) << k;
      EXPECT_LE(r[1 + k].steps_used, first_question + k) << k;
    }
    EXPECT_EQ(r[18].stage, Stage::finished);
    EXPECT_EQ(r[18].question, 16);
    // Once the record is written, after the last answer, before Ю.
    EXPECT_GE(r[18].steps_used, first_question + 16);
    EXPECT_LE(r[18].steps_used, first_question + 17);
    turn_start = first_question + 16 + 4;
  }
}

}  // namespace
