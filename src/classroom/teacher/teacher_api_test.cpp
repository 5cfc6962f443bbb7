/*
 * Checks that the SVG drawn for an address holds the same modules as the QR library's own code,
 * and that simultaneous requests to end a lesson leave whole files behind. The first test reads
 * the SVG back into a grid with a small parser and compares it cell by cell with the library's
 * result. The second opens a session through the gate, sends one request from eight threads and,
 * once they have all finished, compares the folder with the lesson's entries.
 */
#include "classroom/teacher/teacher_api.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classroom/classes/class_summary.hpp"

namespace classroom {
namespace {

// The dark modules an SVG of qr_svg's paths covers: each "Mx yhWv1h-Wz" is
// a run of W modules from (x, y).
std::vector<std::vector<bool>> modules_of(const std::string& svg, int& size) {
  // The match holds iterators into svg rather than copies, so svg must outlive it.
  std::smatch box;
  EXPECT_TRUE(std::regex_search(svg, box, std::regex("viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")));
  size = std::stoi(box[1]);
  EXPECT_EQ(box[1], box[2]);
  std::vector<std::vector<bool>> dark(size, std::vector<bool>(size, false));
  // For example "M4 4h7v1h-7z" darkens columns 4 to 10 of row 4.
  const std::regex run("M([0-9]+) ([0-9]+)h([0-9]+)v1h-([0-9]+)z");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]);
    EXPECT_EQ(w, std::stoi((*it)[4]));
    for (int i = x; i < x + w; ++i) {
      // at() throws outside the grid, so a run past the edge fails the test too.
      EXPECT_FALSE(dark.at(y).at(i)) << "drawn twice: " << i << "," << y;
      dark.at(y).at(i) = true;
    }
  }
  return dark;
}

// Every module as the library made it, with four light modules around.
TEST(TeacherApi, TheQrCodesSvgHasExactlyTheLibrarysModulesAndAQuietMargin) {
  for (const std::string text : {"http://127.0.0.1:8066/", "http://192.168.100.200:65535/",
                                 "http://[fe80::1]:8066/"}) {
    int size = 0;
    const auto dark = modules_of(qr_svg(text), size);
    // Version 0 lets the library take the smallest size that fits; the level and mode must agree
    // with qr_svg's, or the modules would differ.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    const int width = code->width;
    ASSERT_EQ(size, width + 8) << text;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool inside = x >= 4 && y >= 4 && x < width + 4 && y < width + 4;
        // Only bit 0 of a module's byte is its colour; the higher bits tell its kind and have to
        // be masked off.
        const bool want = inside && (code->data[(y - 4) * width + (x - 4)] & 1);
        ASSERT_EQ(dark[y][x], want) << text << " at " << x << "," << y;
      }
    QRcode_free(code);
  }
}

// Two tabs of the teacher's page may end the lesson at one moment (each
// request on a thread of its own): every ending answers that the lesson is
// ended and the class's tables are whole.
TEST(TeacherApi, EndingTheLessonFromManyRequestsAtOnceWritesWholeTables) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/modeltest-teacher-api-XXXXXX";
  // mkdtemp writes the name it chose over the X's, hence the writable array.
  const fs::path dir = ::mkdtemp(tmpl);
  {
    TeacherGate gate("abcd-efgh");
    Lesson lesson("", "", std::make_unique<ClassLog>(dir, false));
    const ClassStore& store = lesson.store();
    std::atomic<int> ended{0};
    TeacherApi api(gate, lesson, {"http://127.0.0.1:8066/"}, 8066, "abcd-efgh", [&] { ++ended; });
    const TeacherGate::Try opened = gate.try_code("127.0.0.1", "abcd-efgh", Clock::now());
    ASSERT_EQ(opened.answer, TeacherGate::Answer::opened);
    ApiRequest end;
    end.post = true;
    end.path = "/teacher/end";
    end.session = opened.session;
    end.page_token = gate.page_token(opened.session);
    end.host = "127.0.0.1:8066";
    end.origin = "http://127.0.0.1:8066";
    end.content_type = "application/json";

    std::vector<std::thread> tabs;
    // Each thread has a list of its own, sized before the threads start, so they share no vector
    // and need no lock.
    std::vector<std::vector<std::string>> refusals(8);
    for (std::size_t t = 0; t < refusals.size(); ++t)
      tabs.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          const Answer a = api.answer(end, Clock::now());
          if (a.status != 200) refusals[t].push_back(std::to_string(a.status) + " " + a.body.str());
        }
      });
    for (std::thread& tab : tabs) tab.join();
    for (const auto& refused : refusals) EXPECT_TRUE(refused.empty()) << refused.front();
    // 320 requests are answered, but the callback may run for one of them only.
    EXPECT_EQ(ended.load(), 1);
    const auto read = [](const fs::path& p) {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    EXPECT_EQ(read(dir / "zachet.csv"), class_csv(store.entries()));
    // An xlsx file is a ZIP archive, which starts with these two letters.
    EXPECT_EQ(read(dir / "zachet.xlsx").substr(0, 2), "PK");
    EXPECT_FALSE(fs::exists(dir / "zachet.csv.new"));
    EXPECT_FALSE(fs::exists(dir / "zachet.xlsx.new"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace classroom
