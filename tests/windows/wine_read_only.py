#!/usr/bin/env python3
"""The Windows program under Wine, started in a folder it may not write,
empty or holding an earlier run's `zachet`: it shows in its window why it
cannot go on (the same picture as the script driver's in such a folder:
the log cannot be created, or cannot be written when it is there), waits
for a key, then ends with status 1 and its line on stderr ("modeltest:
zachet: ..."), and leaves the folder as it was.

Wine runs as root here, and root ignores permission bits, so the folder is
made read-only as a file system: a read-only bind mount in a mount
namespace of the program's own (unshare -m). Wine's server opens the files
for the program, so it must start inside that namespace too: the prefix's
server is stopped first. Wine reports such a folder as one the user may
not write, and the script driver's picture of that failure is taken as a
user without the right to write its folder.
"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_harness import (  # noqa: E402
    FOLDER_NAME, WinePrefix, need_program, program_lines, wait_for_failure_picture, windows_path)
from desktop_harness import (  # noqa: E402
    DesktopProgram, Failure, XServer, fresh_dir, main_guard, need_tools, program_arguments, read_picture)

SKIP = 77
# Wine reports a file system mounted read-only as access denied, as
# Windows does for a folder the user may not write.
EXPECTED_LINE = "modeltest: zachet: Permission denied"
NOBODY = "65534"


def read_only(folder):
    """The shell commands that make `folder` read-only in this namespace."""
    q = subprocess.list2cmdline
    return f"mount --bind {q([folder])} {q([folder])} && mount -o remount,ro,bind {q([folder])} {q([folder])}"


def check_bind_mounts(folder):
    r = subprocess.run(["unshare", "-m", "sh", "-c", read_only(folder)], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        if os.environ.get("CI") == "true":
            raise Failure(f"this system refuses a read-only bind mount: {r.stderr.strip()}")
        print(f"a read-only bind mount needs unshare -m, which this system refuses: {r.stderr.strip()}")
        sys.exit(SKIP)


# An earlier run's log, as the program writes it.
EARLIER_LOG = '"'.encode() + "ИВАНОВ      ".encode("cp866") + b'",5,"++++++++++++++++"\r\n'


def put_earlier_log(folder):
    with open(os.path.join(folder, "zachet"), "wb") as f:
        f.write(EARLIER_LOG)


def expected_denied_screen(script_driver, case, with_log):
    """The script driver's picture of the same failure: started by a user
    who may not write its folder (root may write any folder) nor its log,
    whose path ends in the same name. That user may not reach the build tree
    (the clone may sit in a folder only its owner enters, such as root's
    home), so it runs a copy of the driver in a temporary folder of its own."""
    need_tools("setpriv")
    own = tempfile.mkdtemp(prefix="modeltest-wine-denied-")
    try:
        os.chmod(own, 0o755)
        driver = os.path.join(own, "modeltest-script")
        shutil.copyfile(script_driver, driver)
        os.chmod(driver, 0o755)
        folder = fresh_dir(os.path.join(own, "headless-denied-" + case, FOLDER_NAME))
        if with_log:
            put_earlier_log(folder)
        shots = fresh_dir(os.path.join(own, "headless-shots"))
        script = os.path.join(shots, "script.txt")
        with open(script, "w") as f:
            f.write("shot failure\nkey Enter\n")
        os.chmod(os.path.dirname(folder), 0o755)
        os.chmod(shots, 0o777)
        os.chmod(script, 0o644)
        os.chmod(folder, 0o555)
        r = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", driver, script,
                            "--shots", shots], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           timeout=60)
        if r.returncode != 1 or r.stderr != EXPECTED_LINE + "\n":
            raise Failure(f"the script driver in a folder it may not write: status {r.returncode}, stderr"
                          f" {r.stderr!r} (run as user {NOBODY} from {driver})")
        return read_picture(os.path.join(shots, "failure.png"))
    finally:
        shutil.rmtree(own, ignore_errors=True)


def main():
    exe, script_driver, work = program_arguments()

    def body():
        need_program(exe)
        need_tools("unshare", "mount")
        check_bind_mounts(fresh_dir(os.path.join(work, FOLDER_NAME)))
        server = XServer(work)
        wine = None
        try:
            wine = WinePrefix(server, work)
            for case, with_log in (("empty", False), ("earlier-run", True)):
                print(f"--- a read-only folder, {case}")
                one_folder(server, wine, case, with_log)
        finally:
            if wine:
                wine.close()
            server.close()

    def one_folder(server, wine, case, with_log):
        folder = fresh_dir(os.path.join(work, case, FOLDER_NAME))
        if with_log:
            put_earlier_log(folder)
        program = None
        try:
            expected = expected_denied_screen(script_driver, case, with_log)
            q = subprocess.list2cmdline
            script = (f"{read_only(folder)} && cd {q([folder])} || exit 91; touch probe 2>/dev/null && exit 90;"
                      f" exec {q(WinePrefix.command(exe))}")
            program = DesktopProgram(server, ["unshare", "-m", "sh", "-c", script], work,
                                     extra_env=wine.extra_env(), stderr_name=f"stderr-{case}.txt")
            wait_for_failure_picture(program, expected, "read-only-" + case, work, windows_path(folder))
            if not program.alive():
                raise Failure("the program ended before a key was pressed")
            print("the window shows the script driver's picture of the failure")
            program.keys("space")
            status = program.wait_exit(20)
            lines = program_lines(program)
            print("stderr:", " | ".join(lines))
            if status != 1 or lines != [EXPECTED_LINE]:
                raise Failure(f"status {status}, stderr {lines!r}; expected 1 and {EXPECTED_LINE!r}:\n"
                              f"{program.stderr_text()}")
            left = sorted(os.listdir(folder))
            if left != (["zachet"] if with_log else []):
                raise Failure(f"the read-only folder holds {left}")
            if with_log:
                with open(os.path.join(folder, "zachet"), "rb") as f:
                    if f.read() != EARLIER_LOG:
                        raise Failure("the earlier run's zachet was changed")
        finally:
            if program:
                program.stop()
            # Its Wine server started in the program's mount namespace: the
            # next program starts one in its own.
            wine.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
