// Small canvases of their own memory for drawing tests, and a whole-buffer
// comparison that names the first differing pixel.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "console/graphics.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"

namespace testpix {

inline constexpr std::uint8_t sentinel = 9;

struct Pixels {
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
  Pixels(int w, int h, std::uint8_t fill = sentinel)
      : width(w), height(h), bytes(static_cast<std::size_t>(w) * h, fill) {}
  console::Canvas canvas() { return {bytes.data(), width, height}; }
  std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * width + x]; }
  void set(int x, int y, std::uint8_t c) { at(x, y) = c; }
};

inline ::testing::AssertionResult same_pixels(const std::uint8_t* actual, const std::uint8_t* expected,
                                              int width, int height) {
  int differing = 0;
  int first_x = -1, first_y = -1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      if (actual[i] == expected[i]) continue;
      if (differing++ == 0) {
        first_x = x;
        first_y = y;
      }
    }
  if (differing == 0) return ::testing::AssertionSuccess();
  const std::size_t i = static_cast<std::size_t>(first_y) * width + first_x;
  return ::testing::AssertionFailure()
         << differing << " pixel(s) differ; first at (" << first_x << ", " << first_y << "): actual "
         << int(actual[i]) << ", expected " << int(expected[i]);
}

inline ::testing::AssertionResult same_pixels(const Pixels& actual, const Pixels& expected) {
  return same_pixels(actual.bytes.data(), expected.bytes.data(), actual.width, actual.height);
}

// Tests of the console's drawing operations: a fresh console on a fresh
// virtual clock, and the screen compared as a whole.
class ConsoleScreen : public ::testing::Test {
 protected:
  void SetUp() override { headless::begin(""); }
  void TearDown() override { console::reset_console(); }

  // Enters a mode and fills the whole screen with the sentinel; returns the
  // same picture, to draw the expected result into.
  static Pixels start(console::ScreenMode mode) {
    console::set_screen_mode(mode);
    const console::Canvas c = console::screen_canvas();
    console::raster::fill_box(c, {0, 0}, {c.width - 1, c.height - 1}, sentinel);
    return Pixels(c.width, c.height);
  }
  static Pixels screen_now() {
    const console::Canvas c = console::screen_canvas();
    Pixels p(c.width, c.height);
    std::copy(c.pixels, c.pixels + p.bytes.size(), p.bytes.begin());
    return p;
  }
  static ::testing::AssertionResult screen_is(const Pixels& expected) {
    const console::Canvas c = console::screen_canvas();
    return same_pixels(c.pixels, expected.bytes.data(), c.width, c.height);
  }
};

}  // namespace testpix
