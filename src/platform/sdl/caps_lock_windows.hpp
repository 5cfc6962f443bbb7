// The keyboard's Caps Lock on Windows: switched on the way a key press
// would switch it, and read back from the system.
#pragma once

namespace sdl_windows {

// Switches the lock on (a Caps Lock press and release) unless it is on
// already; true when it reads back as on.
bool lock_caps();

// Whether the system's lock is on, as the key being handled sees it.
bool caps_on();

}  // namespace sdl_windows
