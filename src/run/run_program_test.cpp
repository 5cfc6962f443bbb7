/*
 * Drives run_main into a store failure and checks both the message on stderr and the exit status,
 * using a directory that occupies the log's name.
 */
#include "run/run_program.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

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

}  // namespace
