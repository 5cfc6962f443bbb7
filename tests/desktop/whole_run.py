#!/usr/bin/env python3
"""A whole run of the desktop program in a virtual X server, as a class
would make it: two students, then the teacher ends the run.

The first student types a Cyrillic name through the system's Russian
layout; the second works on a US-only system and types with the program's
built-in layout. Both answer with the arrow keys and Enter; the teacher
presses "Ю", answers "Д" and then "Н", and leaves the roster with "Щ".
Checked: every screen on the way (against the headless driver's shots),
the window's size and its 4:3 picture, the real Caps Lock, `zachet` byte for
byte (and that each record is on disk as soon as it is written), the exit
status, the reward tune in the recorded sound, and the CPU used while the
program waits for a key.

To follow a change in the program's flow, edit `turn` and `STEPS` below.
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import (  # noqa: E402
    Answers, Checkpoint, DesktopProgram, Failure, Keys, Layout, Run, Type, Wait, XServer, fresh_dir, main_guard,
    play_steps, program_arguments, run_headless, write_picture)
import tune_analysis  # noqa: E402

RIGHT = [2, 3, 3, 2, 4, 2, 3, 4, 2, 2, 1, 3, 2, 3, 4, 3]
WRONG_FOR_B = {0: 1, 4: 1, 8: 4, 15: 1}  # question index -> option chosen instead
ANSWERS_B = [WRONG_FOR_B.get(i, o) for i, o in enumerate(RIGHT)]

WINDOW_SIZE = (960, 720)  # what the program opens on a 1920x1080 desktop
IDLE_SECONDS = 5
IDLE_LIMIT_PERCENT = 5.0  # the aim is below 2; the margin keeps a loaded machine from failing the run


def record(name, grade, trail):
    return f'"{name:<12}",{grade},"{trail}"\r\n'.encode("cp866")


FIRST_RECORD = record("ИВАНОВ", 5, "+" * 16)
EXPECTED_ZACHET = FIRST_RECORD + record("ЩЕРБАКОВА", 4, "-+++-+++-++++++-")


# --- checks made at checkpoints ---------------------------------------------------


def first_screen(run, shot):
    if not run.server.caps_lock_on():
        raise Failure("Caps Lock is not on at the name entry (xset q)")
    if (shot.width, shot.height) != WINDOW_SIZE:
        raise Failure(f"the window opened at {shot.width}x{shot.height}, expected {WINDOW_SIZE}")
    run.note(f"window {shot.width}x{shot.height}, Caps Lock on, title '{run.program.title()}'")


def test_screen(run, shot):
    if (shot.width, shot.height) != WINDOW_SIZE:
        raise Failure(f"the test screen is shown at {shot.width}x{shot.height}, expected {WINDOW_SIZE}")
    write_picture(shot, os.path.join(run.work, "test-screen.png"))
    before_cpu, before = run.program.cpu_seconds(), time.monotonic()
    time.sleep(IDLE_SECONDS)
    used, wall = run.program.cpu_seconds() - before_cpu, time.monotonic() - before
    percent = 100 * used / wall
    run.note(f"idle CPU while waiting for an answer: {percent:.2f}% of a core ({used:.2f} s in {wall:.1f} s)")
    if percent >= IDLE_LIMIT_PERCENT:
        raise Failure(f"the program used {percent:.1f}% of a core while waiting for a key")


def first_record_on_disk(run, shot):
    with open(os.path.join(run.program.cwd, "zachet"), "rb") as f:
        on_disk = f.read()
    if on_disk != FIRST_RECORD:
        raise Failure(f"after the first student zachet holds {on_disk!r}, expected {FIRST_RECORD!r}")
    run.note("the first student's record is on disk before the teacher's key")


# --- the run --------------------------------------------------------------------


def turn(student, name, answers, grade, checks=None):
    """One student's turn, from the name entry to the next-student question."""
    checks = checks or {}
    steps = [
        Checkpoint(f"{student}-name", checks.get("name")),
        Type(name),
        Keys("Return"),
        Checkpoint(f"{student}-rules"),
        Keys("space"),
        Checkpoint(f"{student}-word1"),
        Keys("Return"),
        Checkpoint(f"{student}-word2"),
        Keys("Return"),
        Checkpoint(f"{student}-test", checks.get("test")),
        Answers(answers),
        Wait(2.5),  # the two seconds after the last answer
    ]
    if grade == 5:
        steps += [Checkpoint(f"{student}-grade"), Keys("space")]
    steps += [Checkpoint(f"{student}-trail", checks.get("trail")), Type("Ю"), Checkpoint(f"{student}-next")]
    return steps


def class_steps(first_turn_checks):
    """The whole run: the first student through the system's layout, the
    second through the built-in one, the teacher's keys and the roster."""
    return (
        [Layout("system")]
        + turn("a", "ИВАНОВ", RIGHT, 5, first_turn_checks)
        + [Layout("builtin"), Type("Д"), Keys("Return")]
        + turn("b", "ЩЕРБАКОВА", ANSWERS_B, 4)
        + [Type("Н"), Keys("Return"), Checkpoint("roster"), Layout("system"), Type("Щ")]
    )


STEPS = class_steps({"name": first_screen, "test": test_screen, "trail": first_record_on_disk})


def expected_shots(script_driver, steps, work):
    """The script driver's shots of the steps' checkpoints, after checking
    that the steps still make the run they describe."""
    status, zachet, shots, stderr = run_headless(script_driver, steps, os.path.join(work, "headless"))
    if status != 0 or zachet != EXPECTED_ZACHET:
        raise Failure(f"the steps no longer fit the program's flow: the headless run ended with status"
                      f" {status}, zachet {zachet!r}\n{stderr}")
    return shots


def play_class(run, steps, sound, seconds=20, tune_ticks=1):
    """Plays the steps on the started program, then checks how the run
    ended: exit status 0, `zachet` byte for byte, the reward tune in the
    recorded sound, each tone and gap within `tune_ticks` ticks."""
    status, took = play_steps(run, steps, seconds)
    print(f"the run took {took:.1f} s")
    if status != 0:
        raise Failure(f"exit status {status}, expected 0; stderr:\n{run.program.stderr_text()}")
    with open(os.path.join(run.program.cwd, "zachet"), "rb") as f:
        got = f.read()
    if got != EXPECTED_ZACHET:
        raise Failure(f"zachet holds {got!r}, expected {EXPECTED_ZACHET!r}")
    print("zachet as expected:", got.decode("cp866").replace("\r\n", " | "))
    problems, report = tune_analysis.check_tune(tune_analysis.read_samples(sound), ticks=tune_ticks)
    print("reward tune:", report)
    if problems:
        raise Failure("the reward tune as recorded: " + "; ".join(problems))


def main():
    program, script_driver, work = program_arguments()

    def body():
        shots = expected_shots(script_driver, STEPS, work)
        server = XServer(work)
        desktop = None
        try:
            server.layout("us,ru")
            cwd = fresh_dir(os.path.join(work, "desktop"))
            sound = os.path.join(work, "sound.raw")
            desktop = DesktopProgram(server, program, cwd, audio_file=sound)
            play_class(Run(server, desktop, shots, work), STEPS, sound)
        finally:
            if desktop:
                desktop.stop()
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
