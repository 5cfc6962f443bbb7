/*
 * The flag armed by a switch is spent on the next key, whatever the verdict.
 */
#include "platform/sdl/caps_watch.hpp"

namespace sdl_caps {

void switched(Watch& watch, bool switched_on) { watch.armed = switched_on; }

Verdict at_key(Watch& watch, bool lock_on) {
  if (!watch.armed) return Verdict::keep;
  watch.armed = false;
  return lock_on ? Verdict::keep : Verdict::use_own;
}

}  // namespace sdl_caps
