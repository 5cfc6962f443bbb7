#include "classroom/window/menu_window.hpp"

#include <SDL.h>

#include <atomic>
#include <cstdlib>

#include "console/key_codes.hpp"
#include "console/platform.hpp"
#include "console/session.hpp"

namespace menu_window {

namespace {

// Closing the window asks first: the close is taken here before the
// platform sees it (which would end its waits for good).
std::atomic<bool> close_asked{false};

int take_close(void*, SDL_Event* e) {
  if (e->type == SDL_QUIT || (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE)) {
    close_asked = true;
    return 0;
  }
  return 1;
}

// How often the window looks at what the server's threads changed: quiet
// while it waits, yet a notice or the server's end shows at once to a person.
constexpr platform::Micros look_every = 200'000;

// Д on either layout (the key of L on the English one), and Н (the key of Y).
bool is_yes(std::uint8_t ch) {
  return ch == 0x84 || ch == 0xA4 || ch == 'L' || ch == 'l';  // Д д (CP866)
}
bool is_no(std::uint8_t ch) {
  return ch == 0x8D || ch == 0xAD || ch == 'Y' || ch == 'y' || ch == keys::escape;  // Н н (CP866)
}

}  // namespace

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

Menu::Menu(std::string heading, std::vector<std::string> lines, bool server_running) {
  screen_.heading = std::move(heading);
  screen_.lines = std::move(lines);
  screen_.server_running = server_running;
}

void Menu::notice(const std::string& line) {
  std::lock_guard lock(mutex_);
  screen_.notices.push_back(line);
  changed_ = true;
}

void Menu::server_ended() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

Menu::Outcome Menu::run(const std::function<void()>& open_page, std::string& why) {
  // Signals stop the server (its own handlers), not the window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window plays nothing: no sound device is opened (nor its failure told).
  SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
  console::Session session;
  Screen shown;
  bool filtering = false;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return Outcome::server_ended;
      if (changed_) {
        const bool asking = shown.asking;
        shown = screen_;
        shown.asking = asking;
        changed_ = false;
        draw(shown);
      }
    }
    if (!filtering) {
      // The window is open once its first picture is shown.
      SDL_SetEventFilter(take_close, nullptr);
      filtering = true;
    }
    const platform::Event event = platform::wait_event(platform::now() + look_every, true);
    if (event.kind == platform::EventKind::quit) {
      why = event.message;
      return Outcome::display_lost;
    }
    bool ask = close_asked.exchange(false);
    if (event.kind == platform::EventKind::key) {
      const std::uint8_t ch = event.key.ch;
      if (shown.asking) {
        if (is_yes(ch)) return Outcome::stop_asked;
        if (is_no(ch)) {
          shown.asking = false;
          draw(shown);
        }
        continue;
      }
      if (ch == keys::enter) open_page();
      if (ch == keys::escape) ask = true;
    }
    if (ask && !shown.asking) {
      if (!shown.server_running) return Outcome::stop_asked;
      shown.asking = true;
      draw(shown);
    }
  }
}

}  // namespace menu_window
