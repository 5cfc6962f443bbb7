// The mark drawn as a large numeral of lines and arcs, 20 layers deep.
#pragma once

#include "console/screen.hpp"

namespace pictures {

// Switches to the 640x350 mode, clears it to display colour 9 and draws the
// mark 5, 4, 3 or 2; any other mark leaves the cleared screen.
void draw_grade_picture(float grade);

// The colour of layer i (0..19): 12 for the back half, 13 for the front.
console::ColorIndex grade_layer_color(int layer);

}  // namespace pictures
