// The roster: the last screen of a run, listing every student of the run
// from the results log with the mark and the trail of answers.
#pragma once

#include "panels/bevel_panel.hpp"
#include "results/store.hpp"

namespace run {

// The panel that holds the list, inside the screen frame.
inline constexpr panels::BevelPanel RosterPanel{
    {145, 45}, {595, 325}, {150, 50}, {590, 320},
    {{{{150, 50}, {145, 45}}, {{590, 320}, {595, 325}}, {{145, 325}, {150, 320}}, {{590, 50}, {595, 45}}}},
    {300, 47}, {147, 100}, {592, 100}, {300, 324}};

// Records shown at once, in rows 6 to 19; a longer roster is shown in pages
// of this many, turned with PgDn and PgUp.
inline constexpr int RosterPageSize = 14;
// The row of the page line of a roster of more than one page.
inline constexpr int RosterPageLineRow = 22;

// Reads the run's results back from the store and lists them, waits for
// the teacher's exit key "Щ", clears the screen and ends the program with
// exit status 0.
[[noreturn]] void show_roster(results::ResultsStore& store);

}  // namespace run
