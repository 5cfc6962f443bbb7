// The desktop platform: one SDL window showing the console's picture at 4:3,
// the keyboard with a built-in Russian layout, the real Caps Lock, and the
// tone generator (its tick on a timer thread, its sound in the audio
// callback).
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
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
#include "platform/sdl/x11_lock.hpp"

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

void shut_down();

void register_shut_down() {
  static bool registered = false;
  if (!registered) std::atexit(shut_down);
  registered = true;
}

// The X server went away: nothing of the window can be taken down politely
// any more (SDL would wait for the server for ever).
std::atomic<bool> display_lost{false};

void lose_display() {
  display_lost.store(true);
  std::fprintf(stderr, "modeltest: the display was lost\n");
}

// The ALSA library writes its own complaints to stderr while SDL looks for
// a device; a machine without sound should get one line, not a page.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa_messages() {
  void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
  if (!alsa) return;
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  using SetHandler = int (*)(Handler);
  if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(quiet_alsa);
  // The library stays loaded: SDL opens this same copy, handler and all.
}

void start_audio() {
  if (audio.tried) return;
  audio.tried = true;
  register_shut_down();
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
  SDL_Renderer* renderer = nullptr;
  bool targets = false;  // render-target textures work
  int max_texture_w = 0, max_texture_h = 0;

  // The last frame, as shown: kept for redraws and for a lost device.
  std::vector<std::uint32_t> rgb;
  int frame_w = 0, frame_h = 0;
  SDL_Texture* frame = nullptr;  // the picture at its own size
  SDL_Texture* large = nullptr;  // the picture enlarged by whole numbers
  int large_w = 0, large_h = 0;
  bool need_redraw = false;
  // After the window changed, one more redraw a moment later: the first
  // frame at a new size can race the window manager and the driver.
  Micros settle_redraw_at = 0;
  int windowed_w = 0, windowed_h = 0;  // the size before full screen

  sdl_keys::KeyboardState keys;
  bool caps_system = true;    // the system's lock is the lock; else ours
  bool caps_internal = false; // our lock, where the system's cannot be set
  bool caps_at_key = false;   // the lock when the last key went down
  std::deque<KeyPress> keys_waiting;
  bool quit = false;
  std::string failure;  // why the window cannot be had, for the next wait
};

Window win;

void set_title() {
  if (!win.window) return;
  SDL_SetWindowTitle(win.window, win.keys.builtin_layout
                                     ? "Зачёт: раскладка русская ЙЦУКЕН (F12: системная)"
                                     : "Зачёт: раскладка системная (F12: русская ЙЦУКЕН)");
}

SDL_Texture* make_texture(int access, int w, int h, bool smooth) {
  // An environment variable could change the scaling a plain hint asks for.
  SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, smooth ? "linear" : "nearest", SDL_HINT_OVERRIDE);
  SDL_Texture* t = SDL_CreateTexture(win.renderer, SDL_PIXELFORMAT_ARGB8888, access, w, h);
  if (t) SDL_SetTextureScaleMode(t, smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  return t;
}

void drop_textures() {
  if (win.frame) SDL_DestroyTexture(win.frame);
  if (win.large) SDL_DestroyTexture(win.large);
  win.frame = win.large = nullptr;
  win.large_w = win.large_h = 0;
}

bool ensure_frame_texture() {
  if (win.frame) return true;
  if (win.frame_w == 0) return false;
  win.frame = make_texture(SDL_TEXTUREACCESS_STREAMING, win.frame_w, win.frame_h, false);
  if (!win.frame) return false;
  SDL_UpdateTexture(win.frame, nullptr, win.rgb.data(), win.frame_w * 4);
  return true;
}

// The enlarged copy of the picture, sized for the picture's place `dest`;
// null when render targets are not available.
SDL_Texture* ensure_large_texture(const sdl_display::Rect& dest) {
  if (!win.targets) return nullptr;
  sdl_display::Factors f = sdl_display::enlargement(win.frame_w, win.frame_h, dest.w, dest.h);
  while (f.x > 1 && win.frame_w * f.x > win.max_texture_w) --f.x;
  while (f.y > 1 && win.frame_h * f.y > win.max_texture_h) --f.y;
  const int w = win.frame_w * f.x, h = win.frame_h * f.y;
  if (win.large && win.large_w == w && win.large_h == h) return win.large;
  if (win.large) SDL_DestroyTexture(win.large);
  win.large = make_texture(SDL_TEXTUREACCESS_TARGET, w, h, true);
  win.large_w = win.large ? w : 0;
  win.large_h = win.large ? h : 0;
  return win.large;
}

// Shows the last frame: a whole-number nearest-neighbour enlargement, then
// one smooth step to the 4:3 place in the window, on black.
void draw() {
  win.need_redraw = false;
  SDL_Renderer* r = win.renderer;
  SDL_SetRenderTarget(r, nullptr);
  SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
  SDL_RenderClear(r);
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(r, &out_w, &out_h);
  const sdl_display::Rect d = sdl_display::picture_rect(out_w, out_h);
  if (ensure_frame_texture() && d.w > 0) {
    const SDL_Rect dest{d.x, d.y, d.w, d.h};
    SDL_Texture* large = ensure_large_texture(d);
    if (large && SDL_SetRenderTarget(r, large) == 0) {
      SDL_RenderCopy(r, win.frame, nullptr, nullptr);
      SDL_SetRenderTarget(r, nullptr);
      SDL_RenderCopy(r, large, nullptr, &dest);
    } else {
      SDL_SetRenderTarget(r, nullptr);
      SDL_RenderCopy(r, win.frame, nullptr, &dest);
    }
  }
  SDL_RenderPresent(r);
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
  register_shut_down();
  SDL_SetHintWithPriority(SDL_HINT_RENDER_VSYNC, "0", SDL_HINT_OVERRIDE);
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
  SDL_SetWindowMinimumSize(win.window, 320, 240);
  win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (!win.renderer) win.renderer = SDL_CreateRenderer(win.window, -1, SDL_RENDERER_SOFTWARE);
  if (!win.renderer) {
    video_failed("cannot draw in the window: ");
    return false;
  }
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(win.renderer, &info);
  win.targets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
  win.max_texture_w = info.max_texture_width > 0 ? info.max_texture_width : 4096;
  win.max_texture_h = info.max_texture_height > 0 ? info.max_texture_height : 4096;
  set_title();
  SDL_StartTextInput();
  draw();
  start_audio();
  return true;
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
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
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
      drop_textures();
      win.need_redraw = true;
      break;
    case SDL_KEYDOWN: {
      const unsigned mod = e.key.keysym.mod;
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

void shut_down() {
  stop_ticker();
  if (audio.device_open) SDL_CloseAudioDevice(audio.device);
  audio.device_open = false;
  if (display_lost.load()) return;
  drop_textures();
  if (win.renderer) SDL_DestroyRenderer(win.renderer);
  if (win.window) SDL_DestroyWindow(win.window);
  win.renderer = nullptr;
  win.window = nullptr;
  SDL_Quit();
}

}  // namespace

// --- the platform contract ----------------------------------------------------

namespace platform {

Micros now() { return clock_now(); }

Event wait_event(Micros deadline, bool) {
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
      return {EventKind::key, k};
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
  if (width != win.frame_w || height != win.frame_h) {
    drop_textures();
    win.frame_w = width;
    win.frame_h = height;
  }
  win.rgb.resize(n);
  for (std::size_t i = 0; i < n; ++i) win.rgb[i] = 0xFF000000u | palette[pixels[i] & 15];
  if (win.frame) SDL_UpdateTexture(win.frame, nullptr, win.rgb.data(), width * 4);
  draw();
}

void set_caps_lock() {
  if (!start_video()) return;
  if (sdl_x11::lock_caps(win.window)) {
    win.caps_system = true;
  } else {
    win.caps_system = false;
    win.caps_internal = true;
  }
  // SDL learns of the new lock only when the window next gains focus.
  SDL_SetModState(static_cast<SDL_Keymod>(SDL_GetModState() | KMOD_CAPS));
}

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
