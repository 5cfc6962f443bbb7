// Where the picture goes in the window: the 640x350 and 320x200 pictures
// are both shown at the 4:3 shape of the monitor they were drawn for,
// centred on black, with a sharp two-step enlargement.
#pragma once

namespace sdl_display {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The largest 4:3 rectangle that fits an output of out_w x out_h, centred.
Rect picture_rect(int out_w, int out_h);

// The whole-number enlargement of a picture of src_w x src_h before the
// smooth step to dst_w x dst_h: the smallest factors that reach the final
// size in each direction (at least 1), so that the smooth step only ever
// shrinks, by less than half.
struct Factors {
  int x = 1, y = 1;
};
Factors enlargement(int src_w, int src_h, int dst_w, int dst_h);

// The window's first size for a desktop of usable_w x usable_h: the largest
// of the usual 4:3 sizes that leaves room around it (at least 640x480).
struct Size {
  int w = 0, h = 0;
};
Size initial_window_size(int usable_w, int usable_h);

// The smallest the window may be made: the 4:3 place of the 640x350
// picture is then at least its own size in both directions (640x480), so
// no column or row of a letter is ever dropped by the smooth step, which
// then only enlarges. The 320x200 picture is at least doubled.
Size minimum_window_size();

}  // namespace sdl_display
