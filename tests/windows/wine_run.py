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

Around the class, the log's safety as a teacher meets it: at the first
name entry a second copy is started in the same folder, shows the "another
copy" screen (the script driver's picture of it, made while this test holds
the lock of a log), waits for a key and ends with status 1, the first copy
untouched; after the class a restart keeps the finished run in
zachet-runs\\ byte for byte and starts with an empty log.
"""

import fcntl
import os
import re
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import (  # noqa: E402
    ANOTHER_COPY, FOLDER_NAME, WinePrefix, expected_failure_screen, need_program, program_lines,
    wait_for_failure_picture, windows_path)
from desktop_harness import (  # noqa: E402
    DesktopProgram, Failure, Run, XServer, fresh_dir, main_guard, program_arguments)
import whole_run  # noqa: E402

KEPT_NAME = re.compile(r"zachet-\d{8}-\d{6}(-\d+)?$")


def first_screen(run, shot):
    if (shot.width, shot.height) != whole_run.WINDOW_SIZE:
        raise Failure(f"the window opened at {shot.width}x{shot.height}, expected {whole_run.WINDOW_SIZE}")
    lock = "on" if run.server.caps_lock_on() else "off"
    run.note(f"window {shot.width}x{shot.height}, the X server's Caps Lock {lock}, title"
             f" '{run.program.title()}'")


class SecondCopy:
    """At the first name entry (the first copy holds the log by then), a
    second copy in the same folder."""

    def __init__(self, script_driver, command, extra_env):
        self.script_driver, self.command, self.extra_env = script_driver, command, extra_env

    def __call__(self, run, shot):
        first_screen(run, shot)
        # The script driver's picture of the same failure: a log of that
        # name, locked by this test.
        folder = fresh_dir(os.path.join(run.work, "headless-second-copy", FOLDER_NAME))
        with open(os.path.join(folder, "zachet"), "wb") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            expected, line = expected_failure_screen(self.script_driver, folder, run.work, "second-copy")
        if line != ANOTHER_COPY + "\n":
            raise Failure(f"the script driver said {line!r} beside a locked log")
        cwd = run.program.cwd
        second = DesktopProgram(run.server, self.command, cwd, stderr_name="stderr-second.txt",
                                extra_env=dict(self.extra_env,
                                               SDL_DISKAUDIOFILE=os.path.join(run.work, "sound-second.raw")))
        try:
            wait_for_failure_picture(second, expected, "second-copy", run.work, windows_path(cwd))
            if not second.alive():
                raise Failure("the second copy ended before a key was pressed")
            second.keys("space")
            status = second.wait_exit(20)
            lines = program_lines(second)
            if status != 1 or lines != [ANOTHER_COPY]:
                raise Failure(f"the second copy: status {status}, stderr {lines!r}; expected 1 and {ANOTHER_COPY!r}")
        finally:
            second.stop()
        if not run.program.alive():
            raise Failure("the first copy ended when the second one started")
        with open(os.path.join(cwd, "zachet"), "rb") as f:
            if f.read() != b"":
                raise Failure("the second copy changed the first copy's zachet")
        if os.path.exists(os.path.join(cwd, "zachet-runs")):
            raise Failure("the second copy made zachet-runs")
        run.program.focus()
        run.note(f"a second copy in the same folder: its message in the window until a key, then status 1"
                 f" and {ANOTHER_COPY!r}; the first copy's log untouched")


def restart_keeps_the_run(server, command, cwd, extra_env, shots, work):
    """Starts the program again where the class has just finished: the
    finished run is kept in zachet-runs, the new run's log is empty."""
    again = DesktopProgram(server, command, cwd, stderr_name="stderr-restart.txt",
                           extra_env=dict(extra_env, SDL_DISKAUDIOFILE=os.path.join(work, "sound-restart.raw")))
    try:
        again.wait_for_picture(shots["a-name"], "restart", work)
        runs = os.path.join(cwd, "zachet-runs")
        kept = sorted(os.listdir(runs)) if os.path.isdir(runs) else []
        if len(kept) != 1 or not KEPT_NAME.match(kept[0]):
            raise Failure(f"after a restart zachet-runs holds {kept}, expected one zachet-YYYYMMDD-HHMMSS")
        with open(os.path.join(runs, kept[0]), "rb") as f:
            got = f.read()
        if got != whole_run.EXPECTED_ZACHET:
            raise Failure(f"the kept run zachet-runs\\{kept[0]} holds {got!r}")
        with open(os.path.join(cwd, "zachet"), "rb") as f:
            if f.read() != b"":
                raise Failure("the restarted program's zachet is not empty")
        print(f"a restart keeps the class in zachet-runs\\{kept[0]}, byte for byte, and empties zachet")
    finally:
        again.stop()


# Wine's timers wake the tone generator's thread a few milliseconds late on a
# busy machine (4.7 ticks, and once 9.6 ticks over the whole tune, seen on
# this shared machine); the same code keeps within a tick on Linux. Pitches
# are still held to 1 Hz.
WINE_TUNE_TICKS = 16


def main():
    exe, script_driver, work = program_arguments()

    def body():
        need_program(exe)
        server = XServer(work)
        wine = program = None
        try:
            server.layout("us,ru")
            started = time.monotonic()
            wine = WinePrefix(server, work)
            print(f"wine prefix made in {time.monotonic() - started:.1f} s")
            cwd = fresh_dir(os.path.join(work, FOLDER_NAME))
            sound = os.path.join(work, "sound.raw")
            # SDL's file audio driver, a Unix path: Wine's drive Z: is /.
            extra = dict(wine.extra_env(), SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=sound)
            command = WinePrefix.command(exe)
            steps = whole_run.class_steps({"name": SecondCopy(script_driver, command, extra),
                                           "test": whole_run.test_screen, "trail": whole_run.first_record_on_disk})
            shots = whole_run.expected_shots(script_driver, steps, work)
            program = DesktopProgram(server, command, cwd, extra_env=extra)
            whole_run.play_class(Run(server, program, shots, work), steps, sound, seconds=30,
                                 tune_ticks=WINE_TUNE_TICKS)
            restart_keeps_the_run(server, command, cwd, extra, shots, work)
        finally:
            if program:
                program.stop()
            if wine:
                wine.close()
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
