// The ways of putting the console's picture into the window: at 4:3,
// centred on black, enlarged by whole numbers and then smoothed once.
// The program uses the window's own surface, scaled on the processor (no
// OpenGL loaded at all, which on a PC without a graphics card means Mesa's
// software GL and its LLVM); SDL's renderers remain for a window without a
// surface, and for comparing the ways in bench/.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

namespace sdl_view {

class View {
 public:
  virtual ~View() = default;
  // Shows `rgb` (w x h pixels, 0xFFRRGGBB) filling the window as the 4:3
  // picture on black; only black while w is 0. `changed` says the pixels
  // differ from the last ones shown.
  virtual void show(const std::uint32_t* rgb, int w, int h, bool changed) = 0;
  // The renderer lost its textures: they are made again at the next show.
  virtual void reset() {}
};

// Keeps SDL from backing window surfaces with an OpenGL texture; call
// before the first window surface is asked for.
void surface_without_gl();

// The picture scaled on the processor onto the window's own surface;
// null when the window has none.
std::unique_ptr<View> surface_view(SDL_Window* window);

// The picture scaled by an SDL renderer: the first that works, or SDL's
// software renderer when `software`; null when none can be had.
std::unique_ptr<View> renderer_view(SDL_Window* window, bool software);

}  // namespace sdl_view
