#!/usr/bin/env python3
"""The desktop program is lean and never too small to read, under a window
manager in a virtual X server (no graphics card): at the name entry it
takes at most 30 MB resident and two threads (the program's and the sound's)
and has no OpenGL library loaded; its window asks the window manager for a
minimum size of 640x480, and made smaller it keeps that size with the
picture whole, with or without a window manager."""

import os
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import (  # noqa: E402
    Checkpoint, DesktopProgram, Failure, XServer, fresh_dir, main_guard, program_arguments, run_headless)

MOST_RESIDENT_KB = 30 * 1024
MOST_THREADS = 2
MINIMUM = (640, 480)


def status_fields(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def check_lean(program):
    fields = status_fields(program.proc.pid)
    resident_kb = int(fields["VmRSS"].split()[0])
    threads = int(fields["Threads"])
    with open(f"/proc/{program.proc.pid}/maps") as f:
        gl = sorted({line.split()[-1] for line in f
                     if re.search(r"/lib(GL|GLX|EGL|LLVM|gallium)[^/]*$|_dri\.so$", line.split()[-1])})
    print(f"  at the name entry: {resident_kb / 1024:.1f} MB resident, {threads} threads, GL libraries: {gl}")
    if resident_kb > MOST_RESIDENT_KB:
        raise Failure(f"{resident_kb} kB resident at the name entry, more than {MOST_RESIDENT_KB} kB")
    if threads > MOST_THREADS:
        raise Failure(f"{threads} threads at the name entry, more than {MOST_THREADS}")
    if gl:
        raise Failure(f"OpenGL is loaded to show the picture: {gl}")


def check_minimum_hint(server, program):
    """The window asks the window manager for its minimum size, and a
    request for less gives it that size."""
    hints = server.x(["xprop", "-id", program.window, "WM_NORMAL_HINTS"])
    m = re.search(r"minimum size: (\d+) by (\d+)", hints)
    if not m or (int(m.group(1)), int(m.group(2))) != MINIMUM:
        raise Failure(f"the window should ask for a minimum size of {MINIMUM}; WM_NORMAL_HINTS: {hints!r}")
    server.x(["xdotool", "windowsize", program.window, "300", "200"])
    server.wait_until(lambda: program.size() == MINIMUM, 10, f"the window to stop at {MINIMUM}")
    print(f"  the window asks for at least {MINIMUM[0]}x{MINIMUM[1]}; asked for 300x200 under the window"
          f" manager it is {MINIMUM[0]}x{MINIMUM[1]}")


def check_kept_minimum(server, program, expected, work):
    """With no window manager to hold the minimum, a window made smaller
    grows back to it by itself, the picture whole."""
    server.x(["xdotool", "windowmove", program.window, "0", "0"])
    server.x(["xdotool", "windowsize", program.window, "300", "200"])
    server.wait_until(lambda: program.size() == MINIMUM, 10, f"the window to grow back to {MINIMUM}")
    # 640 across is the picture's own width: every pixel's centre shows its
    # own colour; 480 down, the smooth step shares the rows a little.
    shot = program.wait_for_picture(expected, "smallest", work, seconds=15, tolerance=110)
    print(f"  made 300x200 with no window manager, the window grows back to {shot.width}x{shot.height},"
          f" the picture whole")


def main():
    program, script_driver, work = program_arguments()

    def body():
        _, _, shots, _ = run_headless(script_driver, [Checkpoint("name")], os.path.join(work, "headless"))
        server = XServer(work, window_manager=True)
        try:
            server.layout("us")
            cwd = fresh_dir(os.path.join(work, "program"))
            # Sound on (into a file), as on a PC with a sound card: its
            # thread counts.
            p = DesktopProgram(server, program, cwd, audio_file=os.path.join(cwd, "sound.raw"))
            try:
                p.wait_for_picture(shots["name"], "name", work, seconds=15)
                check_lean(p)
                check_minimum_hint(server, p)
            finally:
                p.stop()
        finally:
            server.close()
        server = XServer(work)
        try:
            p = DesktopProgram(server, program, fresh_dir(os.path.join(work, "bare")))
            try:
                p.wait_for_picture(shots["name"], "name-bare", work, seconds=15)
                check_kept_minimum(server, p, shots["name"], work)
            finally:
                p.stop()
        finally:
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
