// The pixel rasterisers against plain memset and OpenCV on the same
// 640x350 one-byte image, in the shapes the program draws most: whole-screen
// and repeated flood fills (the panel presses), full-screen box fills, and the
// short strokes and radius-3 rings of the title animation, and the arcs of
// the grade picture.
//
// Each group is printed with the ratio of every entry to the rasteriser's own
// time at the end: above 1 means the rasteriser is faster.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "console/graphics.hpp"
#include "console/shapes.hpp"

namespace {

using console::Canvas;
using console::Point;
namespace raster = console::raster;

constexpr int width = 640;
constexpr int height = 350;

// A 640x350 image whose first pixel lies `offset` bytes past a 64-byte
// boundary (the console's own screen memory lies 52 bytes past one).
struct Image {
  explicit Image(std::size_t offset = 0)
      : storage(width * height + 128, 0),
        pixels(storage.data() + (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64 + offset) {}
  std::vector<std::uint8_t> storage;
  std::uint8_t* pixels;
  std::size_t size() const { return static_cast<std::size_t>(width) * height; }
  Canvas canvas() { return {pixels, width, height}; }
  cv::Mat mat() { return cv::Mat(height, width, CV_8UC1, pixels); }
};

// --- flood fill --------------------------------------------------------------------

// Every pass repaints the whole screen: the colours alternate, so each fill
// changes every pixel.
void flood_fill_screen_raster(benchmark::State& state, std::size_t offset) {
  Image image(offset);
  std::uint8_t color = 1;
  for (auto _ : state) {
    color = color == 1 ? 2 : 1;
    benchmark::DoNotOptimize(raster::flood_fill(image.canvas(), {320, 175}, color, 4));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

// The same with the baseline vector instructions only (older processors).
void flood_fill_screen_baseline(benchmark::State& state) {
  Image image;
  std::uint8_t color = 1;
  for (auto _ : state) {
    color = color == 1 ? 2 : 1;
    benchmark::DoNotOptimize(raster::flood_fill_baseline(image.canvas(), {320, 175}, color, 4));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

void flood_fill_screen_opencv(benchmark::State& state) {
  Image image;
  cv::Mat mat = image.mat();
  int color = 1;
  for (auto _ : state) {
    color = color == 1 ? 2 : 1;
    benchmark::DoNotOptimize(
        cv::floodFill(mat, cv::Point(320, 175), cv::Scalar(color), nullptr, cv::Scalar(), cv::Scalar(), 4));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

// The screen already has the fill colour: the fill must end after the
// seed's run and its two neighbours.
void flood_fill_repeat_raster(benchmark::State& state) {
  Image image;
  std::memset(image.pixels, 7, image.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(raster::flood_fill(image.canvas(), {320, 175}, 7, 4));
    benchmark::ClobberMemory();
  }
}

void flood_fill_repeat_opencv(benchmark::State& state) {
  Image image;
  std::memset(image.pixels, 7, image.size());
  cv::Mat mat = image.mat();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        cv::floodFill(mat, cv::Point(320, 175), cv::Scalar(7), nullptr, cv::Scalar(), cv::Scalar(), 4));
    benchmark::ClobberMemory();
  }
}

// One scan of the seed's run, for scale: the no-change fill should cost
// about this much (it reads three rows).
void flood_fill_repeat_one_row_scan(benchmark::State& state) {
  Image image;
  std::memset(image.pixels, 7, image.size());
  const std::uint8_t* row = image.pixels + 175 * width;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memchr(row, 4, width));
    benchmark::ClobberMemory();
  }
}

// --- box fill ------------------------------------------------------------------------

void fill_box_screen_raster(benchmark::State& state, std::size_t offset) {
  Image image(offset);
  std::uint8_t color = 1;
  for (auto _ : state) {
    color ^= 3;
    benchmark::DoNotOptimize(raster::fill_box(image.canvas(), {0, 0}, {width - 1, height - 1}, color));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

void fill_box_screen_memset(benchmark::State& state) {
  Image image;
  std::uint8_t color = 1;
  for (auto _ : state) {
    color ^= 3;
    std::memset(image.pixels, color, image.size());
    benchmark::DoNotOptimize(image.pixels);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

void fill_box_screen_opencv(benchmark::State& state) {
  Image image;
  cv::Mat mat = image.mat();
  int color = 1;
  for (auto _ : state) {
    color ^= 3;
    cv::rectangle(mat, cv::Point(0, 0), cv::Point(width - 1, height - 1), cv::Scalar(color), cv::FILLED);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * width * height);
}

// --- the title animation's strokes and rings -------------------------------------------

// One word's marks 6 and 7: for each scanned pixel (11 rows of 120 columns)
// a stroke from (X, 230 - 4d) to (X + 2, 234 - 4d) and a ring of radius 3 at
// (3x + 200, 300 - 4d).
struct Mark {
  Point from, to, centre;
};

const std::vector<Mark>& title_marks() {
  static const std::vector<Mark> marks = [] {
    std::vector<Mark> m;
    for (int d = 1; d <= 11; ++d)
      for (int x = 0; x < 120; ++x) {
        const int X = static_cast<int>(std::nearbyint(3 * x + 200 + 0.6f * d));
        m.push_back({{X, 230 - 4 * d}, {X + 2, 234 - 4 * d}, {3 * x + 200, 300 - 4 * d}});
      }
    return m;
  }();
  return marks;
}

void title_strokes_raster(benchmark::State& state) {
  Image image;
  const auto& marks = title_marks();
  for (auto _ : state) {
    for (const Mark& m : marks) raster::line(image.canvas(), m.from, m.to, 14);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(marks.size()));
}

void title_strokes_opencv(benchmark::State& state, int line_type) {
  Image image;
  cv::Mat mat = image.mat();
  const auto& marks = title_marks();
  for (auto _ : state) {
    for (const Mark& m : marks)
      cv::line(mat, cv::Point(m.from.x, m.from.y), cv::Point(m.to.x, m.to.y), cv::Scalar(14), 1, line_type);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(marks.size()));
}

void title_rings_raster(benchmark::State& state) {
  Image image;
  const auto& marks = title_marks();
  const raster::Ellipse ring{3, 187, false};
  for (auto _ : state) {
    for (const Mark& m : marks) raster::circle(image.canvas(), m.centre, ring, 10);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(marks.size()));
}

void title_rings_opencv(benchmark::State& state) {
  Image image;
  cv::Mat mat = image.mat();
  const auto& marks = title_marks();
  for (auto _ : state) {
    for (const Mark& m : marks)
      cv::circle(mat, cv::Point(m.centre.x, m.centre.y), 3, cv::Scalar(10), 1, cv::LINE_8);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(marks.size()));
}

// The arcs of the mark "3" in the grade picture: twenty layers of two arcs of
// radius 100, each layer shifted one pixel right and up.
struct ArcMark {
  Point centre;
  float start, end;
};

const std::vector<ArcMark>& grade_arcs() {
  static const std::vector<ArcMark> arcs = [] {
    std::vector<ArcMark> a;
    for (int i = 0; i < 20; ++i) {
      a.push_back({{300 + i, 100 - i}, 4.7f, 2.0f});
      a.push_back({{300 + i, 247 - i}, 4.0f, 1.5f});
    }
    return a;
  }();
  return arcs;
}

void grade_arcs_raster(benchmark::State& state) {
  Image image;
  const auto& arcs = grade_arcs();
  constexpr int radius = 100;
  const raster::Ellipse shape{radius, 187, false};
  for (auto _ : state) {
    for (const ArcMark& m : arcs) {
      const raster::Arc arc{raster::angle_position(m.start, radius), raster::angle_position(m.end, radius),
                            false, false};
      raster::circle(image.canvas(), m.centre, shape, 13, &arc);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arcs.size()));
}

// OpenCV's elliptic arc of the same extent (degrees, counter-clockwise on
// the screen, so the angles are negated).
void grade_arcs_opencv(benchmark::State& state) {
  Image image;
  cv::Mat mat = image.mat();
  const auto& arcs = grade_arcs();
  constexpr double degrees = 180.0 / 3.14159265358979;
  for (auto _ : state) {
    for (const ArcMark& m : arcs) {
      double end = m.end;
      if (end < m.start) end += 2 * 3.14159265358979;
      cv::ellipse(mat, cv::Point(m.centre.x, m.centre.y), cv::Size(100, 73), 0, -end * degrees,
                  -m.start * degrees, cv::Scalar(13), 1, cv::LINE_8);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arcs.size()));
}

// --- the side-by-side table -------------------------------------------------------------

// Prints the usual table, then for each group (the name before '/') the time
// of every entry divided by the group's "raster" entry.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The fastest repetition: the "min" statistic when repetitions were
    // asked for (and maybe only their statistics shown), else each run.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool is_min = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type != Run::RT_Iteration && !is_min) continue;
      const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.run_name.str();
      auto [it, fresh] = best_ns_.try_emplace(name, ns);
      if (fresh) order_.push_back(name);
      if (is_min || ns < it->second) it->second = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\n%-42s %14s %12s\n", "entry", "time", "x raster");
    for (const std::string& name : order_) {
      const std::string group = name.substr(0, name.find('/'));
      const auto base = best_ns_.find(group + "/raster");
      const double ns = best_ns_.at(name);
      if (base == best_ns_.end()) {
        std::fprintf(out, "%-42s %11.3f us\n", name.c_str(), ns / 1000);
      } else {
        std::fprintf(out, "%-42s %11.3f us %11.2fx\n", name.c_str(), ns / 1000, ns / base->second);
      }
    }
    std::fprintf(out,
                 "(x raster: the entry's time over the rasteriser's; above 1, the rasteriser is faster)\n");
    // The rasteriser's entries of a group against its plain-memory baseline.
    std::fprintf(out, "\n");
    for (const std::string& name : order_) {
      const std::string group = name.substr(0, name.find('/'));
      const std::string entry = name.substr(name.find('/') + 1);
      if (entry.rfind("raster", 0) != 0) continue;
      for (const char* baseline : {"memset", "one_row_scan"}) {
        const auto base = best_ns_.find(group + "/" + baseline);
        if (base == best_ns_.end()) continue;
        std::fprintf(out, "%-42s %11.2fx %s\n", name.c_str(), best_ns_.at(name) / base->second, baseline);
      }
    }
  }

 private:
  std::map<std::string, double> best_ns_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Each entry reports its fastest repetition too (the table uses it).
  static const auto fastest = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
  };
  const auto add = [](const char* name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name, fn, args...)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", +fastest);
  };
  add("flood_fill_screen/raster", flood_fill_screen_raster, 0);
  add("flood_fill_screen/raster_at_52", flood_fill_screen_raster, 52);
  add("flood_fill_screen/raster_baseline", flood_fill_screen_baseline);
  add("flood_fill_screen/opencv", flood_fill_screen_opencv);
  add("flood_fill_screen/memset", fill_box_screen_memset);
  add("flood_fill_repeat/raster", flood_fill_repeat_raster);
  add("flood_fill_repeat/opencv", flood_fill_repeat_opencv);
  add("flood_fill_repeat/one_row_scan", flood_fill_repeat_one_row_scan);
  add("fill_box_screen/raster", fill_box_screen_raster, 0);
  add("fill_box_screen/raster_at_52", fill_box_screen_raster, 52);
  add("fill_box_screen/memset", fill_box_screen_memset);
  add("fill_box_screen/opencv_rectangle", fill_box_screen_opencv);
  add("title_strokes/raster", title_strokes_raster);
  add("title_strokes/opencv_line4", title_strokes_opencv, cv::LINE_4);
  add("title_strokes/opencv_line8", title_strokes_opencv, cv::LINE_8);
  add("title_rings/raster", title_rings_raster);
  add("title_rings/opencv_circle", title_rings_opencv);
  add("grade_arcs/raster", grade_arcs_raster);
  add("grade_arcs/opencv_ellipse", grade_arcs_opencv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
