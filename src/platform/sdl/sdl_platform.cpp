// The desktop platform: one SDL window showing the console's picture at 4:3,
// the keyboard with a built-in Russian layout, the real Caps Lock, and the
// tone generator (its tick on a timer thread, its sound in the audio
// callback).
#define SDL_MAIN_HANDLED  // the program has its own main
#include <SDL.h>
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/platform.hpp"
#include "console/tones.hpp"
#include "platform/sdl/display_geometry.hpp"
#include "platform/sdl/keys.hpp"
#include "platform/sdl/stop_signals.hpp"
#include "platform/sdl/tone_synth.hpp"
#include "platform/sdl/window_subject.hpp"
#include "platform/sdl/window_view.hpp"
#include "platform/sdl/x11_lock.hpp"
#ifdef _WIN32
#include "platform/sdl/caps_lock_windows.hpp"
#include "platform/sdl/caps_watch.hpp"
#endif

namespace {

using platform::Event;
using platform::EventKind;
using platform::KeyPress;
using platform::Micros;

// --- the clock -----------------------------------------------------------------

Micros clock_now() {
  using namespace std::chrono;
  static const steady_clock::time_point origin = steady_clock::now();
  return duration_cast<microseconds>(steady_clock::now() - origin).count();
}

// --- sound ---------------------------------------------------------------------

struct Audio {
  bool tried = false;
  bool device_open = false;
  SDL_AudioDeviceID device = 0;
  sdl_audio::ToneRenderer renderer;
  sdl_audio::ToneEvents events;
};

Audio audio;

void audio_callback(void*, Uint8* stream, int len) {
  sdl_audio::render(audio.renderer, audio.events, reinterpret_cast<std::int16_t*>(stream), len / 2);
}

// The generator's tick, on a thread of its own: it sleeps until each tick's
// time, ticks the queue, and reports every change of frequency to the sound.
// While nothing plays it waits, using no time at all.
struct Ticker {
  std::thread thread;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint32_t> run{0};   // the latest run of the generator
  std::chrono::steady_clock::time_point origin;  // its tick 0
  console::ToneQueue* queue = nullptr;
};

Ticker ticker;

void tick_runs() {
  std::uint32_t seen = 0;
  for (;;) {
    std::chrono::steady_clock::time_point origin;
    console::ToneQueue* q = nullptr;
    {
      std::unique_lock<std::mutex> lock(ticker.mutex);
      ticker.wake.wait(lock, [&] { return ticker.stopping.load() || ticker.run.load() != seen; });
      if (ticker.stopping.load()) return;
      seen = ticker.run.load();
      origin = ticker.origin;
      q = ticker.queue;
    }
    const bool sound = audio.device_open;
    if (sound) {
      sdl_audio::ToneEvent start;
      start.kind = sdl_audio::ToneEvent::Kind::start;
      start.run = seen;
      start.time_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(origin.time_since_epoch()).count();
      sdl_audio::push_event(audio.events, start);
    }
    std::uint32_t sounding = 0;
    for (std::int64_t k = 1;; ++k) {
      std::this_thread::sleep_until(origin + std::chrono::nanoseconds(sdl_audio::tick_time_ns(k)));
      if (ticker.stopping.load() || ticker.run.load() != seen) break;  // a new run has begun
      console::tone_tick(*q);
      const std::uint32_t f = q->frequency.load(std::memory_order_acquire);
      if (sound && f != sounding) {
        sdl_audio::ToneEvent change;
        change.run = seen;
        change.tick = k;
        change.frequency = f;
        sdl_audio::push_event(audio.events, change);
      }
      sounding = f;
      if (!q->running.load(std::memory_order_acquire)) break;
    }
  }
}

void stop_ticker() {
  if (!ticker.thread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(ticker.mutex);
    ticker.stopping.store(true);
  }
  ticker.wake.notify_all();
  ticker.thread.join();
}

// The X server went away: nothing of the window can be taken down politely
// any more (SDL would wait for the server for ever).
std::atomic<bool> display_lost{false};

void release_sound();

// Called by the X library, which ends the program right after it: the
// sound is given back here, since finish() will not be reached.
void lose_display() {
  display_lost.store(true);
  std::fprintf(stderr, "modeltest: the display was lost\n");
  release_sound();
}

// The ALSA library writes its own complaints to stderr while SDL looks for
// a device; a machine without sound should get one line, not a page.
#ifndef _WIN32
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_messages() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(quiet_alsa);
  // The library stays loaded: SDL opens this same copy, handler and all.
}
#else
void silence_alsa_messages() {}
#endif

void start_audio() {
  if (audio.tried) return;
  audio.tried = true;
  silence_alsa_messages();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "modeltest: no sound: %s\n", SDL_GetError());
    return;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = 44100;
  want.format = AUDIO_S16SYS;
  want.channels = 1;
  want.samples = 1024;
  want.callback = audio_callback;
  audio.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (audio.device == 0) {
    std::fprintf(stderr, "modeltest: no sound: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return;
  }
  audio.renderer.rate = have.freq;
  // Three buffers: the callback always finds the ticks it renders done.
  audio.renderer.lead = 3 * (have.samples > 0 ? have.samples : 1024);
  audio.device_open = true;
  // The device plays silence until a tune starts.
  SDL_PauseAudioDevice(audio.device, 0);
}

// --- the window --------------------------------------------------------------

struct Window {
  bool started = false;
  SDL_Window* window = nullptr;
  std::unique_ptr<sdl_view::View> view;

  // The last frame, as shown: kept for redraws and for a lost device.
  std::vector<std::uint32_t> rgb;
  int frame_w = 0, frame_h = 0;
  bool frame_changed = false;  // since it was last shown
  bool need_redraw = false;
  // After the window changed, one more redraw a moment later: the first
  // frame at a new size can race the window manager and the driver.
  Micros settle_redraw_at = 0;
  int windowed_w = 0, windowed_h = 0;  // the size before full screen

  sdl_keys::KeyboardState keys;
  bool caps_system = true;    // the system's lock is the lock; else ours
  bool caps_internal = false; // our lock, where the system's cannot be set
  bool caps_at_key = false;   // the lock when the last key went down
#ifdef _WIN32
  sdl_caps::Watch caps_watch; // whether the system's lock stays as switched
#endif
  std::deque<KeyPress> keys_waiting;
  bool quit = false;
  std::string failure;  // why the window cannot be had, for the next wait
};

Window win;
std::string window_subject;  // the file of a roster, or empty

void set_title() {
  if (!win.window) return;
  const char* layout = win.keys.builtin_layout ? "раскладка русская ЙЦУКЕН (F12: системная)"
                                               : "раскладка системная (F12: русская ЙЦУКЕН)";
  // No dash: a title with a character outside Latin-1 and Cyrillic loses
  // its UTF-8 name on X11.
  const std::string title =
      window_subject.empty() ? std::string("Зачёт: ") + layout : "Зачёт: " + window_subject + ", " + layout;
  SDL_SetWindowTitle(win.window, title.c_str());
}

// Shows the last frame: a whole-number nearest-neighbour enlargement, then
// one smooth step to the 4:3 place in the window, on black.
void draw() {
  win.need_redraw = false;
  if (win.view) win.view->show(win.rgb.data(), win.frame_w, win.frame_h, win.frame_changed);
  win.frame_changed = false;
}

void toggle_fullscreen() {
  const bool full = (SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (full) {
    SDL_SetWindowFullscreen(win.window, 0);
    // Back to the size the window had; without a window manager SDL
    // would otherwise keep the full screen's size as the window's.
    if (win.windowed_w > 0) SDL_SetWindowSize(win.window, win.windowed_w, win.windowed_h);
  } else {
    SDL_GetWindowSize(win.window, &win.windowed_w, &win.windowed_h);
    SDL_SetWindowFullscreen(win.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  win.need_redraw = true;
  win.settle_redraw_at = clock_now() + 150'000;
}

// Records why there is no window; the next wait reports it and the program
// ends there.
void video_failed(const char* what) {
  win.failure = std::string(what) + SDL_GetError();
  win.quit = true;
}

// Opens the window on first use; false when it cannot be had.
bool start_video() {
  if (win.started) return win.failure.empty();
  win.started = true;
  SDL_SetHintWithPriority(SDL_HINT_RENDER_VSYNC, "0", SDL_HINT_OVERRIDE);
  // Before SDL opens its connections to the X server: SDL hands every X
  // error on to the handler it found there.
  sdl_x11::watch_errors();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    video_failed("cannot open the window: ");
    return false;
  }
  sdl_signals::watch_stop_signals();
  sdl_x11::on_display_lost(lose_display);
  SDL_Rect usable{0, 0, 1024, 768};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = {0, 0, 1024, 768};
  const sdl_display::Size size = sdl_display::initial_window_size(usable.w, usable.h);
  win.window = SDL_CreateWindow("Зачёт", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!win.window) {
    video_failed("cannot open the window: ");
    return false;
  }
  const sdl_display::Size least = sdl_display::minimum_window_size();
  SDL_SetWindowMinimumSize(win.window, least.w, least.h);
  // The window's own surface, scaled here; a renderer only where the
  // window has no surface.
  win.view = sdl_view::surface_view(win.window);
  if (!win.view) win.view = sdl_view::renderer_view(win.window, false);
  if (!win.view) {
    video_failed("cannot draw in the window: ");
    return false;
  }
  set_title();
  SDL_StartTextInput();
  draw();
  start_audio();
  return true;
}

// Window managers keep the window at its minimum size; where none does
// (or one ignores the request), the program sets it back itself.
void keep_minimum_size(int w, int h) {
  if ((SDL_GetWindowFlags(win.window) & SDL_WINDOW_FULLSCREEN) != 0) return;
  const sdl_display::Size least = sdl_display::minimum_window_size();
  if (w < least.w || h < least.h) SDL_SetWindowSize(win.window, std::max(w, least.w), std::max(h, least.h));
}

bool caps_on(unsigned mod) { return win.caps_system ? (mod & KMOD_CAPS) != 0 : win.caps_internal; }

void handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      win.quit = true;
      break;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          win.quit = true;
          break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          keep_minimum_size(e.window.data1, e.window.data2);
          [[fallthrough]];
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED:
          win.need_redraw = true;
          win.settle_redraw_at = clock_now() + 150'000;
          break;
        default:
          break;
      }
      break;
    case SDL_RENDER_TARGETS_RESET:
      win.need_redraw = true;
      break;
    case SDL_RENDER_DEVICE_RESET:
      if (win.view) win.view->reset();
      win.need_redraw = true;
      break;
    case SDL_KEYDOWN: {
      const unsigned mod = e.key.keysym.mod;
#ifdef _WIN32
      if (sdl_caps::at_key(win.caps_watch, sdl_windows::caps_on()) == sdl_caps::Verdict::use_own) {
        win.caps_system = false;
        win.caps_internal = true;
        if (e.key.keysym.scancode == SDL_SCANCODE_CAPSLOCK) break;  // the system's, not the user's
      }
#endif
      win.caps_at_key = caps_on(mod);
      const sdl_keys::KeyResult r =
          sdl_keys::key_down(win.keys, e.key.keysym.scancode, mod, e.key.repeat != 0, win.caps_at_key);
      switch (r.action) {
        case sdl_keys::KeyAction::press:
          win.keys_waiting.push_back(r.key);
          break;
        case sdl_keys::KeyAction::toggle_fullscreen:
          toggle_fullscreen();
          break;
        case sdl_keys::KeyAction::toggle_layout:
          win.keys.builtin_layout = !win.keys.builtin_layout;
          set_title();
          break;
        case sdl_keys::KeyAction::caps_lock:
          win.caps_internal = !win.caps_internal;
          break;
        case sdl_keys::KeyAction::none:
          break;
      }
      break;
    }
    case SDL_TEXTINPUT: {
      std::vector<KeyPress> typed;
      sdl_keys::text_input(win.keys, e.text.text, win.caps_at_key, typed);
      win.keys_waiting.insert(win.keys_waiting.end(), typed.begin(), typed.end());
      break;
    }
    default:
      break;
  }
}

// The tick's thread and the sound device, given back before the window.
void release_sound() {
  stop_ticker();
  if (audio.device_open) SDL_CloseAudioDevice(audio.device);
  audio.device_open = false;
}

void shut_down() {
  release_sound();
  if (display_lost.load()) return;
  win.view.reset();
  if (win.window) {
    sdl_x11::window_closing(win.window);
    SDL_DestroyWindow(win.window);
  }
  win.window = nullptr;
  SDL_Quit();
}

}  // namespace

// --- the platform contract ----------------------------------------------------

namespace platform {

void start() {
  // The program has its own main (SDL_MAIN_HANDLED).
  SDL_SetMainReady();
}

void finish() { shut_down(); }

Micros now() { return clock_now(); }

// Keys come from a person and are reported whenever they come: whether the
// program is asking for one changes nothing here.
Event wait_event(Micros deadline, bool /*wants_key*/) {
  if (!start_video()) return platform::quit_event(1, win.failure);
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    if (win.settle_redraw_at != 0 && clock_now() >= win.settle_redraw_at) {
      win.settle_redraw_at = 0;
      win.need_redraw = true;
    }
    if (win.need_redraw) draw();
    if (win.quit) return platform::quit_event(1, sdl_signals::quit_message());
    if (!win.keys_waiting.empty()) {
      const KeyPress k = win.keys_waiting.front();
      win.keys_waiting.pop_front();
      return {EventKind::key, k, 0, {}};
    }
    const Micros t = clock_now();
    if (t >= deadline) return {};
    Micros until = deadline;
    if (win.settle_redraw_at != 0) until = std::min(until, win.settle_redraw_at);
    int ms = -1;  // no deadline: wait for an event only
    if (until != forever) ms = static_cast<int>(std::clamp<Micros>((until - t + 999) / 1000, 1, 1 << 30));
    const int got = ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms);
    if (got) handle(e);
  }
}

void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette) {
  if (!start_video()) return;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  win.frame_w = width;
  win.frame_h = height;
  win.rgb.resize(n);
  for (std::size_t i = 0; i < n; ++i) win.rgb[i] = 0xFF000000u | palette[pixels[i] & 15];
  win.frame_changed = true;
  draw();
}

void set_caps_lock() {
  if (!start_video()) return;
#ifdef _WIN32
  const bool locked = sdl_windows::lock_caps();
  sdl_caps::switched(win.caps_watch, locked);
#else
  const bool locked = sdl_x11::lock_caps(win.window);
#endif
  if (locked) {
    win.caps_system = true;
  } else {
    win.caps_system = false;
    win.caps_internal = true;
  }
  // SDL learns of the new lock only when the window next gains focus.
  SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() | KMOD_CAPS));
}

// The desktop shows the student's progress to no one else.
void progress(Stage, int, std::string_view) {}

// The desktop has a keyboard: it offers no keys on the screen.
void awaiting(Awaiting) {}

void start_tone_generator(console::ToneQueue& queue) {
  start_audio();
  if (!ticker.thread.joinable()) ticker.thread = std::thread(tick_runs);
  {
    std::lock_guard<std::mutex> lock(ticker.mutex);
    if (queue.running.load(std::memory_order_acquire)) return;
    // A new run: its first tick, one tick from now, takes the first entry.
    ticker.queue = &queue;
    ticker.origin = std::chrono::steady_clock::now();
    queue.running.store(true, std::memory_order_release);
    ticker.run.fetch_add(1);
  }
  ticker.wake.notify_all();
}

}  // namespace platform

namespace sdl_platform {

void set_window_subject(const std::string& file) {
  window_subject = file;
  set_title();
}

}  // namespace sdl_platform
