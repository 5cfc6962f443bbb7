// The sharp two-step enlargement done on the processor: the picture is
// enlarged by whole numbers (nearest neighbour), then brought to its final
// size in one bilinear step, as a graphics card's linear filter would. The
// enlarged copy is never stored: each output pixel reads the (at most four)
// picture pixels that its bilinear sample of the enlarged copy falls on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sdl_display {

class PictureScaler {
 public:
  // Scales `src` (src_w x src_h, one 32-bit pixel each, 8 bits a channel)
  // to dst_w x dst_h pixels at `dst`, whose rows are `dst_pitch` pixels
  // apart. The whole-number factors are sdl_display::enlargement's. Every
  // channel, the top byte included, is filtered the same way.
  void scale(const std::uint32_t* src, int src_w, int src_h, std::uint32_t* dst, std::ptrdiff_t dst_pitch,
             int dst_w, int dst_h);

  // One output coordinate's share of the picture: picture pixels `a` and
  // `b` (a <= b), `b` weighing weight/256.
  struct Tap {
    int a = 0, b = 0;
    std::uint32_t weight = 0;
  };
  // The taps of dst output pixels along a picture side of src pixels,
  // enlarged `factor` times first.
  static std::vector<Tap> taps(int src, int factor, int dst);

 private:
  const std::uint32_t* row(const std::uint32_t* src, int src_w, int y, int other);

  int src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  std::vector<Tap> columns_, rows_;
  // Picture rows already scaled across, with the picture row each holds.
  std::vector<std::uint32_t> across_[2];
  int across_row_[2] = {-1, -1};
};

}  // namespace sdl_display
