// The celebration for the mark 5: a goblet of lemonade with its caption,
// and a short tune.
#pragma once

namespace pictures {

// Switches to the 320x200 mode, draws the goblet and the caption, plays the
// tune; returns while the tune's closing silence still runs.
void reward_scene();

}  // namespace pictures
