/*
 * Checks the key translation without a display, by calling key_down and text_input directly with
 * chosen modifiers and lock states. A parameterized test covers keys with a fixed character or
 * scan code; the others cover the switches, CP866 text, capitals and the built-in layout. The
 * helpers typed and type_builtin gather the resulting bytes into a string for comparison with
 * CP866 literals. A KeyboardState carries over from call to call, so the order of calls within a
 * test matters.
 */
#include "platform/sdl/keys.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/cp866.hpp"

namespace {

using platform::KeyPress;
using sdl_keys::KeyAction;
using sdl_keys::KeyboardState;

// One key with its modifiers and the two codes expected from it. Where `ch` is 0, as for the
// arrows, `scan` alone tells the key.
struct KeyCase {
  const char* name;
  SDL_Scancode scancode;
  unsigned mod;
  int ch;
  int scan;
};

class OneKey : public ::testing::TestWithParam<KeyCase> {};

// Runs each key with the built-in layout off and then on. The result must not change, because
// key_down looks in the control and keypad tables before it asks the layout.
TEST_P(OneKey, GivesItsCharacterOrScanCode) {
  const KeyCase& c = GetParam();
  for (const bool layout : {false, true}) {
    KeyboardState state;
    state.builtin_layout = layout;
    const sdl_keys::KeyResult r = sdl_keys::key_down(state, c.scancode, c.mod, false, false);
    ASSERT_EQ(r.action, KeyAction::press) << c.name;
    EXPECT_EQ(r.key.ch, c.ch) << c.name;
    EXPECT_EQ(r.key.scan, c.scan) << c.name;
  }
}

// Ctrl can change the code of the same key: Left gives scan 75 alone and 115 with Ctrl. The
// keypad's 8, 2 and point are pressed with Num Lock off, the only state in which their table is
// searched, while keypad Enter must work with it on.
INSTANTIATE_TEST_SUITE_P(
    ControlAndExtendedKeys, OneKey,
    ::testing::Values(KeyCase{"Enter", SDL_SCANCODE_RETURN, 0, 13, 28},
                      KeyCase{"keypad Enter", SDL_SCANCODE_KP_ENTER, KMOD_NUM, 13, 28},
                      KeyCase{"Backspace", SDL_SCANCODE_BACKSPACE, 0, 8, 14},
                      KeyCase{"Tab", SDL_SCANCODE_TAB, 0, 9, 15},
                      KeyCase{"Esc", SDL_SCANCODE_ESCAPE, 0, 27, 1},
                      KeyCase{"Up", SDL_SCANCODE_UP, 0, 0, 72},
                      KeyCase{"Down", SDL_SCANCODE_DOWN, 0, 0, 80},
                      KeyCase{"Left", SDL_SCANCODE_LEFT, 0, 0, 75},
                      KeyCase{"Right", SDL_SCANCODE_RIGHT, 0, 0, 77},
                      KeyCase{"Home", SDL_SCANCODE_HOME, 0, 0, 71},
                      KeyCase{"End", SDL_SCANCODE_END, 0, 0, 79},
                      KeyCase{"PgUp", SDL_SCANCODE_PAGEUP, 0, 0, 73},
                      KeyCase{"PgDn", SDL_SCANCODE_PAGEDOWN, 0, 0, 81},
                      KeyCase{"Ins", SDL_SCANCODE_INSERT, 0, 0, 82},
                      KeyCase{"Del", SDL_SCANCODE_DELETE, 0, 0, 83},
                      KeyCase{"F1", SDL_SCANCODE_F1, 0, 0, 59},
                      KeyCase{"F5", SDL_SCANCODE_F5, 0, 0, 63},
                      KeyCase{"F10", SDL_SCANCODE_F10, 0, 0, 68},
                      KeyCase{"Down with Shift", SDL_SCANCODE_DOWN, KMOD_LSHIFT, 0, 80},
                      KeyCase{"Ctrl+C", SDL_SCANCODE_C, KMOD_LCTRL, 3, 46},
                      KeyCase{"Ctrl+C, right Ctrl", SDL_SCANCODE_C, KMOD_RCTRL, 3, 46},
                      KeyCase{"Ctrl+Left", SDL_SCANCODE_LEFT, KMOD_LCTRL, 0, 115},
                      KeyCase{"Ctrl+Right", SDL_SCANCODE_RIGHT, KMOD_LCTRL, 0, 116},
                      KeyCase{"Ctrl+End", SDL_SCANCODE_END, KMOD_RCTRL, 0, 117},
                      KeyCase{"keypad 8, Num Lock off", SDL_SCANCODE_KP_8, 0, 0, 72},
                      KeyCase{"keypad 2, Num Lock off", SDL_SCANCODE_KP_2, 0, 0, 80},
                      KeyCase{"keypad point, Num Lock off", SDL_SCANCODE_KP_PERIOD, 0, 0, 83}));

// The built-in layout is off in these states; with it on, the plain A would give a press instead.
TEST(Keys, KeysThatGiveNothingByThemselves) {
  // Letters and digits come as text; Ctrl with another letter, the keypad
  // with Num Lock on and the modifier keys give nothing.
  const struct {
    SDL_Scancode sc;
    unsigned mod;
  } cases[] = {{SDL_SCANCODE_A, 0},      {SDL_SCANCODE_L, KMOD_LSHIFT}, {SDL_SCANCODE_1, 0},
               {SDL_SCANCODE_SPACE, 0},  {SDL_SCANCODE_A, KMOD_LCTRL},  {SDL_SCANCODE_KP_8, KMOD_NUM},
               {SDL_SCANCODE_LSHIFT, 0}, {SDL_SCANCODE_RCTRL, 0},       {SDL_SCANCODE_F13, 0}};
  for (const auto& c : cases) {
    KeyboardState state;
    EXPECT_EQ(sdl_keys::key_down(state, c.sc, c.mod, false, false).action, KeyAction::none)
        << SDL_GetScancodeName(c.sc);
  }
}

// Only the switches look at the repeat flag. A held F11 or layout key would otherwise flip its
// mode back and forth, while a held Down or Backspace has to go on giving presses.
TEST(Keys, HeldKeysRepeatButSwitchesDoNot) {
  KeyboardState state;
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_DOWN, 0, true, false).action, KeyAction::press);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_BACKSPACE, 0, true, false).key.ch, 8);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_F11, 0, false, false).action, KeyAction::toggle_fullscreen);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_F11, 0, true, false).action, KeyAction::none);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_RETURN, KMOD_LALT, false, false).action,
            KeyAction::toggle_fullscreen);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_KP_ENTER, KMOD_RALT, false, false).action,
            KeyAction::toggle_fullscreen);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_RETURN, KMOD_LALT, true, false).action, KeyAction::none);
  EXPECT_EQ(sdl_keys::key_down(state, sdl_keys::layout_key, 0, false, false).action, KeyAction::toggle_layout);
  EXPECT_EQ(sdl_keys::key_down(state, sdl_keys::layout_key, 0, true, false).action, KeyAction::none);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_CAPSLOCK, 0, false, false).action, KeyAction::caps_lock);
}

// Sends one text event through text_input and returns the CP866 bytes, checking on the way that
// text carries scan code 0. The caller's state is used, so an earlier key_down decides about Shift
// and about suppressed text.
std::string typed(KeyboardState& state, const char* utf8, bool caps) {
  std::vector<KeyPress> out;
  sdl_keys::text_input(state, utf8, caps, out);
  std::string s;
  for (const KeyPress k : out) {
    EXPECT_EQ(k.scan, 0);
    s.push_back(static_cast<char>(k.ch));
  }
  return s;
}

// Each Cyrillic letter is two bytes in UTF-8 and one in CP866, so "Иванов" goes in as 12 bytes and
// comes out as 6. In the mixed string the x between two dropped characters must survive: a refused
// character does not end the loop.
TEST(Keys, TextBecomesCp866) {
  KeyboardState state;
  EXPECT_EQ(typed(state, "a", false), "a");
  EXPECT_EQ(typed(state, "Иванов", false), std::string("Иванов"_cp));
  EXPECT_EQ(typed(state, "ёЁ№", false), std::string("ёЁ№"_cp));
  // Characters CP866 has no code for, and control characters, are dropped.
  EXPECT_EQ(typed(state, "€x\x7f", false), "x");
  EXPECT_EQ(typed(state, "\x01", false), "");
}

// No key precedes the first texts, so shift_at_key is still false and the lock applies. Characters
// that are capitals already, digits and punctuation must come through unchanged.
TEST(Keys, LettersAreCapitalsWhileTheLockIsOn) {
  KeyboardState state;
  EXPECT_EQ(typed(state, "abc xyz", true), "ABC XYZ");
  EXPECT_EQ(typed(state, "иванов", true), std::string("ИВАНОВ"_cp));
  EXPECT_EQ(typed(state, "яёю", true), std::string("ЯЁЮ"_cp));
  EXPECT_EQ(typed(state, "Щ1.,", true), std::string("Щ1.,"_cp));
  // With Shift held the system's choice stands (Shift undoes the lock).
  sdl_keys::key_down(state, SDL_SCANCODE_A, KMOD_LSHIFT, false, true);
  EXPECT_EQ(typed(state, "a", true), "a");
  // A key without Shift resets shift_at_key, so the lock counts again for the next text.
  sdl_keys::key_down(state, SDL_SCANCODE_A, 0, false, true);
  EXPECT_EQ(typed(state, "a", true), "A");
}

// The samples sit at the edges of the ranges. п and р are neighbours in Unicode but lie apart in
// CP866 (AF and E0 in hex), ё and ў stand outside the run from а to я, and '{' comes right after
// 'z', where a range one too long would show.
TEST(Keys, CapitalOf) {
  EXPECT_EQ(sdl_keys::capital_of(U'a'), U'A');
  EXPECT_EQ(sdl_keys::capital_of(U'z'), U'Z');
  EXPECT_EQ(sdl_keys::capital_of(U'а'), U'А');
  EXPECT_EQ(sdl_keys::capital_of(U'я'), U'Я');
  EXPECT_EQ(sdl_keys::capital_of(U'п'), U'П');
  EXPECT_EQ(sdl_keys::capital_of(U'р'), U'Р');
  EXPECT_EQ(sdl_keys::capital_of(U'ё'), U'Ё');
  EXPECT_EQ(sdl_keys::capital_of(U'ў'), U'Ў');
  for (const char32_t same : {U'A', U'Я', U'1', U' ', U'№', U'{'}) EXPECT_EQ(sdl_keys::capital_of(same), same);
}

// Presses keys with the built-in layout on, each followed by the text the
// system would deliver for it, and collects what the program gets.
std::string type_builtin(const std::vector<std::pair<SDL_Scancode, const char*>>& keys, unsigned mod, bool caps) {
  // One state serves the whole word, so what one key leaves behind can affect the next, as it
  // would in use.
  KeyboardState state;
  state.builtin_layout = true;
  std::string s;
  for (const auto& [sc, system_text] : keys) {
    const sdl_keys::KeyResult r = sdl_keys::key_down(state, sc, mod, false, caps);
    if (r.action == KeyAction::press) s.push_back(static_cast<char>(r.key.ch));
    // For a mapped key this adds an empty string, since key_down has suppressed the text; for an
    // unmapped one it adds the only output. A null text stands for a key that no text event
    // follows.
    if (system_text) s += typed(state, system_text, caps);
  }
  return s;
}

// The system texts are Latin, so a leak would show as extra bytes: G must give п alone, not п and
// then g. The four runs cover each pairing of Shift and the lock, and the two together cancel out
// to lower case.
TEST(BuiltinLayout, LettersByPhysicalKeyReplaceTheSystemText) {
  const std::vector<std::pair<SDL_Scancode, const char*>> word = {
      {SDL_SCANCODE_G, "g"}, {SDL_SCANCODE_H, "h"}, {SDL_SCANCODE_J, "j"}, {SDL_SCANCODE_D, "d"},
      {SDL_SCANCODE_T, "t"}, {SDL_SCANCODE_H, "h"}, {SDL_SCANCODE_R, "r"}, {SDL_SCANCODE_F, "f"}};
  EXPECT_EQ(type_builtin(word, 0, false), std::string("проверка"_cp));
  EXPECT_EQ(type_builtin(word, 0, true), std::string("ПРОВЕРКА"_cp));
  EXPECT_EQ(type_builtin(word, KMOD_LSHIFT, false), std::string("ПРОВЕРКА"_cp));
  EXPECT_EQ(type_builtin(word, KMOD_LSHIFT, true), std::string("проверка"_cp));
  // The teacher's keys.
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_PERIOD, "."}, {SDL_SCANCODE_L, "l"}, {SDL_SCANCODE_Y, "y"},
                          {SDL_SCANCODE_O, "o"}},
                         0, true),
            std::string("ЮДНЩ"_cp));
}

// The row comparison ties each letter to its key. The set comparison then shows that the 33 keys
// give 33 different letters, with none missing or doubled.
TEST(BuiltinLayout, EveryRussianLetterHasItsKey) {
  const SDL_Scancode keys[] = {
      SDL_SCANCODE_GRAVE, SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R, SDL_SCANCODE_T,
      SDL_SCANCODE_Y, SDL_SCANCODE_U, SDL_SCANCODE_I, SDL_SCANCODE_O, SDL_SCANCODE_P, SDL_SCANCODE_LEFTBRACKET,
      SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_F, SDL_SCANCODE_G,
      SDL_SCANCODE_H, SDL_SCANCODE_J, SDL_SCANCODE_K, SDL_SCANCODE_L, SDL_SCANCODE_SEMICOLON,
      SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_Z, SDL_SCANCODE_X, SDL_SCANCODE_C, SDL_SCANCODE_V, SDL_SCANCODE_B,
      SDL_SCANCODE_N, SDL_SCANCODE_M, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD};
  std::u32string row;
  for (const SDL_Scancode sc : keys) row.push_back(sdl_keys::builtin_letter(sc));
  EXPECT_EQ(row, U"ёйцукенгшщзхъфывапролджэячсмитьбю");
  std::set<char32_t> letters(row.begin(), row.end());
  std::set<char32_t> alphabet;
  for (char32_t u = U'а'; u <= U'я'; ++u) alphabet.insert(u);
  // The loop covers the 32 letters from а to я; ё has its code outside that run and is added by
  // hand.
  alphabet.insert(U'ё');
  EXPECT_EQ(letters, alphabet);
  EXPECT_EQ(sdl_keys::builtin_letter(SDL_SCANCODE_1), 0U);
  EXPECT_EQ(sdl_keys::builtin_letter(SDL_SCANCODE_SPACE), 0U);
}

// The same key gives a different sign with Shift: slash is a full stop alone and a comma with it.
// The system's own "?", "#" and "@" must not appear after the replacement.
TEST(BuiltinLayout, PunctuationOfTheRussianArrangement) {
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_SLASH, "/"}}, 0, false), ".");
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_SLASH, "?"}}, KMOD_LSHIFT, false), ",");
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_3, "#"}}, KMOD_LSHIFT, false), std::string("№"_cp));
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_2, "@"}}, KMOD_RSHIFT, false), "\"");
  // Digits and the space bar keep the system's text.
  EXPECT_EQ(type_builtin({{SDL_SCANCODE_3, "3"}, {SDL_SCANCODE_SPACE, " "}, {SDL_SCANCODE_7, "7"}}, 0, true),
            "3 7");
}

// Ctrl is handled before the layout, so Ctrl+C gives 3 and not the Russian letter on that key. The
// layout skips keys held with Alt, which leaves Alt+X with no result.
TEST(BuiltinLayout, ControlKeysStayControlKeys) {
  KeyboardState state;
  state.builtin_layout = true;
  const sdl_keys::KeyResult r = sdl_keys::key_down(state, SDL_SCANCODE_C, KMOD_LCTRL, false, true);
  EXPECT_EQ(r.action, KeyAction::press);
  EXPECT_EQ(r.key.ch, 3);
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_X, KMOD_LALT, false, true).action, KeyAction::none);
}

// The steps build on one another: L suppresses the text that follows, the first text uses that up,
// and the second one gets through.
TEST(BuiltinLayout, OnlyTheMappedKeysOwnTextIsDropped) {
  KeyboardState state;
  state.builtin_layout = true;
  // The cast keeps the expected byte positive: д is A4 in hex, or 164, which a signed char would
  // hold as -92.
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_L, 0, false, false).key.ch,
            static_cast<unsigned char>("д"_cp[0]));
  EXPECT_EQ(typed(state, "l", false), "");
  // A second text without a key of its own (an input method, say) passes.
  EXPECT_EQ(typed(state, "z", false), "z");
  // A key the layout leaves alone lets its text through.
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_5, 0, false, false).action, KeyAction::none);
  EXPECT_EQ(typed(state, "5", false), "5");
  // Switched off, the system's text is what counts.
  state.builtin_layout = false;
  // The same key that gave д above now gives no press, and its Latin text arrives instead.
  EXPECT_EQ(sdl_keys::key_down(state, SDL_SCANCODE_L, 0, false, false).action, KeyAction::none);
  EXPECT_EQ(typed(state, "l", false), "l");
}

}  // namespace
