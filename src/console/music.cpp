#include "console/music.hpp"

#include <cstdint>

#include "console/errors.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "console/tones.hpp"

namespace console {
namespace {

// The twelve notes of octave 6 in whole hertz, from C to B; lower octaves
// are these shifted right.
constexpr std::uint32_t octave_6_hz[12] = {4186, 4435, 4699, 4978, 5274, 5588,
                                           5920, 6272, 6645, 7040, 7459, 7902};
constexpr int top_octave = 6;
// Larger numbers than this are all out of range; reading stops growing there
// so that a long run of digits cannot overflow.
constexpr int number_ceiling = 100000;

// Where the reader stands in a music string.
struct MusicReader {
  std::string_view text;
  std::size_t pos = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

void skip_blanks(MusicReader& r) {
  while (r.pos < r.text.size() && is_blank(r.text[r.pos])) ++r.pos;
}

// The next character after any blanks, in upper case; 0 at the end (the
// caller tells a real 0 byte from the end with at_end).
char peek(MusicReader& r) {
  skip_blanks(r);
  return r.pos < r.text.size() ? upper(r.text[r.pos]) : 0;
}

bool at_end(MusicReader& r) {
  skip_blanks(r);
  return r.pos >= r.text.size();
}

char take(MusicReader& r) {
  const char c = peek(r);
  ++r.pos;
  return c;
}

// A run of digits, blanks allowed between them; -1 when no digit follows.
int read_number(MusicReader& r) {
  if (at_end(r) || !is_digit(peek(r))) return -1;
  int value = 0;
  while (!at_end(r) && is_digit(peek(r))) {
    value = value * 10 + (take(r) - '0');
    if (value > number_ceiling) value = number_ceiling;
  }
  return value;
}

// The number a command requires, which must lie in lo..hi.
int required_number(MusicReader& r, int lo, int hi) {
  const int n = read_number(r);
  if (n < lo || n > hi) illegal_function_call();
  return n;
}

int count_dots(MusicReader& r) {
  int dots = 0;
  while (!at_end(r) && peek(r) == '.') {
    take(r);
    ++dots;
  }
  return dots;
}

// Units of a note or pause of length n with its dots; a unit is 1.5 ticks.
std::uint32_t duration_units(int tempo, int length, int dots) {
  std::uint32_t units = 96000u / static_cast<std::uint32_t>(tempo * length);
  std::uint32_t step = units;
  for (int i = 0; i < dots && step > 0; ++i) {
    step /= 2;
    units += step;
  }
  return units;
}

std::uint16_t units_to_ticks(std::uint32_t units) {
  return static_cast<std::uint16_t>(units + units / 2);
}

std::uint16_t note_frequency(int octave, int semitone) {
  const std::uint32_t hz = octave_6_hz[semitone];
  const int shift = top_octave - octave;
  if (shift == 0) return static_cast<std::uint16_t>(hz);
  // Half up: the last bit shifted out is added back.
  return static_cast<std::uint16_t>((hz >> shift) + ((hz >> (shift - 1)) & 1));
}

// Semitone of a note letter within its octave, and which accidentals it takes.
struct NoteLetter {
  int semitone;
  bool takes_sharp;
  bool takes_flat;
};
NoteLetter note_letter(char letter) {
  switch (letter) {
    case 'C': return {0, true, false};
    case 'D': return {2, true, true};
    case 'E': return {4, false, true};
    case 'F': return {5, true, false};
    case 'G': return {7, true, true};
    case 'A': return {9, true, true};
    default: return {11, false, true};  // B
  }
}

// Appends one entry; while the queue is full the generator is started (it
// may not be running yet) and the keyboard is served until it makes room.
void queue_entry(ToneEntry entry) {
  ToneQueue& q = tone_queue();
  if (tone_queue_push(q, entry)) return;
  show_screen();
  platform::start_tone_generator(q);
  while (!tone_queue_push(q, entry)) pump_keyboard_until(platform::now() + 1000);
}

// What one reading of a string did.
struct Reading {
  bool queued_tone = false;
};

// Reads the whole string, changing `state`; with `play` false it only checks
// the string and queues nothing. A malformed string stops the program.
Reading read_music(std::string_view music, MusicState& state, bool play) {
  MusicReader r{music};
  Reading out;
  const auto queue = [&](ToneEntry e) {
    if (!play) return;
    queue_entry(e);
    if (e.kind == ToneKind::tone) out.queued_tone = true;
  };

  while (!at_end(r)) {
    const char command = take(r);
    switch (command) {
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
        const NoteLetter letter = note_letter(command);
        int semitone = letter.semitone;
        if (!at_end(r)) {
          const char next = peek(r);
          if (next == '#' || next == '+') {
            if (!letter.takes_sharp) illegal_function_call();
            take(r);
            ++semitone;
          } else if (next == '-') {
            if (!letter.takes_flat) illegal_function_call();
            take(r);
            --semitone;
          }
        }
        int length = read_number(r);
        if (length > 64) illegal_function_call();
        if (length <= 0) length = state.default_length;
        const int dots = count_dots(r);
        const std::uint32_t units = duration_units(state.tempo, length, dots);
        std::uint32_t tone = units;
        std::uint32_t gap = 0;
        if (state.articulation == Articulation::normal) {
          tone = units * 7 / 8;
          gap = units / 8;
        } else if (state.articulation == Articulation::staccato) {
          tone = units * 3 / 4;
          gap = units / 4;
        }
        if (tone == 0) tone = 1;
        const std::uint16_t hz = note_frequency(state.octave, semitone);
        queue({ToneKind::tone, hz, units_to_ticks(tone)});
        if (gap > 0) queue({ToneKind::gap, 0, units_to_ticks(gap)});
        break;
      }
      case 'P': {
        const int length = required_number(r, 0, 64);
        const int dots = count_dots(r);
        if (length > 0) queue({ToneKind::tone, 0, units_to_ticks(duration_units(state.tempo, length, dots))});
        break;
      }
      case 'O': state.octave = required_number(r, 0, top_octave); break;
      case '<': if (state.octave > 0) --state.octave; break;
      case '>': if (state.octave < top_octave) ++state.octave; break;
      case 'L': state.default_length = required_number(r, 1, 64); break;
      case 'T': state.tempo = required_number(r, 32, 255); break;
      case 'M': {
        if (at_end(r)) illegal_function_call();
        switch (take(r)) {
          case 'F': state.background = false; break;
          case 'B': state.background = true; break;
          case 'L': state.articulation = Articulation::legato; break;
          case 'N': state.articulation = Articulation::normal; break;
          case 'S': state.articulation = Articulation::staccato; break;
          default: illegal_function_call();
        }
        break;
      }
      default: illegal_function_call();
    }
  }
  return out;
}

bool foreground_done(const ToneQueue& q) {
  return (q.waiting_tones.load(std::memory_order_acquire) | q.ticks_left.load(std::memory_order_acquire)) < 2;
}

}  // namespace

MusicState& music_state() {
  static MusicState state;
  return state;
}

void reset_music() {
  music_state() = MusicState{};
  reset_tone_queue(tone_queue());
}

void play_music(std::string_view music) {
  // The whole string is checked first, so a malformed one stops the program
  // before any of it is queued or any setting changes.
  MusicState trial = music_state();
  read_music(music, trial, false);

  MusicState& state = music_state();
  const Reading reading = read_music(music, state, true);
  ToneQueue& q = tone_queue();
  if (reading.queued_tone) platform::start_tone_generator(q);
  if (state.background) return;
  if (foreground_done(q)) return;
  show_screen();
  while (!foreground_done(q)) {
    // Tones still wait but nothing ticks: only a generator that stopped
    // just as the last entries arrived leaves this state.
    if (!q.running.load(std::memory_order_acquire) && q.waiting_tones.load(std::memory_order_acquire) > 0)
      platform::start_tone_generator(q);
    pump_keyboard_until(platform::now() + 1000);
  }
}

}  // namespace console
