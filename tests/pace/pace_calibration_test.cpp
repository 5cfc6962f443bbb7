// The pace model's figures for the scenes whose speed the user sees: how
// long, in modelled time, the title animation builds a word, a press of a
// panel holds each of its two states, the grade numeral takes to build up,
// and the test screen takes to appear.
// The headless clock is virtual and moves only by the pace model and by
// waits, so these are exact figures of the model, not timings of this
// machine.
#include <gtest/gtest.h>

#include <string>

#include "console/keyboard.hpp"
#include "console/pace.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "pictures/grade_picture.hpp"
#include "platform/headless/headless.hpp"
#include "quiz/question_scene.hpp"
#include "quiz/test_screen.hpp"
#include "title/title_animation.hpp"
#include "title/title_scene.hpp"

using namespace console;
using namespace panels;
using namespace pictures;
using namespace quiz;
using namespace title;

namespace {

double seconds_since(platform::Micros start) { return static_cast<double>(platform::now() - start) / 1e6; }

class PaceTest : public ::testing::Test {
 protected:
  void start(const char* script) {
    headless::begin(script);
    set_screen_mode(ScreenMode::ega_640x350);
  }
};

TEST_F(PaceTest, TitleAnimationBuildsEachWordInTwoToFourSeconds) {
  start("key Space\nkey Space\n");
  const platform::Micros t0 = platform::now();
  title_animation();
  // The scripted keys take no time; the two words cost about the same.
  const double per_word = seconds_since(t0) / 2;
  RecordProperty("title_animation_word_ms", static_cast<int>(per_word * 1000));
  EXPECT_GE(per_word, 2.0);
  EXPECT_LE(per_word, 4.0);
}

// A system whose timers wake late (3 ms, a busy browser's) does not make
// the drawing slower: the pace takes the lateness out of its next waits
// instead of adding it up frame after frame; a pause of the program's own
// is not taken out of the drawing after it.
TEST_F(PaceTest, LateWakesDoNotAddUpAndAPauseIsKept) {
  const auto animation = [](platform::Micros late) {
    headless::begin("key Space\nkey Space\n", {.late_wakes = late});
    set_screen_mode(ScreenMode::ega_640x350);
    const platform::Micros t0 = platform::now();
    title_animation();
    return seconds_since(t0);
  };
  const double exact = animation(0);
  const double late = animation(3000);
  RecordProperty("title_animation_late_wakes_ms", static_cast<int>(late * 1000));
  // Well over a hundred frames: 3 ms each would be about half a second.
  EXPECT_NEAR(late, exact, 0.02) << exact << " s on time, " << late << " s waking late";

  // A wait of the program's own (90 ms of music, say), then a second of
  // drawing: the wait is not taken out of the drawing after it. (The last
  // frame or two of drawing are waited for by the next wait, not here.)
  constexpr double two_frames = 0.034;
  for (const platform::Micros wake : {platform::Micros{0}, platform::Micros{3000}}) {
    headless::begin("", {.late_wakes = wake});
    set_screen_mode(ScreenMode::ega_640x350);
    const platform::Micros t0 = platform::now();
    pump_keyboard_until(t0 + 90'000);
    for (int i = 0; i < 1000; ++i) charge(1'000'000);
    show_screen();
    const double whole = seconds_since(t0);
    EXPECT_GE(whole, 0.09 + 1.0 - two_frames) << wake;
    EXPECT_LT(whole, 0.09 + 1.0 + 0.02) << wake;
  }
}

TEST_F(PaceTest, EachPhaseOfAPanelPressIsVisibleForAFewTenths) {
  for (const BevelPanel* panel : {&NamePanel, &MessagePanel}) {
    start("");
    set_colors(14, 7);
    draw_bevel_panel(ScreenFrame);
    draw_bevel_panel(*panel);
    const platform::Micros t0 = platform::now();
    press_bevel_panel(*panel);
    const double per_phase = seconds_since(t0) / 2;
    RecordProperty(panel == &NamePanel ? "name_press_phase_ms" : "message_press_phase_ms",
                   static_cast<int>(per_phase * 1000));
    EXPECT_GE(per_phase, 0.2);
    EXPECT_LE(per_phase, 0.4);
  }
}

TEST_F(PaceTest, TheGradeNumeralBuildsUpItsLayersWithinASecond) {
  for (const float grade : {2.0f, 3.0f, 4.0f, 5.0f}) {
    start("");
    const platform::Micros t0 = platform::now();
    draw_grade_picture(grade);
    const double s = seconds_since(t0);
    RecordProperty("grade_" + std::to_string(static_cast<int>(grade)) + "_numeral_ms", static_cast<int>(s * 1000));
    // Long enough for the 20 layers to be seen growing over several frames,
    // short enough to be there within about a second.
    EXPECT_GE(s, 0.1);
    EXPECT_LE(s, 1.0);
  }
}

TEST_F(PaceTest, TheTestScreenAndAQuestionAppearAtOnce) {
  // Enter answers the first question at once; the two-second pause after
  // the answer is the program's own wait and is taken off.
  start("key Enter\n");
  const platform::Micros t0 = platform::now();
  draw_test_frame();
  const double frame_s = seconds_since(t0);
  ask_question(question_bank()[0]);
  const double pause_s = static_cast<double>(timer_ticks_for(2)) * 65536 / 1193180;
  const double drawing_s = seconds_since(t0) - pause_s;
  RecordProperty("test_frame_ms", static_cast<int>(frame_s * 1000));
  RecordProperty("test_frame_and_question_ms", static_cast<int>(drawing_s * 1000));
  EXPECT_LE(frame_s, 0.1);
  EXPECT_LE(drawing_s, 0.15);
}

}  // namespace
