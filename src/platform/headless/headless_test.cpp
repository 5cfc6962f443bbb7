#include "platform/headless/headless.hpp"

#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "console/graphics.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"

using namespace console;

namespace {

TEST(Script, MalformedLinesNameTheirLineNumber) {
  struct Case {
    const char* script;
    const char* message_start;
  } cases[] = {
      {"key Foo\n", "line 1: unknown key"},
      {"# fine\n\nkey Enter\nkey Down x0\n", "line 4: bad repeat count"},
      {"key Down 3\n", "line 1: expected xN"},
      {"type\n", "line 1: type needs a text"},
      {"type €\n", "line 1: a character that CP866 does not have"},
      {"wait soon\n", "line 1: wait needs"},
      {"wait -1\n", "line 1: wait needs"},
      {"shot ../x\n", "line 1: shot needs a plain name"},
      {"key Enter\r\njump\r\n", "line 2: unknown step"},
      {"kill now\n", "line 1: kill takes nothing after it"},
  };
  for (const Case& c : cases) {
    try {
      headless::begin(c.script);
      ADD_FAILURE() << "accepted: " << c.script;
    } catch (const headless::ScriptError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << e.what();
    }
  }
}

TEST(Script, KeysArriveOneAtATimeInOrder) {
  headless::begin("# a comment\n\ntype aЖ \nkey Esc x2\nkey CtrlC\nkey F12\n");
  set_screen_mode(ScreenMode::ega_640x350);
  EXPECT_EQ(keys_waiting(), 0);
  wait_until_key_waiting();
  EXPECT_EQ(keys_waiting(), 1);  // handed over only when asked for
  EXPECT_EQ(poll_key(), "a");
  EXPECT_EQ(poll_key(), "\x86");
  EXPECT_EQ(poll_key(), " ");
  EXPECT_EQ(poll_key(), "\x1B");
  EXPECT_EQ(poll_key(), "\x1B");
  EXPECT_EQ(poll_key(), "\x03");
  EXPECT_EQ(poll_key(), std::string("\0\x86", 2));
  EXPECT_TRUE(headless::script_done());
}

TEST(Script, PacingWaitsDoNotTakeScriptedKeys) {
  headless::begin("key Enter\n");
  set_screen_mode(ScreenMode::ega_640x350);
  pump_keyboard_until(platform::now() + 5'000'000);
  EXPECT_EQ(platform::now(), 5'000'000);
  EXPECT_EQ(keys_waiting(), 0);
  EXPECT_FALSE(headless::script_done());
}

TEST(Script, ShotKeepsTheScreenAsShownAndWritesAPng) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("headless-shots-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  headless::begin("shot first\nkey Enter\n", {dir.string(), ""});
  set_screen_mode(ScreenMode::cga_320x200);
  set_colors(1);
  wait_until_key_waiting();
  const headless::Shot& s = headless::shot("first");
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 200);
  EXPECT_EQ(s.rgb(5, 5), 0x0000AAu);
  std::ifstream png(dir / "first.png", std::ios::binary);
  ASSERT_TRUE(png);
  unsigned char header[24];
  png.read(reinterpret_cast<char*>(header), sizeof header);
  EXPECT_EQ(std::memcmp(header, "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ((header[16] << 24) | (header[17] << 16) | (header[18] << 8) | header[19], 320);
  EXPECT_EQ((header[20] << 24) | (header[21] << 16) | (header[22] << 8) | header[23], 200);
  fs::remove_all(dir);
}

// A written shot read back with libpng: each pixel has its colour, red,
// green and blue each in its own place.
TEST(Script, AShotReadBackHasTheColoursOfTheScreen) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("headless-colours-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  headless::begin("shot colours\nkey Enter\n", {dir.string(), ""});
  set_screen_mode(ScreenMode::ega_640x350);
  // Boxes in colours whose channels all differ: blue, red, brown, light cyan.
  const struct {
    int x, y;
    ColorIndex color;
    std::uint32_t rgb;
  } boxes[] = {{10, 10, 1, 0x0000AA}, {100, 50, 4, 0xAA0000}, {300, 200, 6, 0xAA5500}, {600, 340, 11, 0x55FFFF}};
  for (const auto& b : boxes) fill_box({b.x, b.y}, {b.x + 9, b.y + 5}, b.color);
  wait_until_key_waiting();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir / "colours.png").c_str())) << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
  ASSERT_EQ(image.width, 640u);
  ASSERT_EQ(image.height, 350u);
  const auto at = [&](int x, int y) {
    const png_byte* p = &rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
    return static_cast<std::uint32_t>(p[0]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[2];
  };
  for (const auto& b : boxes) {
    EXPECT_EQ(at(b.x, b.y), b.rgb) << b.x << "," << b.y;
    EXPECT_EQ(at(b.x + 9, b.y + 5), b.rgb) << b.x << "," << b.y;
  }
  EXPECT_EQ(at(0, 0), 0x000000u);
  // And every pixel as the shot kept it.
  const headless::Shot& s = headless::shot("colours");
  int differ = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) differ += at(x, y) != s.rgb(x, y);
  EXPECT_EQ(differ, 0);
  fs::remove_all(dir);
}

TEST(Script, ShotBeforeAnyPictureIsABlankScreen) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("headless-blank-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  headless::begin("shot blank\nkey Enter\n", {dir.string(), ""});
  wait_until_key_waiting();
  const headless::Shot& s = headless::shot("blank");
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 350);
  EXPECT_EQ(s.rgb(0, 0), 0u);
  EXPECT_EQ(s.rgb(639, 349), 0u);
  EXPECT_GT(fs::file_size(dir / "blank.png"), 0u);
  fs::remove_all(dir);
}

TEST(ToneTicks, EntriesLastExactlyTheirTicksOnTheVirtualClock) {
  headless::begin("");
  ToneQueue& q = tone_queue();
  ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 262, 5}));
  ASSERT_TRUE(tone_queue_push(q, {ToneKind::gap, 0, 2}));
  ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 0, 3}));
  EXPECT_EQ(q.waiting_tones.load(), 2u);
  platform::start_tone_generator(q);
  pump_keyboard_until(platform::now() + 100'000);  // 100 ms, about 58 ticks
  const std::vector<std::string> expected = {"1 tone 262 5", "6 gap 0 2", "8 tone 0 3"};
  EXPECT_EQ(headless::trace(), expected);
  EXPECT_FALSE(q.running.load());  // stopped at tick 11, the queue empty
  EXPECT_EQ(q.waiting_tones.load(), 0u);
}

TEST(ToneTicks, FullQueueRefusesMore) {
  headless::begin("");
  ToneQueue& q = tone_queue();
  for (std::uint32_t i = 0; i < ToneQueue::capacity; ++i) ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 440, 1}));
  EXPECT_FALSE(tone_queue_push(q, {ToneKind::tone, 440, 1}));
  EXPECT_EQ(tone_queue_size(q), ToneQueue::capacity);
  EXPECT_EQ(q.waiting_tones.load(), ToneQueue::capacity);
}

// --- the steps and options for the reliability tests ---------------------------

void wait_for_any_key() { wait_until_key_waiting(); }

TEST(Script, KillEndsTheProcessAtOnceWhenReached) {
  // The keys before the kill are used; the process dies at the next wait.
  EXPECT_EXIT(
      {
        headless::run("key Enter\nkill\nkey Enter\n", [] {
          set_screen_mode(ScreenMode::ega_640x350);
          wait_for_any_key();
          if (poll_key() != "\r") std::_Exit(5);
          wait_for_any_key();
          std::_Exit(6);  // not reached
        });
      },
      ::testing::KilledBySignal(SIGKILL), "");
}

TEST(Script, StepsUsedCountsEachKeyHandedOver) {
  headless::begin("type ab\nkey Enter x2\n");
  set_screen_mode(ScreenMode::ega_640x350);
  EXPECT_EQ(headless::steps_used(), 0u);
  EXPECT_EQ(wait_keys(2), "ab");
  EXPECT_EQ(headless::steps_used(), 2u);
  EXPECT_EQ(wait_keys(1), "\r");
  EXPECT_EQ(headless::steps_used(), 3u);
  EXPECT_FALSE(headless::script_done());
}

TEST(Script, ShotsRecordTheResidentMemory) {
  headless::begin("shot a\nkey Enter\n");
  set_screen_mode(ScreenMode::ega_640x350);
  wait_until_key_waiting();
  const std::size_t now = headless::resident_bytes();
  const std::size_t at_shot = headless::shot("a").resident_bytes;
  EXPECT_GT(at_shot, 1'000'000u);
  // Within a few megabytes of the memory a moment later.
  EXPECT_LT(at_shot > now ? at_shot - now : now - at_shot, 8'000'000u);
}

TEST(Script, RunsThatThePlatformEndsSayWhy) {
  const headless::RunResult ran_out = headless::run("key Enter\n", [] {
    set_screen_mode(ScreenMode::ega_640x350);
    for (;;) {
      wait_for_any_key();
      poll_key();
    }
  });
  EXPECT_EQ(ran_out.status, headless::script_ended_status);
  EXPECT_EQ(ran_out.message, "script ended while the program waits");

  headless::Options limited;
  limited.time_limit = 3'000'000;
  const headless::RunResult timed_out = headless::run(
      "",
      [] {
        set_screen_mode(ScreenMode::ega_640x350);
        for (;;) pump_keyboard_until(platform::now() + 1000);
      },
      limited);
  EXPECT_EQ(timed_out.status, headless::time_limit_status);
  EXPECT_EQ(timed_out.message, "time limit reached");
  EXPECT_GE(platform::now(), 3'000'000);
  EXPECT_LE(platform::now(), 3'001'000);
}

TEST(ToneTicks, TraceCanBeLeftOutOfMemory) {
  headless::Options options;
  options.keep_trace = false;
  headless::begin("", options);
  ToneQueue& q = tone_queue();
  ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 262, 5}));
  platform::start_tone_generator(q);
  pump_keyboard_until(platform::now() + 100'000);
  EXPECT_TRUE(headless::trace().empty());
  EXPECT_FALSE(q.running.load());  // the entry was played all the same
}

}  // namespace
