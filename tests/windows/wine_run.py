#!/usr/bin/env python3
"""The Windows program's whole run under Wine: the desktop test's class of
two students and the teacher (whole_run.py), with modeltest.exe in a
Wine prefix of its own.

The same steps, the same checkpoints against the script driver's shots at
every wait, the same `zachet` byte for byte, exit status 0 and the reward
tune (recorded through SDL's file audio driver). What differs under Wine:
Wine does not hand a Caps Lock switched by a program on to the X server,
so the X server's lock stays off and the program must use its own; the
names are still typed in lower case and must come out as capitals.
"""

import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import WinePrefix  # noqa: E402
from desktop_harness import (  # noqa: E402
    DesktopProgram, Failure, Run, XServer, fresh_dir, main_guard, program_arguments)
import whole_run  # noqa: E402


def first_screen(run, shot):
    if (shot.width, shot.height) != whole_run.WINDOW_SIZE:
        raise Failure(f"the window opened at {shot.width}x{shot.height}, expected {whole_run.WINDOW_SIZE}")
    lock = "on" if run.server.caps_lock_on() else "off"
    run.note(f"window {shot.width}x{shot.height}, the X server's Caps Lock {lock}, title"
             f" '{run.program.title()}'")


# Wine's timers wake the tone generator's thread a few milliseconds late on a
# busy machine (up to 4.7 ticks, 16 ms, seen on this shared machine); the
# same code keeps within a tick on Linux.
WINE_TUNE_TICKS = 8

STEPS = whole_run.class_steps(
    {"name": first_screen, "test": whole_run.test_screen, "trail": whole_run.first_record_on_disk})


def main():
    exe, script_driver, work = program_arguments()

    def body():
        shots = whole_run.expected_shots(script_driver, STEPS, work)
        server = XServer(work)
        wine = program = None
        try:
            server.layout("us,ru")
            started = time.monotonic()
            wine = WinePrefix(server, work)
            print(f"wine prefix made in {time.monotonic() - started:.1f} s")
            cwd = fresh_dir(os.path.join(work, "windows"))
            sound = os.path.join(work, "sound.raw")
            # SDL's file audio driver, a Unix path: Wine's drive Z: is /.
            extra = dict(wine.extra_env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound)
            program = DesktopProgram(server, WinePrefix.command(exe), cwd, extra_env=extra)
            whole_run.play_class(Run(server, program, shots, work), STEPS, sound, seconds=30,
                                 tune_ticks=WINE_TUNE_TICKS)
        finally:
            if program:
                program.stop()
            if wine:
                wine.close()
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
