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
from desktop_harness import Failure, fresh_dir, need_tools  # noqa: E402
from failure_window import expected_failure_screen  # noqa: E402,F401

# The leaf of the folders the failure screens are tested in. The screen
# shows the folder's path, cut at its start to fill one line; this name
# alone fills the line, so the window under Wine ("Z:\\...") and the script
# driver on Linux ("/tmp/...") show the same line, and the same picture.
FOLDER_NAME = "a-folder-whose-name-alone-fills-the-folder-line-of-the-failure-screen"

ANOTHER_COPY = "modeltest: zachet: another copy of the test is running in this folder"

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

