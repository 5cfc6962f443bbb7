// The title screen of a turn: the bevelled frame, the name entry, the
// greeting with the rules, and the bevelled panels that press in and spring
// out again.
#pragma once

#include <string>

#include "panels/bevel_panel.hpp"

namespace title {

// The narrow panel in which the name is typed (text row 5).
inline constexpr panels::BevelPanel NamePanel{
    {104, 50}, {537, 77}, {110, 55}, {532, 72},
    {{{{110, 55}, {104, 50}}, {{532, 72}, {537, 77}}, {{104, 77}, {110, 72}}, {{532, 55}, {537, 50}}}},
    {150, 53}, {107, 60}, {535, 60}, {340, 75}};

// The larger panel with the greeting and the rules (text rows 9 to 18).
inline constexpr panels::BevelPanel MessagePanel{
    {84, 95}, {556, 270}, {90, 100}, {550, 265},
    {{{{90, 100}, {84, 95}}, {{550, 265}, {556, 270}}, {{84, 270}, {90, 265}}, {{550, 100}, {556, 95}}}},
    {200, 97}, {87, 200}, {554, 200}, {400, 267}};

// Draws the title screen, reads the student's name, greets the student,
// shows the rules and waits for the space bar. Gives back the name: exactly
// 12 CP866 characters, blank-padded.
std::string title_scene();

}  // namespace title
