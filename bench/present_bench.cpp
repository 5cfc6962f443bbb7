// The cost of each way of putting the 640x350 picture into the desktop
// window, at the window sizes 960x720 and 1920x1440: SDL's GL renderer
// (two textures: the whole-number enlargement as a render target, then a
// linear copy), SDL's software renderer doing the same, and the program's
// own way, the scaler writing into the window's surface. Each iteration
// presents one new frame as the program does (palette to 32-bit pixels,
// scaled, shown), timed by the wall clock: the GL driver works on threads
// of its own.
//
// Resident memory and threads are process-wide and a GL driver stays
// loaded once it has been, so run one way per process under an X server:
// scripts/bench_present.sh does (--benchmark_filter=surface|software|gl).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/sdl/window_view.hpp"

namespace {

enum class Way { surface, software, gl };

// VmRSS (in MB) and Threads from /proc/self/status.
struct Usage {
  double resident_mb = 0;
  int threads = 0;
};

Usage usage() {
  Usage u;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      u.resident_mb = kb / 1024.0;
    } else if (key == "Threads:") {
      status >> u.threads;
    }
    status.ignore(1 << 20, '\n');
  }
  return u;
}

// Two screens of the program's kind: wide areas of one colour, letters of
// single-pixel strokes (here, random pixels in a band of text rows).
std::array<std::vector<std::uint8_t>, 2> frames() {
  std::array<std::vector<std::uint8_t>, 2> f;
  std::mt19937 gen(5);
  for (int k = 0; k < 2; ++k) {
    f[k].assign(640 * 350, 7);
    for (int y = 40 + 14 * k; y < 200; ++y)
      for (int x = 60; x < 580; ++x) f[k][y * 640 + x] = static_cast<std::uint8_t>(gen() % 16);
  }
  return f;
}

constexpr std::uint32_t palette[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                       0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                       0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

void present_frames(benchmark::State& state, Way way) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError((std::string("no display: ") + SDL_GetError()).c_str());
    return;
  }
  if (way != Way::gl) sdl_view::surface_without_gl();
  SDL_Window* window = SDL_CreateWindow("present", 0, 0, w, h, SDL_WINDOW_SHOWN);
  std::unique_ptr<sdl_view::View> view;
  if (window) view = way == Way::surface ? sdl_view::surface_view(window) : sdl_view::renderer_view(window, way == Way::software);
  if (!view) {
    state.SkipWithError((std::string("this way cannot be had: ") + SDL_GetError()).c_str());
    if (window) SDL_DestroyWindow(window);
    return;
  }
  const auto screens = frames();
  std::vector<std::uint32_t> rgb(640 * 350);
  std::size_t n = 0;
  for (auto _ : state) {
    const std::vector<std::uint8_t>& s = screens[n++ % 2];
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = 0xFF000000u | palette[s[i] & 15];
    view->show(rgb.data(), 640, 350, true);
    SDL_PumpEvents();
  }
  const Usage u = usage();
  state.counters["resident_MB"] = u.resident_mb;
  state.counters["threads"] = u.threads;
  view.reset();
  SDL_DestroyWindow(window);
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Args({960, 720})->Args({1920, 1440})->UseRealTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK_CAPTURE(present_frames, surface, Way::surface)->Apply(sizes);
BENCHMARK_CAPTURE(present_frames, software, Way::software)->Apply(sizes);
BENCHMARK_CAPTURE(present_frames, gl, Way::gl)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
