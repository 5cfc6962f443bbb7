// The two title words, each printed small at the bottom of a black screen
// and then copied pixel by pixel into nine enlarged, slanted, dotted, boxed,
// ringed and turned copies.
#pragma once

#include "console/graphics.hpp"

namespace title {

// Shows "Моделирование  " and "и формализация." in turn, each ended by a
// key press.
void title_animation();

// The scan reads rows 349 - d for d = 1..11 (rows 2 to 12 of the bottom text
// row's cells) and columns 0..319.
inline constexpr int ScanRows = 11;
inline constexpr int ScanColumns = 320;

// Where the marks of the lit pixel (x, 349 - d) go. The single-precision
// points are computed in float, with the constants as floats, so that the
// rounding decides ties exactly as the marks are meant to fall.
console::PointF small_copy_point(int x, int d);    // mark 1
console::PointF slanted_copy_point(int x, int d);  // mark 2
console::Point double_copy_point(int x, int d);    // mark 3
console::Point triple_copy_point(int x, int d);    // mark 4
int stroke_copy_x(int x, int d);                   // mark 6: the stroke's left end
console::Point turned_up_point(int x, int d);      // mark 8
console::PointF turned_down_point(int x, int d);   // mark 9

// Draws the nine marks of one lit pixel of colour c, in their order.
void draw_marks(int x, int d, console::ColorIndex c);

}  // namespace title
