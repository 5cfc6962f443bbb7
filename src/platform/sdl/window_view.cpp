/*
 * Puts a 32-bit picture into an SDL window in one of two ways, both placing it with picture_rect
 * and leaving black around it. One way scales on the processor into the window's surface and then
 * has SDL copy that surface to the window. The other uploads the picture to a texture, enlarges it
 * by whole factors into a second texture, and lets the renderer smooth that onto its place. The
 * factories at the end return null when their way is not available, so a caller can try another.
 */
#include "platform/sdl/window_view.hpp"

#include <vector>

#include "platform/sdl/display_geometry.hpp"
#include "platform/sdl/picture_scaler.hpp"

namespace sdl_view {

namespace {

// Black on the window around the picture's place `p`.
void fill_around(SDL_Surface* s, const sdl_display::Rect& p) {
  const Uint32 black = SDL_MapRGB(s->format, 0, 0, 0);
  // The side bands span only the picture's height, so no band overlaps another or the picture.
  // With a 1920 x 1080 surface and p = {240, 0, 1440, 1080}, the top and bottom bands have no
  // height and are skipped, and each side band is 240 wide.
  const SDL_Rect bands[] = {{0, 0, s->w, p.y},
                            {0, p.y + p.h, s->w, s->h - p.y - p.h},
                            {0, p.y, p.x, p.h},
                            {p.x + p.w, p.y, s->w - p.x - p.w, p.h}};
  for (const SDL_Rect& b : bands)
    if (b.w > 0 && b.h > 0) SDL_FillRect(s, &b, black);
}

class SurfaceView final : public View {
 public:
  explicit SurfaceView(SDL_Window* window) : window_(window) {}

  void show(const std::uint32_t* rgb, int w, int h, bool) override {
    // A new surface after every change of the window's size.
    SDL_Surface* s = SDL_GetWindowSurface(window_);
    if (!s) return;
    sdl_display::Rect p = sdl_display::picture_rect(s->w, s->h);
    // An empty place in the middle makes the top and bottom bands meet, so the whole surface turns
    // black.
    if (w <= 0 || h <= 0) p = {s->w / 2, s->h / 2, 0, 0};
    if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
    fill_around(s, p);
    if (p.w > 0 && p.h > 0) {
      const SDL_PixelFormat* f = s->format;
      // The scaler can write straight into the surface only if its pixels are laid out like the
      // input's. It counts its stride in pixels, so the pitch must also divide by 4: 7680 bytes
      // give a stride of 1920.
      const bool direct = f->BytesPerPixel == 4 && f->Rmask == 0xFF0000u && f->Gmask == 0xFF00u &&
                          f->Bmask == 0xFFu && s->pitch % 4 == 0;
      if (direct) {
        auto* origin = static_cast<std::uint32_t*>(s->pixels) + static_cast<std::ptrdiff_t>(p.y) * (s->pitch / 4) + p.x;
        scaler_.scale(rgb, w, h, origin, s->pitch / 4, p.w, p.h);
      } else {
        // Any other layout of the surface: scaled here, then converted.
        scaled_.resize(static_cast<std::size_t>(p.w) * p.h);
        scaler_.scale(rgb, w, h, scaled_.data(), p.w, p.w, p.h);
        // Counted in bytes here, since a pixel of this surface need not be 4 bytes wide.
        auto* origin = static_cast<std::uint8_t*>(s->pixels) + static_cast<std::ptrdiff_t>(p.y) * s->pitch +
                       static_cast<std::ptrdiff_t>(p.x) * f->BytesPerPixel;
        SDL_ConvertPixels(p.w, p.h, SDL_PIXELFORMAT_ARGB8888, scaled_.data(), p.w * 4, f->format, origin, s->pitch);
      }
    }
    if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);
    SDL_UpdateWindowSurface(window_);
  }

 private:
  SDL_Window* window_;
  sdl_display::PictureScaler scaler_;
  std::vector<std::uint32_t> scaled_;
};

// Owns the renderer and both textures. The frame is enlarged with nearest sampling, which keeps
// its pixels sharp blocks, and only the last step to the window is linear.
class RendererView final : public View {
 public:
  explicit RendererView(SDL_Renderer* renderer) : renderer_(renderer) {
    // Zeroed first: if the query fails, no render targets are used and the size limits fall back
    // to 4096.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    max_w_ = info.max_texture_width > 0 ? info.max_texture_width : 4096;
    max_h_ = info.max_texture_height > 0 ? info.max_texture_height : 4096;
  }
  ~RendererView() override {
    reset();
    SDL_DestroyRenderer(renderer_);
  }

  void reset() override {
    if (frame_) SDL_DestroyTexture(frame_);
    if (large_) SDL_DestroyTexture(large_);
    // Null pointers make the next show create the textures and upload the picture again, even if
    // it is told that nothing changed.
    frame_ = large_ = nullptr;
    frame_w_ = frame_h_ = large_w_ = large_h_ = 0;
  }

  void show(const std::uint32_t* rgb, int w, int h, bool changed) override {
    SDL_Renderer* r = renderer_;
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    int out_w = 0, out_h = 0;
    SDL_GetRendererOutputSize(r, &out_w, &out_h);
    const sdl_display::Rect d = sdl_display::picture_rect(out_w, out_h);
    // frame_texture has to succeed before large_texture is called, which computes from the frame's
    // size.
    if (w > 0 && h > 0 && d.w > 0 && frame_texture(rgb, w, h, changed)) {
      const SDL_Rect dest{d.x, d.y, d.w, d.h};
      SDL_Texture* large = large_texture(d);
      if (large && SDL_SetRenderTarget(r, large) == 0) {
        SDL_RenderCopy(r, frame_, nullptr, nullptr);
        SDL_SetRenderTarget(r, nullptr);
        SDL_RenderCopy(r, large, nullptr, &dest);
      } else {
        // Without a usable target the frame goes directly to its place, with nearest sampling and
        // no smoothing.
        SDL_SetRenderTarget(r, nullptr);
        SDL_RenderCopy(r, frame_, nullptr, &dest);
      }
    }
    SDL_RenderPresent(r);
  }

 private:
  SDL_Texture* make_texture(int access, int w, int h, bool smooth) {
    // An environment variable could change the scaling a plain hint asks for.
    SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, smooth ? "linear" : "nearest", SDL_HINT_OVERRIDE);
    SDL_Texture* t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    if (t) SDL_SetTextureScaleMode(t, smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return t;
  }

  bool frame_texture(const std::uint32_t* rgb, int w, int h, bool changed) {
    if (frame_ && (frame_w_ != w || frame_h_ != h)) reset();
    if (!frame_) {
      frame_ = make_texture(SDL_TEXTUREACCESS_STREAMING, w, h, false);
      if (!frame_) return false;
      frame_w_ = w, frame_h_ = h;
      // A new texture holds no picture yet, so the upload cannot be left out.
      changed = true;
    }
    if (changed) SDL_UpdateTexture(frame_, nullptr, rgb, w * 4);
    return true;
  }

  // The enlarged copy of the picture, sized for the picture's place `dest`;
  // null when render targets are not available.
  SDL_Texture* large_texture(const sdl_display::Rect& dest) {
    if (!targets_) return nullptr;
    // The factors are then lowered until the copy fits the renderer's limits, but not below 1. A
    // frame 640 wide with f.x = 7 would need 4480; under a limit of 4096, f.x becomes 6 and the
    // copy 3840 wide.
    sdl_display::Factors f = sdl_display::enlargement(frame_w_, frame_h_, dest.w, dest.h);
    while (f.x > 1 && frame_w_ * f.x > max_w_) --f.x;
    while (f.y > 1 && frame_h_ * f.y > max_h_) --f.y;
    const int w = frame_w_ * f.x, h = frame_h_ * f.y;
    if (large_ && large_w_ == w && large_h_ == h) return large_;
    if (large_) SDL_DestroyTexture(large_);
    large_ = make_texture(SDL_TEXTUREACCESS_TARGET, w, h, true);
    // A size of 0 after a failure goes with the null texture, and the next show tries again.
    large_w_ = large_ ? w : 0;
    large_h_ = large_ ? h : 0;
    return large_;
  }

  SDL_Renderer* renderer_;
  bool targets_ = false;
  int max_w_ = 0, max_h_ = 0;
  SDL_Texture* frame_ = nullptr;  // the picture at its own size
  SDL_Texture* large_ = nullptr;  // the picture enlarged by whole numbers
  int frame_w_ = 0, frame_h_ = 0, large_w_ = 0, large_h_ = 0;
};

}  // namespace

void surface_without_gl() { SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE); }

std::unique_ptr<View> surface_view(SDL_Window* window) {
  surface_without_gl();
  if (!SDL_GetWindowSurface(window)) return nullptr;
  return std::make_unique<SurfaceView>(window);
}

std::unique_ptr<View> renderer_view(SDL_Window* window, bool software) {
  SDL_Renderer* r = nullptr;
  if (!software) r = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
  if (!r) {
    // SDL's software renderer draws through the window's surface, so the hint must be set before
    // it is created.
    surface_without_gl();
    r = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!r) return nullptr;
  return std::make_unique<RendererView>(r);
}

}  // namespace sdl_view
