/*
 * Plays the title scene from key scripts on the headless platform, then checks the named shots
 * taken on the way: texts by row and column, and colour indexes at single pixels. The scene's
 * result travels through scene_name, which run_scene resets before each run, so its value belongs
 * to the latest run only. Each test must therefore read the name before it starts another run.
 */
#include "title/title_scene.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"

using namespace console;
using namespace panels;
using namespace title;

namespace {

// --- the whole scene -----------------------------------------------------------

// The name the last scene gave back.
std::string scene_name;

void prepared_title_scene() {
  // The scene sets no mode itself, and the pixel coordinates checked below hold for 640 by 350
  // only.
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(1, 7);
  clear_screen();
  scene_name = title_scene();
}

headless::RunResult run_scene(const std::string& script) {
  // This marker stays if the scene never returns, so a name left by an earlier run cannot pass for
  // this one's.
  scene_name = "(unset)";
  return headless::run(script, prepared_title_scene);
}

TEST(TitleSceneTest, TheGreetingRepeatsTheNameBetweenTheBlanksAndTheRulesFollow) {
  const headless::RunResult r = run_scene(
      "shot empty\n"
      "type ИВАНОВ\n"
      "shot typed\n"
      "key Enter\n"
      "shot greeting\n"
      "key Space\n");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_EQ(scene_name, "ИВАНОВ      "_cp);

  const headless::Shot& empty = headless::shot("empty");
  // The scene passes 23 characters and the input adds "? ", so the prompt fills columns 17 to 41
  // and the typed name starts in column 42.
  EXPECT_TRUE(probe::shows(empty, 5, 17, "Привет, как тебя зовут ? "_cp, 14));
  EXPECT_EQ(empty.index(120, 40), 7);     // the frame's inside
  EXPECT_EQ(empty.index(84, 95), 7);      // no message panel yet
  EXPECT_EQ(empty.rgb(120, 40), empty.rgb(300, 200));  // index 7 and index 0 look alike
  const headless::Shot& typed = headless::shot("typed");
  EXPECT_TRUE(probe::shows(typed, 5, 42, "ИВАНОВ"_cp, 14));

  const headless::Shot& g = headless::shot("greeting");
  EXPECT_TRUE(probe::shows(g, 9, 20, "Будем знакомы, "_cp, 1));
  EXPECT_TRUE(probe::shows(g, 9, 35, "ИВАНОВ"_cp, 4));
  // The six letters end at column 40; six blanks of padding and nine from the greeting line fill
  // columns 41 to 55.
  EXPECT_TRUE(probe::shows(g, 9, 41, "               "));
  EXPECT_TRUE(probe::shows(g, 9, 56, "!", 1));
  EXPECT_TRUE(probe::shows(g, 11, 14, "В проверочной работе необходимо выполнить 16 заданий."_cp, 1));
  EXPECT_TRUE(probe::shows(g, 13, 14, "Нужный ответ выбери с помощью стрелки"_cp, 1));
  EXPECT_TRUE(probe::shows(g, 14, 14, "и нажами клавишу ENTER."_cp, 1));
  EXPECT_TRUE(probe::shows(g, 18, 30, "Желаю успеха!"_cp, 4));
  // The shot is taken before MessagePanel is pressed, while NamePanel has already been pressed and
  // released. All three must look raised: outline 4, top and left faces 15, right and bottom faces
  // 8.
  for (const BevelPanel* p : {&ScreenFrame, &NamePanel, &MessagePanel}) {
    EXPECT_EQ(g.index(p->outer_from.x, p->outer_from.y), 4);
    EXPECT_EQ(g.index(p->inner_to.x, p->inner_to.y), 4);
    EXPECT_EQ(g.index(p->seed_top.x, p->seed_top.y), 15);
    EXPECT_EQ(g.index(p->seed_left.x, p->seed_left.y), 15);
    EXPECT_EQ(g.index(p->seed_right.x, p->seed_right.y), 8);
    EXPECT_EQ(g.index(p->seed_bottom.x, p->seed_bottom.y), 8);
  }
  // The name stays on row 5 in the pressed-and-raised name panel.
  EXPECT_TRUE(probe::shows(g, 5, 42, "ИВАНОВ"_cp, 14));
  // Colours on return: red on light grey.
  EXPECT_EQ(text_color(), 4);
  EXPECT_EQ(shown_color(0), shown_color(7));
}

TEST(TitleSceneTest, TheNameIsFittedToTwelveCharacters) {
  struct Case {
    const char* typed;  // UTF-8
    std::string stored;
  } cases[] = {
      {"", std::string(12, ' ')},
      {"АБВ", std::string("АБВ         "_cp)},
      {"АБВГДЕЖЗИЙКЛМНО", std::string("АБВГДЕЖЗИЙКЛ"_cp)},
      {"ПЕТРОВ ПЕТЯ", std::string("ПЕТРОВ ПЕТЯ "_cp)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // An empty name gets no "type" line at all, so Enter is the first key the scene sees.
    std::string script = std::string(*c.typed ? "type " : "") + c.typed + (*c.typed ? "\n" : "");
    script += "key Enter\nshot greeting\nkey Space\n";
    const headless::RunResult r = run_scene(script);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(scene_name, c.stored);
    const headless::Shot& g = headless::shot("greeting");
    // The greeting shows the stored 12 characters and the "!" stays in column 56.
    EXPECT_TRUE(probe::shows(g, 9, 35, c.stored));
    // The stored name ends at column 46 whatever was typed, so nine blanks from column 47 lead to
    // the "!" in column 56.
    EXPECT_TRUE(probe::shows(g, 9, 47, "         !"));
  }
  // The long name was shown in full while it was typed.
  const headless::RunResult r = run_scene("type АБВГДЕЖЗИЙКЛМНО\nkey Enter\nshot g\nkey Space\n");
  ASSERT_EQ(r.status, 0);
  // The cut to 12 applies to the returned name only: all 15 typed letters are still on row 5 after
  // Enter and the panel's press.
  EXPECT_TRUE(probe::shows(headless::shot("g"), 5, 42, "АБВГДЕЖЗИЙКЛМНО"_cp, 14));
}

TEST(TitleSceneTest, OnlyTheSpaceBarEndsTheWaitForIt) {
  const headless::RunResult r = run_scene(
      "key Enter\n"
      "shot waiting\n"
      "key Enter\n"
      "type Ж\n"
      "key Down\n"
      "shot still\n"
      "key Space\n");
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(headless::script_done());
  // Equal pixels show that Enter, a letter and an arrow key were swallowed without an echo or a
  // redraw.
  EXPECT_EQ(headless::shot("waiting").pixels, headless::shot("still").pixels);
  // Without the space bar the scene never returns.
  EXPECT_EQ(run_scene("key Enter\nkey Enter\ntype Ж\n").status, 3);
}

TEST(TitleSceneTest, TextTypedIntoTheNamePanelEdgeLetsTheRightFaceFillTheInside) {
  // With 8-pixel columns, 26 letters from column 42 end in column 67, pixels 528 to 535. That
  // covers part of the inner outline at x = 532, and the fill of the right face, started at x =
  // 535, runs through the gap.
  const headless::RunResult r = run_scene("type ABCDEFGHIJKLMNOPQRSTUVWXYZ\nkey Enter\nshot g\nkey Space\n");
  ASSERT_EQ(r.status, 0) << r.message;
  const headless::Shot& g = headless::shot("g");
  // After the press the name panel's inside has the right face's colour.
  EXPECT_EQ(g.index(300, 60), 8);
  // This pixel is next to the inner outline's lower left corner, below the text row, so the fill
  // has spread through the whole width of the inside.
  EXPECT_EQ(g.index(111, 71), 8);
  EXPECT_EQ(scene_name, "ABCDEFGHIJKL");
}

}  // namespace
