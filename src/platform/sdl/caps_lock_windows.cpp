#include "platform/sdl/caps_lock_windows.hpp"

#include <windows.h>

namespace sdl_windows {

bool caps_on() { return (GetKeyState(VK_CAPITAL) & 1) != 0; }

bool lock_caps() {
  if (caps_on()) return true;
  INPUT press[2] = {};
  press[0].type = press[1].type = INPUT_KEYBOARD;
  press[0].ki.wVk = press[1].ki.wVk = VK_CAPITAL;
  press[1].ki.dwFlags = KEYEVENTF_KEYUP;
  if (SendInput(2, press, sizeof(INPUT)) != 2) return false;
  // The two keys arrive in this thread's queue a moment later; taking them
  // out here updates the thread's key state (which the lock is read back
  // from) without the window seeing a Caps Lock key the user never pressed.
  // Any other key that comes meanwhile goes to the window as usual.
  const ULONGLONG deadline = GetTickCount64() + 250;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
      if (m.wParam == VK_CAPITAL) {
        if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) return caps_on();
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return caps_on();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_KEY);
  }
}

}  // namespace sdl_windows
