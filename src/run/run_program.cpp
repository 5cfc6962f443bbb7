#include "run/run_program.hpp"

#include <cstdio>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "run/results_log.hpp"
#include "run/run_values.hpp"
#include "test/grading.hpp"
#include "test/question_bank.hpp"
#include "test/test_screen.hpp"

using namespace console;

namespace {

void run_test() {
  set_screen_mode(ScreenMode::ega_640x350);
  draw_test_frame();
  for (const Question& q : question_bank()) ask_question(q);
  grade_test();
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
  run_test();
  show_trail_and_record();
}

}  // namespace

void run_program() {
  open_log_for_writing();
  do {
    one_turn();
  } while (next_student_wanted());
  close_log();
  end_program(0);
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
