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

// --- exact boundaries of the virtual clock ---------------------------------------

// A tick is run when the clock reaches its time, not a microsecond later:
// the entry after one of k-1 ticks starts at tick k, and is in the trace
// once the clock stands exactly at tick k's time, not before.
TEST(ToneTicks, ATickRunsWhenTheClockReachesItsTimeExactly) {
  for (const std::int64_t k : {2, 3, 7, 583, 1000, 40000}) {
    SCOPED_TRACE("tick " + std::to_string(k));
    headless::begin("");
    ToneQueue& q = tone_queue();
    ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 262, static_cast<std::uint16_t>(k - 1)}));
    ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 440, 1}));
    platform::start_tone_generator(q);  // at time 0: the first tick is tick 1
    const platform::Micros due = tick_time_micros(k);
    const std::vector<std::string> first = {"1 tone 262 " + std::to_string(k - 1)};
    std::vector<std::string> both = first;
    both.push_back(std::to_string(k) + " tone 440 1");

    platform::wait_event(due - 1, false);
    EXPECT_EQ(platform::now(), due - 1);
    EXPECT_EQ(headless::trace(), first);
    EXPECT_EQ(headless::current_tick(), k - 1);

    platform::wait_event(due, false);
    EXPECT_EQ(platform::now(), due);
    EXPECT_EQ(headless::trace(), both);
    EXPECT_EQ(headless::current_tick(), k);
  }
}

// A generator started exactly at a tick's time takes its first entry at the
// next tick, one whole tick later, as it does between two ticks.
TEST(ToneTicks, AGeneratorStartedOnATickBeginsAtTheNextOne) {
  struct Case {
    platform::Micros start;
    std::int64_t first_tick;
  };
  const Case cases[] = {
      {tick_time_micros(5) - 1, 5},
      {tick_time_micros(5), 6},
      {tick_time_micros(5) + 1, 6},
      {0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("started at " + std::to_string(c.start) + " us");
    headless::begin("");
    platform::wait_event(c.start, false);
    ASSERT_EQ(platform::now(), c.start);
    ToneQueue& q = tone_queue();
    ASSERT_TRUE(tone_queue_push(q, {ToneKind::tone, 262, 1}));
    platform::start_tone_generator(q);
    platform::wait_event(tick_time_micros(c.first_tick) - 1, false);
    EXPECT_TRUE(headless::trace().empty());
    platform::wait_event(tick_time_micros(c.first_tick), false);
    const std::vector<std::string> expected = {std::to_string(c.first_tick) + " tone 262 1"};
    EXPECT_EQ(headless::trace(), expected);
  }
}

// Waits whose deadline falls exactly where the script's own time ends (a
// pause, the script, the time limit), one microsecond before and after.
TEST(Script, WaitsEndExactlyAtTheirDeadline) {
  using platform::EventKind;
  using platform::forever;
  struct Call {
    platform::Micros deadline;  // forever, or microseconds of the virtual clock
    bool wants_key;
    EventKind kind;             // what comes back
    platform::Micros now;       // the clock then
  };
  struct Case {
    const char* name;
    const char* script;
    platform::Micros time_limit;
    std::vector<Call> calls;
  };
  const Case cases[] = {
      // The pause and the wait end together: the wait times out, the key
      // comes at the next asking, at the same moment.
      {"pause ends at the deadline", "wait 1\nkey Enter\n", 0,
       {{1'000'000, true, EventKind::timeout, 1'000'000}, {forever, true, EventKind::key, 1'000'000}}},
      {"pause ends after the deadline", "wait 1\nkey Enter\n", 0,
       {{999'999, true, EventKind::timeout, 999'999}, {forever, true, EventKind::key, 1'000'000}}},
      {"pause ends before the deadline", "wait 1\nkey Enter\n", 0,
       {{1'000'001, true, EventKind::key, 1'000'000}}},
      // A program that polls (its deadline is now) lets a pause pass a
      // millisecond a poll, the last poll only up to the pause's end.
      {"polls through a pause", "wait 0.0025\nkey Enter\n", 0,
       {{0, true, EventKind::timeout, 1000},
        {1000, true, EventKind::timeout, 2000},
        {2000, true, EventKind::timeout, 2500},
        {2500, true, EventKind::key, 2500}}},
      // Time passes to the deadline exactly when the program asks for no key.
      {"no key wanted", "key Enter\n", 0,
       {{1, false, EventKind::timeout, 1}, {1'000'000, false, EventKind::timeout, 1'000'000}}},
      // With the script used up, a wait for a key that could only end now
      // ends the run; one with a deadline ahead lets the time pass.
      {"script ended", "", 0,
       {{1, true, EventKind::timeout, 1}, {1, true, EventKind::quit, 1}, {forever, true, EventKind::quit, 1}}},
      // The time limit ends the wait that begins at it, not one before.
      {"time limit", "", 5000,
       {{4999, false, EventKind::timeout, 4999},
        {5000, false, EventKind::timeout, 5000},
        {6000, false, EventKind::quit, 5000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    headless::Options options;
    options.time_limit = c.time_limit;
    headless::begin(c.script, options);
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i + 1));
      const Call& call = c.calls[i];
      const platform::Event e = platform::wait_event(call.deadline, call.wants_key);
      EXPECT_EQ(e.kind, call.kind) << e.message;
      EXPECT_EQ(platform::now(), call.now);
      if (call.kind == EventKind::key) {
        EXPECT_EQ(e.key.ch, keys::enter);
      }
      if (call.kind == EventKind::quit) {
        EXPECT_NE(e.status, 0);
      }
    }
  }
}

}  // namespace
