// Whether the keyboard's own Caps Lock keeps the state the program gave it.
// Some systems take a lock switched on by a program back at the next key:
// Wine hands the X server's lock to the program with the first key (as a
// Caps Lock press of its own making), and the X server never heard of the
// switch. The program then keeps its own lock instead, so that letters
// still come out as capitals.
#pragma once

namespace sdl_caps {

struct Watch {
  bool armed = false;  // the program switched the lock on and waits for the first key
};

enum class Verdict {
  keep,     // the keyboard's lock is the lock
  use_own,  // the lock fell off by itself: the program's own lock, on, from now on
};

// Called after the program switched the lock on (`switched_on`: it read
// back as on).
void switched(Watch& watch, bool switched_on);

// Called at each key going down, with the keyboard's lock as that key finds
// it. The first key after a switch decides: a lock still on has followed,
// and from then on it is the user's; a lock found off was taken back (a Caps
// Lock key at that moment is the system's, not the user's: it must not
// switch the program's own lock).
Verdict at_key(Watch& watch, bool lock_on);

}  // namespace sdl_caps
