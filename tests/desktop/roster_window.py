#!/usr/bin/env python3
"""An earlier class's roster in the desktop program's window
(`modeltest --roster FILE`): a kept run of 16 students shows its two pages,
each the same picture as the headless driver's `--roster` of the same file,
PgDn and PgUp turn them, and the teacher's "Щ" ends the program with status
0. The title names the file. Not a byte of the folder changes. A file that
is not there shows the failure screen until a key, then status 1."""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import (  # noqa: E402
    RUSSIAN_KEYS, DesktopProgram, Failure, XServer, fresh_dir, main_guard, program_arguments, read_picture)

KEPT = os.path.join("zachet-runs", "zachet-20250304-091500")


def record(name, grade, trail):
    return f'"{name:<12}",{grade},"{trail}"\r\n'.encode("cp866")


def listing(folder):
    """Every file and folder below `folder`, with its bytes and time of change."""
    found = {}
    for top, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(top, name)
            info = os.stat(path)
            data = open(path, "rb").read() if name in files else None
            found[os.path.relpath(path, folder)] = (info.st_mtime_ns, data)
    return found


def headless_shots(script_driver, cwd, work, name, file, steps):
    """The headless driver's shots of `--roster file` in `cwd`, and its status."""
    shots = fresh_dir(os.path.join(work, "expected-" + name))
    script = os.path.join(shots, "script.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(steps) + "\n")
    r = subprocess.run([script_driver, script, "--shots", shots, "--roster", file], cwd=cwd,
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return shots, r.returncode, r.stderr


def main():
    program, script_driver, work = program_arguments()

    def body():
        cwd = fresh_dir(os.path.join(work, "class"))
        os.mkdir(os.path.join(cwd, "zachet-runs"))
        with open(os.path.join(cwd, KEPT), "wb") as f:
            for k in range(1, 17):
                right = 16 - k % 5
                f.write(record(f"УЧЕНИК {k:02}", 5 if right == 16 else 4, "+" * right + "-" * (16 - right)))
        with open(os.path.join(cwd, "zachet"), "wb") as f:
            f.write(record("ИВАНОВ", 4, "+" * 13 + "-" * 3))

        shots, status, err = headless_shots(script_driver, cwd, work, "roster", KEPT,
                                            ["shot page1", "key PgDn", "shot page2", "type Щ"])
        if status != 0:
            raise Failure(f"the headless driver's roster ended with status {status}: {err!r}")
        page1 = read_picture(os.path.join(shots, "page1.png"))
        page2 = read_picture(os.path.join(shots, "page2.png"))
        before = listing(cwd)

        server = XServer(work, window_manager=True)
        try:
            server.layout("us")
            p = DesktopProgram(server, [program, "--roster", KEPT], cwd, stderr_name="../stderr-roster.txt")
            try:
                p.wait_for_picture(page1, "page1", work)
                title = p.title()
                if KEPT not in title:
                    raise Failure(f"the window's title {title!r} does not name {KEPT}")
                p.keys("Next")
                p.wait_for_picture(page2, "page2", work)
                p.keys("Prior")
                p.wait_for_picture(page1, "page1-again", work)
                # "Щ" in the program's own Russian layout (F12), a capital.
                p.keys("F12", "shift+" + RUSSIAN_KEYS["щ"])
                status = p.wait_exit(10)
                if status != 0:
                    raise Failure(f"the roster ended with status {status}: {p.stderr_text()!r}")
                print(f"  the two pages as the driver's, title {title!r}, status 0 after Щ")
            finally:
                p.stop()
            if listing(cwd) != before:
                raise Failure("the roster changed the folder")
            print("  the folder is unchanged")

            shots, status, err = headless_shots(script_driver, cwd, work, "missing", "missing",
                                                ["shot failure", "key Enter"])
            if status != 1:
                raise Failure(f"the headless driver should fail with status 1, got {status}: {err!r}")
            p = DesktopProgram(server, [program, "--roster", "missing"], cwd, stderr_name="../stderr-missing.txt")
            try:
                p.wait_for_picture(read_picture(os.path.join(shots, "failure.png")), "failure", work)
                p.keys("space")
                status = p.wait_exit(10)
                lines = [line for line in p.stderr_text().splitlines() if "sound" not in line]
                if status != 1 or lines != ["modeltest: missing: No such file or directory"]:
                    raise Failure(f"a missing file: status {status}, stderr {lines!r}")
                print("  a missing file: the failure screen until a key, then status 1")
            finally:
                p.stop()
            if listing(cwd) != before:
                raise Failure("the failed roster changed the folder")
        finally:
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
