// The flood fill: the 4-connected region around a seed, bounded by pixels of
// one colour and the canvas edges.
#pragma once

#include <cstdint>

#include "console/raster_canvas.hpp"

namespace console::raster {

// Returns the number of pixels read or painted.
long flood_fill(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border);
// The same fill with only the vector instructions every x86-64 processor
// has (what flood_fill uses where the wider ones are missing).
long flood_fill_baseline(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border);

}  // namespace console::raster
