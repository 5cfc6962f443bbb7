/*
 * Checks the failure message at two levels: as wrapped CP866 lines returned by failure_message,
 * and as cells read back from a shot of the screen after a scripted run of the whole program. The
 * text tests build a StoreFailure by hand and pass in a width and a number of rows. The screen
 * tests run run_program on a store that throws on its first record, with key scripts that take the
 * shot while the message waits. The last test uses a real folder without write permission and does
 * its run in a forked child, which reads the path from a global set before the fork and sends its
 * findings back through a pipe.
 */
#include "run/failure_screen.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "results/file_store.hpp"
#include "run/run_program.hpp"
#include "support/screen_probe.hpp"

using namespace run;
namespace fs = std::filesystem;

namespace {

// Builds the failure in the form "zachet: reason". The ": " matters: for a code without words of
// its own, failure_message shows what follows the last ": " of this text. A code that is not
// positive is no errno value, so strerror is not asked about it. The flag for a log that was
// already there keeps its default, which the start cases read as "could not create".
results::StoreFailure failure(int error, results::StoreStep step) {
  const std::string reason = error > 0 ? std::strerror(error) : "something";
  return results::StoreFailure("zachet: " + reason, "zachet", step, error);
}

TEST(FailureMessage, EachCommonReasonInPlainWords) {
  struct Case {
    int error;
    results::StoreStep step;
    std::string_view what;    // the start of the first line of what failed
    std::string_view reason;  // the start of the reason
    std::string_view advice;  // the start of the advice
  };
  using results::StoreStep;
  // Between them the rows reach the four steps and both codes of the store's own. In the EBUSY row
  // the reason is cut from "zachet: Device or resource busy" and gets its full stop from
  // failure_message.
  const Case cases[] = {
      {EACCES, StoreStep::start, "Не удалось создать"_cp, "Причина: нет прав"_cp, "Что делать: запустите тест из папки"_cp},
      {EROFS, StoreStep::start, "Не удалось создать"_cp, "Причина: диск только для чтения"_cp,
       "Что делать: снимите защиту"_cp},
      {ENOSPC, StoreStep::write, "Не удалось записать результат"_cp, "Причина: на диске нет свободного места"_cp,
       "Что делать: освободите место"_cp},
      {ENOENT, StoreStep::start, "Не удалось создать"_cp, "Причина: нет такой папки"_cp, "Что делать: проверьте"_cp},
      {EISDIR, StoreStep::read, "Не удалось прочитать"_cp, "Причина: на месте файла - папка"_cp,
       "Что делать: переименуйте"_cp},
      {EIO, StoreStep::write, "Не удалось записать результат"_cp, "Причина: ошибка ввода-вывода"_cp,
       "Что делать: проверьте, что диск"_cp},
      {EIO, StoreStep::keep, "Не удалось сохранить результаты прошлого"_cp, "Причина: ошибка ввода-вывода"_cp,
       "Что делать: проверьте, что диск"_cp},
      {results::another_copy_running, StoreStep::start, "Тест уже запущен в этой папке"_cp,
       "Причина: в этой папке уже идёт другая копия теста"_cp, "Что делать: закончите тест в другом окне"_cp},
      {results::log_cut_short, StoreStep::read, "Не удалось прочитать"_cp, "Причина: файл испорчен"_cp,
       "Что делать: откройте файл"_cp},
      // A reason without words of its own: the system's.
      {EBUSY, StoreStep::write, "Не удалось записать результат"_cp, "Причина: Device or resource busy."_cp,
       "Что делать: сообщите"_cp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strerror(c.error > 0 ? c.error : 0)) + " / " + std::to_string(c.error));
    const FailureMessage m = failure_message(failure(c.error, c.step), "/home/teacher/класс", FailureWidth);
    EXPECT_EQ(m.file, "Файл результатов: zachet"_cp);
    EXPECT_EQ(m.folder, std::vector<std::string>{std::string("Папка: /home/teacher/класс"_cp)});
    // The checks below index the first line of each part, so an empty part has to stop the test
    // here.
    ASSERT_FALSE(m.what.empty() || m.reason.empty() || m.advice.empty());
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The texts are CP866, hence the conversion to UTF-8 for the report.
    EXPECT_EQ(m.what[0].rfind(c.what, 0), 0u) << cp866::to_utf8(m.what[0]);
    EXPECT_EQ(m.reason[0].rfind(c.reason, 0), 0u) << cp866::to_utf8(m.reason[0]);
    EXPECT_EQ(m.advice[0].rfind(c.advice, 0), 0u) << cp866::to_utf8(m.advice[0]);
    // CP866 holds one character in one byte, so size() counts screen columns.
    for (const auto* lines : {&m.what, &m.reason, &m.advice})
      for (const std::string& line : *lines) EXPECT_LE(line.size(), static_cast<std::size_t>(FailureWidth));
  }
}

TEST(FailureMessage, TheLogThereAlreadyIsToBeWrittenNotCreated) {
  // The last argument says that the log existed before the start; it alone turns "create" into
  // "write" for the same step and error, as the second call below shows.
  results::StoreFailure existing("zachet: Permission denied", "zachet", results::StoreStep::start, EACCES, true);
  const FailureMessage m = failure_message(existing, "C:\\Класс", FailureWidth);
  ASSERT_EQ(m.what.size(), 1u);
  EXPECT_EQ(m.what[0], "Не удалось записать файл результатов."_cp);
  EXPECT_EQ(m.reason[0].rfind("Причина: нет прав"_cp, 0), 0u) << cp866::to_utf8(m.reason[0]);
  EXPECT_EQ(failure_message(failure(EACCES, results::StoreStep::start), "C:\\Класс", FailureWidth).what[0],
            "Не удалось создать файл результатов."_cp);
}

// what_failed looks at the error before the step and the flag, so neither value of the flag may
// change the sentence.
TEST(FailureMessage, AnotherCopyIsNamedWhetherOrNotTheLogWasThere) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "the log was there" : "no log before");
    const results::StoreFailure taken("zachet: в этой папке уже запущена другая копия теста", "zachet",
                                      results::StoreStep::start, results::another_copy_running, existed);
    const FailureMessage m = failure_message(taken, "C:\\Класс", FailureWidth);
    ASSERT_EQ(m.what.size(), 1u);
    EXPECT_EQ(m.what[0], "Тест уже запущен в этой папке: закройте другое окно теста."_cp);
    EXPECT_EQ(m.reason[0].rfind("Причина: в этой папке уже идёт другая копия теста"_cp, 0), 0u)
        << cp866::to_utf8(m.reason[0]);
  }
}

// A teacher's folder on Windows, 193 characters long.
const std::string long_folder =
    "C:\\Users\\Учитель информатики\\Documents\\Зачёт по моделированию и формализации\\7б класс, вторая "
    "группа\\Контрольная работа за первое полугодие\\Запасная копия на случай сбоя\\modeltest-1.0.0-windows";

// Adds nothing between the lines, so that equality with the unwrapped text proves that wrapping
// dropped no character, separators included.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

TEST(FailureMessage, ALongFolderIsWrappedOverLinesAtItsSeparators) {
  const FailureMessage m = failure_message(failure(EIO, results::StoreStep::write), long_folder, FailureWidth);
  // The first line stops at 46 characters: the next folder name with its separator takes 38 more,
  // which would make 84 where 66 fit. The separator stays at the end of the line it closes. Four
  // lines are within the five rows that the other parts leave here, so nothing is shortened.
  const std::vector<std::string> expected = {
      std::string("Папка: C:\\Users\\Учитель информатики\\Documents\\"_cp),
      std::string("Зачёт по моделированию и формализации\\7б класс, вторая группа\\"_cp),
      std::string("Контрольная работа за первое полугодие\\"_cp),
      std::string("Запасная копия на случай сбоя\\modeltest-1.0.0-windows"_cp),
  };
  EXPECT_EQ(m.folder, expected);
  std::string whole;
  cp866::to_cp866("Папка: " + long_folder, whole);
  EXPECT_EQ(joined(m.folder), whole);
  // A name without separators is cut where the line ends; nothing is lost.
  const std::string name(150, 'x');
  // The only separator ends at character 8, less than half of 66, so path_lines ignores it and
  // cuts at the full width. The label and slash take 8 and leave 58 of the 150 letters for the
  // first line; 66 and 26 follow.
  const FailureMessage plain = failure_message(failure(EIO, results::StoreStep::write), "/" + name, FailureWidth);
  ASSERT_EQ(plain.folder.size(), 3u);
  EXPECT_EQ(plain.folder[0], std::string("Папка: /"_cp) + std::string(58, 'x'));
  EXPECT_EQ(plain.folder[1], std::string(66, 'x'));
  EXPECT_EQ(plain.folder[2], std::string(26, 'x'));
}

TEST(FailureMessage, AFolderTooLongForTheRowsKeepsItsStartAndEnd) {
  // The rows of the panel after the other lines, as few as one.
  const std::string huge = "D:\\" + std::string(400, 'a') + "\\" + std::string(400, 'b') + "\\конец";
  struct Case {
    int rows;
    std::size_t lines;
  };
  // The other lines take 8 rows: 5 of text, the file and two blank ones. Of 13 rows that leaves 5
  // for the folder, of 10 it leaves 2 and of 9 it leaves 1. With 3 rows the difference is -5, and
  // the folder still gets its minimum of one line.
  for (const Case c : {Case{FailureRows, 5}, Case{10, 2}, Case{9, 1}, Case{3, 1}}) {
    SCOPED_TRACE(c.rows);
    const FailureMessage m = failure_message(failure(EIO, results::StoreStep::write), huge, FailureWidth, c.rows);
    // File, blank, 2 lines of what failed, 1 of the reason, blank, 2 of advice.
    ASSERT_EQ(m.what.size() + m.reason.size() + m.advice.size(), 5u);
    ASSERT_EQ(m.folder.size(), c.lines);
    EXPECT_EQ(m.folder.front().rfind("Папка: D:\\aaa"_cp, 0), 0u) << cp866::to_utf8(m.folder.front());
    if (c.lines == 1) {
      // Of 66 characters the dots take 3 and leave 63: 31 for the start and 32 for the end. The
      // start is the 10 characters up to the backslash and 21 letters; the end is 26 letters and
      // the 6 characters of the last name.
      EXPECT_EQ(m.folder[0], std::string("Папка: D:\\"_cp) + std::string(21, 'a') + "..." + std::string(26, 'b') +
                                 std::string("\\конец"_cp));
    } else {
      // With more than one line the last one gives all 63 characters after the dots to the end of
      // the path: 57 letters and the 6 of the last name.
      EXPECT_EQ(m.folder.back(), "..." + std::string(57, 'b') + std::string("\\конец"_cp));
      // The dots mark the gap once, so the lines before the last must be plain pieces of the
      // path's start.
      for (std::size_t i = 0; i + 1 < m.folder.size(); ++i) EXPECT_EQ(m.folder[i].find("..."), std::string::npos);
    }
    EXPECT_EQ(m.folder.back().substr(m.folder.back().size() - 6), "\\конец"_cp);
    for (const std::string& line : m.folder) EXPECT_LE(line.size(), static_cast<std::size_t>(FailureWidth));
  }
}

// A store whose log cannot be written: the first record fails.
struct FullStore : results::ResultsStore {
  // The folder is only what place() reports for the screen; nothing is opened there. Since
  // start_run does nothing and append throws, the program plays a full turn before it meets the
  // failure.
  explicit FullStore(std::string folder = "/школа/7б") : folder(std::move(folder)) {}
  std::string folder;
  void start_run() override {}
  void append(const results::ResultsRecord&) override {
    throw results::StoreFailure("zachet: No space left on device", "zachet", results::StoreStep::write, ENOSPC);
  }
  void end_run() override {}
  std::string read_all() override { return {}; }
  std::string place() const override { return folder; }
};
// Both stores are globals, so the lambdas given to headless::run can use them without a capture.
// The second must stay below long_folder, because globals in one source file are initialised in
// the order of their definitions.
FullStore full_store;
FullStore far_store(long_folder);

// One student's whole turn, a shot when the program then waits, a key.
std::string turn_then_shot(const std::string& after) {
  // The shot is taken before `after` is played, so it shows the message still waiting. "key Enter"
  // in `after` answers the message, and an empty `after` lets the script run out during the wait.
  std::string s = "type ИВАНОВ\nkey Enter\nkey Space\nkey Space\nkey Space\n";
  for (int q = 0; q < 16; ++q) s += "key Enter\n";
  return s + "key Space\nshot failure\n" + after;
}

TEST(FailureScreen, AFailedRecordIsShownAfterTheTurnUntilAKey) {
  // The run must end with status 1 and the store's own text, not the Russian one from the screen.
  const headless::RunResult r = headless::run(turn_then_shot("key Enter\n"), [] { run_program(full_store); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
  // The key after the shot was taken: the program waited for it.
  EXPECT_TRUE(headless::script_done());
  const headless::Shot& shot = headless::shot("failure");
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 350);
  // The title has 15 characters, so (66 - 15) / 2 puts it 25 columns into the text area. The last
  // argument is the colour that show_failure_screen set for that line.
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow, FailureFirstColumn + 25, "ТЕСТ ОСТАНОВЛЕН"_cp, 4));
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 2, FailureFirstColumn, "Файл результатов: zachet"_cp, 1));
  // Where the store says it keeps the log.
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 3, FailureFirstColumn, "Папка: /школа/7б"_cp, 1));
  // Row by row under the title: a blank, the file, the folder, a blank, then this sentence. It is
  // longer than 66 characters, so its last word wraps to the next row and the reason follows on
  // row 7 of the area.
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 5, FailureFirstColumn,
                           "Не удалось записать результат. Результат последнего ученика не"_cp, 4));
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 6, FailureFirstColumn, "сохранён."_cp, 4));
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 7, FailureFirstColumn,
                           "Причина: на диске нет свободного места."_cp, 4));
  EXPECT_TRUE(probe::shows(shot, 21, FailureFirstColumn + 12, "Нажмите любую клавишу"_cp, 5));
  // Nothing of the turn's last screen (the mark's big numeral) is left in
  // the panel.
  for (int row = 17; row <= 19; ++row) EXPECT_TRUE(probe::shows(shot, row, FailureFirstColumn, std::string(66, ' ')));
}

TEST(FailureScreen, ALongFolderTakesTheLinesItNeedsAndTheRestMovesDown) {
  const headless::RunResult r = headless::run(turn_then_shot("key Enter\n"), [] { run_program(far_store); });
  EXPECT_EQ(r.status, 1);
  const headless::Shot& shot = headless::shot("failure");
  // The folder now fills four rows instead of one, so each later part stands three rows lower than
  // in the test above: the failed step at folder + 5, the reason at folder + 7 and the advice at
  // folder + 9.
  const int folder = FailureFirstRow + 3;
  EXPECT_TRUE(probe::shows(shot, folder, FailureFirstColumn, "Папка: C:\\Users\\Учитель информатики\\Documents\\"_cp, 1));
  EXPECT_TRUE(probe::shows(shot, folder + 1, FailureFirstColumn,
                           "Зачёт по моделированию и формализации\\7б класс, вторая группа\\"_cp, 1));
  EXPECT_TRUE(probe::shows(shot, folder + 2, FailureFirstColumn, "Контрольная работа за первое полугодие\\"_cp, 1));
  EXPECT_TRUE(probe::shows(shot, folder + 3, FailureFirstColumn,
                           "Запасная копия на случай сбоя\\modeltest-1.0.0-windows"_cp, 1));
  EXPECT_TRUE(probe::shows(shot, folder + 4, FailureFirstColumn, std::string(66, ' ')));
  EXPECT_TRUE(probe::shows(shot, folder + 5, FailureFirstColumn,
                           "Не удалось записать результат. Результат последнего ученика не"_cp, 4));
  EXPECT_TRUE(probe::shows(shot, folder + 7, FailureFirstColumn, "Причина: на диске нет свободного места."_cp, 4));
  EXPECT_TRUE(probe::shows(shot, folder + 9, FailureFirstColumn, "Что делать: освободите место"_cp, 1));
  // The advice ends above the key's line, with a blank row between.
  EXPECT_TRUE(probe::shows(shot, 20, FailureFirstColumn, std::string(66, ' ')));
  EXPECT_TRUE(probe::shows(shot, 21, FailureFirstColumn + 12, "Нажмите любую клавишу"_cp, 5));
}

TEST(FailureScreen, AnEndOfTheRunDuringTheWaitStillEndsWithTheFailure) {
  // The script ends while the message waits for its key.
  const headless::RunResult r = headless::run(turn_then_shot(""), [] { run_program(full_store); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
  EXPECT_TRUE(probe::shows(headless::shot("failure"), FailureFirstRow, FailureFirstColumn + 25, "ТЕСТ ОСТАНОВЛЕН"_cp));
}

// --- a real log in a folder the user may not write ---------------------------

std::string log_path;
// Takes its path from log_path because it is called without arguments. The store is built inside
// the run, so opening the log happens with the rights the child has by then.
void run_on_log() {
  results::FileStore store(log_path);
  run_program(store);
}

// The program started on `log` in `folder` (0555), as the user nobody when
// run as root (root may write anywhere); gives back its message and the
// text of the line of what failed.
std::string what_failed_as_a_user(const fs::path& folder) {
  log_path = (folder / "zachet").string();
  // The mode is set before the fork, while this process still has the right to change it.
  fs::permissions(folder, fs::perms(0555));
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  // Giving up root cannot be undone in a process, so only a child does it; the parent keeps its
  // rights to restore the folder and remove it.
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group goes first: after setuid the process would no longer be allowed to change it. The
    // child leaves through _exit throughout, so that it neither returns into the test runner nor
    // flushes output buffers copied from the parent.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const headless::RunResult r = headless::run("shot failure\nkey Enter\n", run_on_log);
    // The folder takes one line: "what" is under it and a blank line.
    std::string line = probe::cells_text(headless::shot("failure"), FailureFirstRow + 5, FailureFirstColumn,
                                         FailureWidth);
    // For a line of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    const std::string out = r.message + "\n" + cp866::to_utf8(line);
    if (::write(pipe_fds[1], out.data(), out.size()) < 0) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[256];
  // Reading ends when the child's end of the pipe closes, which needs the parent's own write end
  // closed first. The pipe is emptied before waitpid, so the child cannot be stuck writing while
  // the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Without write permission on the folder, an ordinary user could not remove the log inside it
  // during the cleanup.
  fs::permissions(folder, fs::perms(0755));
  // The text returned here matches no expected message, so a child that broke off fails the
  // comparison and shows its raw wait status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + std::to_string(status);
  return out;
}

TEST(FailureScreen, ALogThatCannotBeOpenedIsToBeWrittenWhenItIsThere) {
  // The process id keeps test runs going on at the same time apart; the removal clears what an
  // earlier process with the same id may have left.
  const fs::path top = fs::temp_directory_path() / ("failure-screen-" + std::to_string(::getpid()));
  fs::remove_all(top);
  fs::create_directories(top / "empty");
  fs::create_directories(top / "with-log");
  const std::string earlier = "\"ИВАНОВ      \",5,\"++++++++++++++++\"\r\n";
  std::ofstream(top / "with-log" / "zachet", std::ios::binary) << earlier;
  // The child may run as another user and must be able to pass through this folder, whatever the
  // umask made of its mode.
  fs::permissions(top, fs::perms(0755));
  EXPECT_EQ(what_failed_as_a_user(top / "empty"),
            (top / "empty" / "zachet").string() + ": Permission denied\nНе удалось создать файл результатов.");
  // The failed start must not leave an empty log behind, which a later start would take for an
  // existing one.
  EXPECT_FALSE(fs::exists(top / "empty" / "zachet"));
  EXPECT_EQ(what_failed_as_a_user(top / "with-log"),
            (top / "with-log" / "zachet").string() + ": Permission denied\nНе удалось записать файл результатов.");
  // Read back as bytes: a start that fails must leave the earlier results exactly as they were.
  std::ifstream in(top / "with-log" / "zachet", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), earlier);
  fs::remove_all(top);
}

}  // namespace
