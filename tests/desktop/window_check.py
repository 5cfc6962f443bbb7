#!/usr/bin/env python3
"""The desktop program's window under a window manager: full screen on and
off (F11, Alt+Enter), resizing with the picture kept at 4:3 and centred on
black, redrawing after being covered, and the ways the program ends besides
the roster: closing the window, SIGTERM, Ctrl+C in a line entry, the
connection to the X server breaking as the program writes, and the X server
going away (status 1 and a line on stderr each). Also: with no usable sound the program says so
in one line and goes on."""

import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import (  # noqa: E402
    Checkpoint, DesktopProgram, Failure, XRelay, XServer, differences, fresh_dir, main_guard, program_arguments,
    run_headless, sample_picture)

SCREEN = (1920, 1080)


def wait_for_size(program, size, what):
    program.server.wait_until(lambda: program.size() == size, 10, f"the window to become {size} ({what})")


def picture(program, expected, name, work, tolerance=24):
    shot = program.wait_for_picture(expected, name, work, seconds=15, tolerance=tolerance)
    print(f"  {name}: {shot.width}x{shot.height}, the picture at 4:3 in the middle, black around it")


def cover_window(server, program, expected):
    """Covers part of the program's window with another one until the
    window shows less than its picture, then takes the cover away and waits
    until the window manager has let go of it too (its frame stays on the
    screen, and it stays the selected window, until then)."""
    cover = subprocess.Popen(["xmessage", "-geometry", "500x400+600+300", "covering the program"],
                             env=server.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    found = []
    try:
        def cover_shown():
            found[:] = server.x(["xdotool", "search", "--onlyvisible", "--class", "xmessage"],
                                check=False).split()
            return found != []
        server.wait_until(cover_shown, 10, "the covering window")
        server.wait_until(lambda: differences(sample_picture(program.screenshot(), expected.width, expected.height),
                                              expected)[0] > 0,
                          10, "the covering window to hide part of the picture")
    finally:
        cover.terminate()
        cover.wait()
    cover_ids = {int(w) for w in found}
    server.wait_until(lambda: not cover_ids & set(server.managed_windows()), 10,
                      "the window manager to let go of the covering window")


def check_window(server, program_path, expected, work):
    cwd = fresh_dir(os.path.join(work, "window"))
    p = DesktopProgram(server, program_path, cwd)
    try:
        picture(p, expected, "opened", work)
        p.keys("F11")
        wait_for_size(p, SCREEN, "F11")
        picture(p, expected, "full-screen", work)
        p.keys("alt+Return")
        wait_for_size(p, (960, 720), "Alt+Enter")
        picture(p, expected, "windowed-again", work)
        p.keys("alt+Return")
        wait_for_size(p, SCREEN, "Alt+Enter")
        picture(p, expected, "full-screen-again", work)
        p.keys("F11")
        wait_for_size(p, (960, 720), "F11")
        # To the top left first: a screenshot only sees what is on the screen.
        server.x(["xdotool", "windowmove", p.window, "0", "0"])
        # At 1280x1000 each pixel's centre shows its own colour exactly; at
        # the other two sizes the smooth step gives it at least 58% of it.
        for w, h, tolerance in [(1280, 1000, 24), (1200, 600, 110), (700, 700, 110)]:
            server.x(["xdotool", "windowsize", p.window, str(w), str(h)])
            wait_for_size(p, (w, h), "resized")
            picture(p, expected, f"resized-{w}x{h}", work, tolerance)
        server.x(["xdotool", "windowsize", p.window, "960", "720"])
        wait_for_size(p, (960, 720), "resized")
        cover_window(server, p, expected)
        picture(p, expected, "uncovered", work)
        # Closing the window, as the window manager's close does (evilwm:
        # Ctrl+Alt+Esc sends WM_DELETE_WINDOW to the window it has selected,
        # which is none just after the cover went, until the pointer's
        # entering the program's window or the click below selects it).
        p.select()
        p.keys("ctrl+alt+Escape")
        expect_ending(p, "closing the window", "modeltest: the window was closed")
    finally:
        p.stop()



def expect_ending(p, what, line):
    """The program ends within 10 s with status 1 and `line` on stderr."""
    status = p.wait_exit(10)
    message = p.stderr_text()
    if status != 1 or line not in message:
        raise Failure(f"{what}: status {status}, stderr {message!r}")
    print(f"  {what}: status 1, {line!r}")

def check_endings(server, program_path, expected, work):
    # SIGTERM while waiting for the name, with no usable sound at all.
    cwd = fresh_dir(os.path.join(work, "sigterm"))
    p = DesktopProgram(server, program_path, cwd, extra_env={"SDL_AUDIODRIVER": "no-such-driver"})
    try:
        picture(p, expected, "without-sound", work)
        p.proc.send_signal(signal.SIGTERM)
        status = p.wait_exit(10)
        lines = p.stderr_text().splitlines()
        sound_lines = [line for line in lines if "sound" in line]
        if len(sound_lines) != 1 or not sound_lines[0].startswith("modeltest: no sound"):
            raise Failure(f"without sound the program should say so in one line; stderr: {lines!r}")
        if status != 1 or "modeltest: stopped by a signal (SIGTERM)" not in lines:
            raise Failure(f"SIGTERM: status {status}, stderr {lines!r}")
        with open(os.path.join(cwd, "zachet"), "rb") as f:
            if f.read() != b"":
                raise Failure("zachet should be empty after a run that ended before any student")
        print(f"  no sound: {sound_lines[0]!r}; SIGTERM: status 1, 'modeltest: stopped by a signal (SIGTERM)'")
    finally:
        p.stop()

    # Ctrl+C in the name entry.
    cwd = fresh_dir(os.path.join(work, "break"))
    p = DesktopProgram(server, program_path, cwd)
    try:
        picture(p, expected, "before-break", work)
        p.keys("ctrl+c")
        expect_ending(p, "Ctrl+C in the name entry", "modeltest: *Break*")
    finally:
        p.stop()


def check_requests_refused(server, program_path, expected, work):
    """The connection to the X server breaks while the program writes to it
    (the server has just gone, and the program has not read of it yet): the
    program ends with status 1 and the same line as when the server goes,
    not by a signal."""
    relay = XRelay(server)
    try:
        cwd = fresh_dir(os.path.join(work, "requests-refused"))
        p = DesktopProgram(server, program_path, cwd, extra_env={"DISPLAY": relay.display})
        try:
            picture(p, expected, "before-the-requests-are-refused", work)
            if relay.connections() == 0:
                raise Failure("the program did not connect through the relay")
            relay.stop_taking_requests()
            # The letter is drawn: the program's first write after the break.
            p.keys("a")
            expect_ending(p, "the X server stopped taking requests", "modeltest: the display was lost")
        finally:
            p.stop()
    finally:
        relay.close()


def check_display_lost(server, program_path, expected, work):
    """The X server goes away under the program: it ends at once, with
    status 1 and a line on stderr (instead of hanging on the lost server)."""
    cwd = fresh_dir(os.path.join(work, "display-lost"))
    p = DesktopProgram(server, program_path, cwd)
    try:
        picture(p, expected, "before-the-server-goes", work)
        server.close()
        expect_ending(p, "the X server went away", "modeltest: the display was lost")
    finally:
        p.stop()


def main():
    program, script_driver, work = program_arguments()

    def body():
        # The screen the program waits on first: the name entry.
        steps = [Checkpoint("name")]
        _, _, shots, _ = run_headless(script_driver, steps, os.path.join(work, "headless"))
        server = XServer(work, window_manager=True)
        try:
            server.layout("us")
            check_window(server, program, shots["name"], work)
            check_endings(server, program, shots["name"], work)
            check_requests_refused(server, program, shots["name"], work)
            check_display_lost(server, program, shots["name"], work)  # the last: it ends the server
        finally:
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
