#include "run/run_program.hpp"

#include <cstdio>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "console/session.hpp"
#include "pictures/grade_picture.hpp"
#include "pictures/reward_scene.hpp"
#include "quiz/question_scene.hpp"
#include "quiz/test_screen.hpp"
#include "run/failure_screen.hpp"
#include "run/roster.hpp"
#include "title/title_animation.hpp"
#include "title/title_scene.hpp"

using namespace console;
using namespace pictures;
using namespace quiz;
using namespace title;

namespace run {

namespace {

struct TestOutcome {
  results::Answers answers;
  Graded graded;
};

TestOutcome run_test() {
  set_screen_mode(ScreenMode::ega_640x350);
  draw_test_frame();
  const results::Answers answers = ask_questions();
  return {answers, grade_test(answers)};
}

// The mark as a numeral; for a 5, after the space bar, the celebration.
void show_result_pictures(float grade) {
  draw_grade_picture(grade);
  if (grade == 5) {
    platform::awaiting(platform::Awaiting::space);
    wait_for_key(" ");
    reward_scene();
  }
}

void show_trail(const std::string& trail) {
  locate(23, 10);
  print_text(trail);
}

// The teacher's key, then "Следующий (Д/Н)"; true when the answer is "Д".
bool next_student_wanted() {
  platform::awaiting(platform::Awaiting::teacher);
  wait_for_key("Ю"_cp);
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(15, 1);
  clear_screen();
  locate(12, 20);
  platform::awaiting(platform::Awaiting::next_student);
  const std::string reply = input_line("Следующий (Д/Н)"_cp);
  clear_screen();
  return reply == "Д"_cp;
}

// One student: the title, the test, the mark; gives back the result.
results::ResultsRecord one_turn() {
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(1, 7);
  set_caps_lock();
  platform::progress(platform::Stage::name_asked, 0, {});
  clear_screen();
  const std::string name = title_scene();
  title_animation();
  const TestOutcome test = run_test();
  show_result_pictures(test.graded.grade);
  show_trail(test.graded.trail);
  return {name, test.graded.grade, test.graded.trail, test.answers};
}

}  // namespace

namespace {

void run_turns(results::ResultsStore& store) {
  store.start_run();
  do {
    store.append(one_turn());
    platform::progress(platform::Stage::finished, results::question_count, {});
  } while (next_student_wanted());
  store.end_run();
  platform::awaiting(platform::Awaiting::teacher);
  show_roster(store);
}

// Runs `body`; a failure of the store is first shown on the screen until a
// key is pressed, then the program stops with the failure itself, however
// the wait for the key ends.
template <typename Body>
void showing_failures(results::ResultsStore& store, Body body) {
  try {
    body();
  } catch (const results::StoreFailure& failure) {
    try {
      show_failure_screen(failure, store.place());
    } catch (const ProgramExit&) {
    } catch (const ProgramFailure&) {
    }
    throw;
  }
}

template <typename Body>
int status_of(Body body) {
  const console::Session session;
  try {
    body();
    return 0;
  } catch (const ProgramExit& e) {
    return e.status;
  } catch (const ProgramFailure& e) {
    std::fprintf(stderr, "modeltest: %s\n", e.what());
    return 1;
  }
}

}  // namespace

void run_program(results::ResultsStore& store) {
  showing_failures(store, [&] { run_turns(store); });
}

int run_main(results::ResultsStore& store) {
  return status_of([&] { run_program(store); });
}

void show_kept_roster(results::ResultsStore& store, const std::string& file) {
  showing_failures(store, [&] {
    set_screen_mode(ScreenMode::ega_640x350);
    try {
      show_roster(store);
    } catch (const results::StoreFailure& failure) {
      // The log's reading names the log by its usual name: this one is
      // the file given.
      if (failure.file == file) throw;
      std::string message = failure.what();
      if (message.rfind(failure.file + ":", 0) == 0) message = file + message.substr(failure.file.size());
      throw results::StoreFailure(message, file, failure.step, failure.error, failure.log_existed);
    }
  });
}

int roster_main(results::ResultsStore& store, const std::string& file) {
  return status_of([&] { show_kept_roster(store, file); });
}

}  // namespace run
