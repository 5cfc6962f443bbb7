#!/usr/bin/env python3
"""Failures of the results log in the desktop program's window: a `zachet`
that cannot be created, and a second copy of the program in the folder of a
running one. Each shows its message in the window (the same picture as the
headless driver's at that moment, in the same folder), waits for a key and
ends with status 1 and its line on stderr. The first copy, stopped with
SIGTERM, says so."""

import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import (  # noqa: E402
    DesktopProgram, Failure, XServer, fresh_dir, main_guard, program_arguments, read_picture)


def expected_failure_screen(script_driver, cwd, work, name):
    """The headless driver's picture of the failure in `cwd`, and its line."""
    shots = fresh_dir(os.path.join(work, "expected-" + name))
    script = os.path.join(shots, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("shot failure\nkey Enter\n")
    r = subprocess.run([script_driver, script, "--shots", shots], cwd=cwd, stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 1:
        raise Failure(f"{name}: the headless driver should fail with status 1, got {r.returncode}: {r.stderr!r}")
    return read_picture(os.path.join(shots, "failure.png")), r.stderr


def program_lines(program):
    """What the program said on stderr, without its lines about the sound."""
    return [line for line in program.stderr_text().splitlines() if "sound" not in line]


def shows_failure_then_ends(server, program_path, script_driver, cwd, work, name, line):
    expected, headless_line = expected_failure_screen(script_driver, cwd, work, name)
    if headless_line != line + "\n":
        raise Failure(f"{name}: the headless driver said {headless_line!r}, not {line!r}")
    p = DesktopProgram(server, program_path, cwd, stderr_name=f"stderr-{name}.txt")
    try:
        p.wait_for_picture(expected, name, work)
        if not p.alive():
            raise Failure(f"{name}: the program ended before a key was pressed")
        p.keys("space")
        status = p.wait_exit(10)
        lines = program_lines(p)
        if status != 1 or lines != [line]:
            raise Failure(f"{name}: status {status}, stderr {lines!r}; expected 1 and {line!r}")
        print(f"  {name}: the message in the window until a key, then status 1 and {line!r}")
    finally:
        p.stop()


def main():
    program, script_driver, work = program_arguments()

    def body():
        server = XServer(work, window_manager=True)
        try:
            server.layout("us")
            # A zachet that is a folder cannot be created.
            cwd = fresh_dir(os.path.join(work, "folder-in-the-way"))
            os.mkdir(os.path.join(cwd, "zachet"))
            shows_failure_then_ends(server, program, script_driver, cwd, work, "cannot-create",
                                    "modeltest: zachet: Is a directory")

            # A second copy in the folder of a running one.
            cwd = fresh_dir(os.path.join(work, "two-copies"))
            first = DesktopProgram(server, program, cwd)
            try:
                shows_failure_then_ends(server, program, script_driver, cwd, work, "second-copy",
                                        "modeltest: zachet: в этой папке уже запущена другая копия теста")
                if not first.alive():
                    raise Failure("the first copy ended when the second one started")
                first.proc.send_signal(signal.SIGTERM)
                status = first.wait_exit(10)
                lines = program_lines(first)
                if status != 1 or lines != ["modeltest: stopped by a signal (SIGTERM)"]:
                    raise Failure(f"SIGTERM: status {status}, stderr {lines!r}")
                with open(os.path.join(cwd, "zachet"), "rb") as f:
                    if f.read() != b"":
                        raise Failure("the first copy's zachet was changed")
                print("  the first copy, untouched, stopped by SIGTERM: status 1,"
                      " 'modeltest: stopped by a signal (SIGTERM)'")
            finally:
                first.stop()
        finally:
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
