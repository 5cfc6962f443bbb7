"""The Windows program under Wine, in the desktop tests' virtual X server.

Everything about the window (finding it, keys, screenshots, comparing with
the script driver's shots) is the desktop harness's; this adds a Wine
prefix of the test's own and the command line that starts modeltest.exe in
it. The prefix lives in the test's work directory and its Wine server is
stopped at the end, so nothing is left running and nothing is shared with
another Wine user of the machine.
"""

import os
import subprocess
import sys

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
DESKTOP_TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop")
sys.path.insert(0, DESKTOP_TESTS)
import time  # noqa: E402

from desktop_harness import (  # noqa: E402
    Failure, Image, black_outside_picture, differences, fresh_dir, need_tools, sample_picture, write_picture)
from failure_window import expected_failure_screen  # noqa: E402,F401

# The leaf of the folders the failure screens are tested in: a long name, so
# that the folder takes more than one row of the screen.
FOLDER_NAME = "a-folder-whose-name-alone-fills-the-folder-line-of-the-failure-screen"

# Where the failure screen shows the folder (640x350, cells of 8x14): from
# the row of "Папка: " (after those seven characters) to the blank row
# above the red line of what failed, across the panel's text.
FOLDER_ROW = 8
TEXT_COLUMN = 8
TEXT_WIDTH = 66
LABEL_WIDTH = 7
RED = (170, 0, 0)

ANOTHER_COPY = "modeltest: zachet: в этой папке уже запущена другая копия теста"

# No Wine debugging output, and no desktop menu entries written for the prefix.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "winemenubuilder.exe=d"}


def need_program(exe):
    """The cross-built program must be there: it is not built by cmake."""
    if not os.path.isfile(exe):
        raise Failure(f"{exe} is missing: run scripts/build-windows.sh first")


def program_lines(program):
    """What the program said on stderr as itself ("modeltest: ..."), but
    for its line about the sound (Wine has no sound card here)."""
    return [line for line in program.stderr_text().splitlines()
            if line.startswith("modeltest:") and not line.startswith("modeltest: no sound")]


class WinePrefix:
    """A fresh Wine prefix (about 7 s to make) under `work`, used with the
    X server `server`."""

    def __init__(self, server, work):
        need_tools("wine", "wineserver", "wineboot")
        self.prefix = fresh_dir(os.path.join(work, "wine-prefix"))
        self.env = dict(server.env, WINEPREFIX=self.prefix, **WINE_ENV)
        self.log_path = os.path.join(work, "wine.log")
        with open(self.log_path, "w") as log:
            r = subprocess.run(["wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL, stdout=log,
                               stderr=log, timeout=180)
        if r.returncode != 0:
            raise Failure(f"wineboot could not make the prefix {self.prefix} (status {r.returncode}, see"
                          f" {self.log_path})")
        self.wait_idle()

    def extra_env(self):
        """What a program started in this prefix needs besides the X server's
        environment."""
        return {"WINEPREFIX": self.prefix, **WINE_ENV}

    @staticmethod
    def command(exe):
        return ["wine", os.path.abspath(exe)]

    def wait_idle(self):
        """Waits until the prefix's Wine server has ended (it lingers a few
        seconds after its last program)."""
        subprocess.run(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL, timeout=120)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=60)
        self.wait_idle()


def folder_rows(picture):
    """The rows (from 1) of the folder on the failure screen `picture`."""
    x0, x1 = (TEXT_COLUMN - 1) * 8, (TEXT_COLUMN - 1 + TEXT_WIDTH) * 8
    for row in range(FOLDER_ROW + 1, 21):
        if any(picture.pixel(x, y) == RED for y in range((row - 1) * 14, row * 14) for x in range(x0, x1)):
            return range(FOLDER_ROW, row - 1)
    raise Failure("the failure screen has no red line of what failed")


def without_folder(picture, rows):
    """`picture` with the folder's path (not its label) painted over and the
    rows under the folder moved up to follow its first row, as if the
    folder took one row; the rows left at the bottom of the text are blank."""
    rgb = bytearray(picture.rgb)
    x0, x1 = (TEXT_COLUMN - 1) * 8, (TEXT_COLUMN - 1 + TEXT_WIDTH) * 8
    x_label = x0 + LABEL_WIDTH * 8
    line = 3 * picture.width

    def cells(row, dy, a, b):
        y = (row - 1) * 14 + dy
        return slice(y * line + 3 * a, y * line + 3 * b)

    extra = len(rows) - 1
    blank_row = rows[-1] + 1  # the blank row between the folder and what failed
    for dy in range(14):
        rgb[cells(FOLDER_ROW, dy, x_label, x1)] = bytes(3 * (x1 - x_label))
        for row in range(FOLDER_ROW + 1, 21):
            source = row + extra if row + extra <= 20 else blank_row
            rgb[cells(row, dy, x0, x1)] = picture.rgb[cells(source, dy, x0, x1)]
    return Image(picture.width, picture.height, bytes(rgb))


def folder_lines(path):
    """How many rows the screen gives the folder `path` when nothing else
    presses on it: "Папка: " and the path, each row broken after its last
    separator when that keeps at least half of it, else at its end."""
    text, lines = "Папка: " + path, 1
    while len(text) > TEXT_WIDTH:
        cut = max(text.rfind("/", 0, TEXT_WIDTH), text.rfind("\\", 0, TEXT_WIDTH)) + 1
        if cut < TEXT_WIDTH // 2:
            cut = TEXT_WIDTH
        text, lines = text[cut:], lines + 1
    return lines


def windows_path(folder):
    """The folder as Wine names it (drive Z: is /)."""
    return "Z:" + folder.replace("/", "\\")


def wait_for_failure_picture(program, expected, name, work, folder, seconds=30):
    """Waits until the window shows the script driver's failure screen
    `expected`: the folder's path is Windows' there ("Z:\\...\\") and
    Linux's in `expected` ("/.../"), and may take another number of rows, so
    it is left out of the comparison; everything else, the label "Папка: "
    included, is the same pixel for pixel, no row of the folder is blank,
    and the window gives the folder the rows its Windows path `folder`
    needs."""
    want = without_folder(expected, folder_rows(expected))
    deadline = time.time() + seconds
    while True:
        shot = program.screenshot()
        sampled = sample_picture(shot, expected.width, expected.height)
        try:
            rows = folder_rows(sampled)
            count, first = differences(without_folder(sampled, rows), want)
        except Failure:
            count, first = sampled.width * sampled.height, "no red line of what failed"
        outside, where = black_outside_picture(shot)
        if count == 0 and outside == 0:
            if len(rows) != folder_lines(folder):
                write_picture(sampled, os.path.join(work, f"failed-{name}-sampled.png"))
                raise Failure(f"checkpoint {name}: the folder {folder} takes {len(rows)} rows in the window,"
                              f" not {folder_lines(folder)}")
            # The folder's rows are not blank in the window.
            for row in rows:
                first = TEXT_COLUMN - 1 + (LABEL_WIDTH if row == FOLDER_ROW else 0)
                if all(sampled.pixel(x, y) == sampled.pixel(first * 8, (row - 1) * 14)
                       for y in range((row - 1) * 14, row * 14)
                       for x in range(first * 8, (TEXT_COLUMN - 1 + TEXT_WIDTH) * 8)):
                    raise Failure(f"checkpoint {name}: the folder's row {row} is blank in the window")
            return shot
        program.still_waiting_for_picture(
            name, deadline, seconds, f"{count} of the picture's pixels but the folder's, first {first};"
            f" {outside} outside it", work, shot, sampled, expected)
        time.sleep(0.15)
