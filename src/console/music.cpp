#include "console/music.hpp"

#include "console/tones.hpp"

namespace console {

MusicState& music_state() {
  static MusicState state;
  return state;
}

void reset_music() {
  music_state() = MusicState{};
  reset_tone_queue(tone_queue());
}

}  // namespace console
