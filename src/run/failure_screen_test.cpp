#include "run/failure_screen.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "run/run_program.hpp"
#include "support/screen_probe.hpp"

using namespace run;

namespace {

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
      {results::another_copy_running, StoreStep::start, "Не удалось создать"_cp,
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
    EXPECT_EQ(m.folder, "Папка: /home/teacher/класс"_cp);
    ASSERT_FALSE(m.what.empty() || m.reason.empty() || m.advice.empty());
    EXPECT_EQ(m.what[0].rfind(c.what, 0), 0u) << cp866::to_utf8(m.what[0]);
    EXPECT_EQ(m.reason[0].rfind(c.reason, 0), 0u) << cp866::to_utf8(m.reason[0]);
    EXPECT_EQ(m.advice[0].rfind(c.advice, 0), 0u) << cp866::to_utf8(m.advice[0]);
    for (const auto* lines : {&m.what, &m.reason, &m.advice})
      for (const std::string& line : *lines) EXPECT_LE(line.size(), static_cast<std::size_t>(FailureWidth));
  }
  // A folder too long for its line keeps its end.
  const FailureMessage m = failure_message(failure(EIO, StoreStep::write), "/" + std::string(100, 'a') + "/end", 30);
  EXPECT_EQ(m.folder.size(), 30u);
  EXPECT_EQ(m.folder.substr(m.folder.size() - 4), "/end");
}

// A store whose log cannot be written: the first record fails.
struct FullStore : results::ResultsStore {
  void start_run() override {}
  void append(const results::ResultsRecord&) override {
    throw results::StoreFailure("zachet: No space left on device", "zachet", results::StoreStep::write, ENOSPC);
  }
  void end_run() override {}
  std::string read_all() override { return {}; }
  std::string place() const override { return "/школа/7б"; }
};
FullStore full_store;

// One student's whole turn, a shot when the program then waits, a key.
std::string turn_then_shot(const std::string& after) {
  std::string s = "type ИВАНОВ\nkey Enter\nkey Space\nkey Space\nkey Space\n";
  for (int q = 0; q < 16; ++q) s += "key Enter\n";
  return s + "key Space\nshot failure\n" + after;
}

TEST(FailureScreen, AFailedRecordIsShownAfterTheTurnUntilAKey) {
  const headless::RunResult r = headless::run(turn_then_shot("key Enter\n"), [] { run_program(full_store); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
  // The key after the shot was taken: the program waited for it.
  EXPECT_TRUE(headless::script_done());
  const headless::Shot& shot = headless::shot("failure");
  ASSERT_EQ(shot.width, 640);
  ASSERT_EQ(shot.height, 350);
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow, FailureFirstColumn + 25, "ТЕСТ ОСТАНОВЛЕН"_cp, 4));
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 2, FailureFirstColumn, "Файл результатов: zachet"_cp, 1));
  // Where the store says it keeps the log.
  EXPECT_TRUE(probe::shows(shot, FailureFirstRow + 3, FailureFirstColumn, "Папка: /школа/7б"_cp, 1));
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

TEST(FailureScreen, AnEndOfTheRunDuringTheWaitStillEndsWithTheFailure) {
  // The script ends while the message waits for its key.
  const headless::RunResult r = headless::run(turn_then_shot(""), [] { run_program(full_store); });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.message, "zachet: No space left on device");
  EXPECT_TRUE(probe::shows(headless::shot("failure"), FailureFirstRow, FailureFirstColumn + 25, "ТЕСТ ОСТАНОВЛЕН"_cp));
}

}  // namespace
