// Music strings: notes, pauses and settings, played on the tone generator.
#pragma once

#include <string_view>

namespace console {

// Reads the whole string, queues its tones and starts the generator; in the
// foreground mode returns when at most the last queued entry is still to
// come. A malformed string stops with "Illegal function call".
void play_music(std::string_view music);

// The settings that music strings change, kept for the whole run.
enum class Articulation { legato, normal, staccato };
struct MusicState {
  int octave = 4;
  int default_length = 4;
  int tempo = 120;
  Articulation articulation = Articulation::normal;
  bool background = false;
};
MusicState& music_state();

// Initial music settings and an empty, silent queue.
void reset_music();

}  // namespace console
