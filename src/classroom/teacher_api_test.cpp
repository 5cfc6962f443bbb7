#include "classroom/teacher_api.hpp"

#include <gtest/gtest.h>
#include <qrencode.h>

#include <regex>
#include <string>
#include <vector>

namespace classroom {
namespace {

// The dark modules an SVG of qr_svg's paths covers: each "Mx yhWv1h-Wz" is
// a run of W modules from (x, y).
std::vector<std::vector<bool>> modules_of(const std::string& svg, int& size) {
  std::smatch box;
  EXPECT_TRUE(std::regex_search(svg, box, std::regex("viewBox=\"0 0 ([0-9]+) ([0-9]+)\"")));
  size = std::stoi(box[1]);
  EXPECT_EQ(box[1], box[2]);
  std::vector<std::vector<bool>> dark(size, std::vector<bool>(size, false));
  const std::regex run("M([0-9]+) ([0-9]+)h([0-9]+)v1h-([0-9]+)z");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), run); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]);
    EXPECT_EQ(w, std::stoi((*it)[4]));
    for (int i = x; i < x + w; ++i) {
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
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    ASSERT_NE(code, nullptr);
    const int width = code->width;
    ASSERT_EQ(size, width + 8) << text;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool inside = x >= 4 && y >= 4 && x < width + 4 && y < width + 4;
        const bool want = inside && (code->data[(y - 4) * width + (x - 4)] & 1);
        ASSERT_EQ(dark[y][x], want) << text << " at " << x << "," << y;
      }
    QRcode_free(code);
  }
}

}  // namespace
}  // namespace classroom
