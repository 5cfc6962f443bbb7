#include "run/run_program.hpp"

#include <cstdio>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "pictures/grade_picture.hpp"
#include "pictures/reward_scene.hpp"
#include "run/results_log.hpp"
#include "run/roster.hpp"
#include "run/run_values.hpp"
#include "test/grading.hpp"
#include "test/question_bank.hpp"
#include "test/test_screen.hpp"
#include "title/title_animation.hpp"
#include "title/title_scene.hpp"

using namespace console;

namespace {

void run_test() {
  set_screen_mode(ScreenMode::ega_640x350);
  draw_test_frame();
  for (const Question& q : question_bank()) ask_question(q);
  grade_test();
}

// The mark as a numeral; for a 5, after the space bar, the celebration.
void show_result_pictures() {
  draw_grade_picture(Grade);
  if (Grade == 5) {
    wait_for_key(" ");
    reward_scene();
  }
}

void show_trail_and_record() {
  locate(23, 10);
  print_text(AnswerTrail);
  write_results_record(StudentName, Grade, AnswerTrail);
}

// The teacher's key, then "Следующий (Д/Н)"; true when the answer is "Д".
bool next_student_wanted() {
  wait_for_key("Ю"_cp);
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(15, 1);
  clear_screen();
  locate(12, 20);
  const std::string reply = input_line("Следующий (Д/Н)"_cp);
  clear_screen();
  return reply == "Д"_cp;
}

void one_turn() {
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(1, 7);
  set_caps_lock();
  clear_screen();
  AnswerTrail.clear();
  Score = 0;
  title_scene();
  title_animation();
  run_test();
  show_result_pictures();
  show_trail_and_record();
}

}  // namespace

void run_program() {
  open_log_for_writing();
  do {
    one_turn();
  } while (next_student_wanted());
  close_log();
  show_roster();
}

int run_main() {
  try {
    run_program();
    return 0;
  } catch (const ProgramExit& e) {
    return e.status;
  } catch (const ProgramFailure& e) {
    std::fprintf(stderr, "modeltest: %s\n", e.what());
    return 1;
  }
}
