"""The classroom server's system layer on Windows, under Wine, through
modeltest-host-probe.exe (built beside the server by scripts/build-windows.sh):
the class folder of a start from the menu beside the program in a folder
whose name has Cyrillic letters and spaces, or in Documents when the
program's folder is read-only (a read-only bind mount in a mount namespace
of its own, with the Wine server started in it); the teacher's page opened
through MODELTEST_OPEN_WITH with the address as one argument, however it is
quoted; the PC's addresses; the desktop program's --menu folder, the Windows user
being named in Cyrillic (its profile C:\\users\\Учитель).
  wine_class_host.py --probe EXE --work DIR
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import time

TEACHER_FOLDER = "Папка учителя 5"
CLASS = "класс"
USER = "Учитель"
# Addresses as the opener gets them: each must reach it as one argument.
URLS = [
    "http://127.0.0.1:8066/teacher/once/0123456789abcdef0123456789abcdef",
    'http://127.0.0.1:8066/a b"c\\',
    "http://127.0.0.1:8066/\\\\ends in backslashes\\\\",
]


class Failure(Exception):
    pass


def windows_path(folder):
    return "Z:" + folder.replace("/", "\\")


class Wine:
    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "home")
        os.makedirs(self.home)
        # Wine names Linux files in the locale's character set: the folders'
        # UTF-8 names need a UTF-8 locale whatever the caller's is. The
        # prefix's user (and so its profile folder) is named after USER.
        self.env = dict(os.environ, HOME=self.home, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="winemenubuilder.exe=d", LC_ALL="C.UTF-8", USER=USER)
        self.env.pop("DISPLAY", None)
        r = subprocess.run(["wineboot", "-i"], env=self.env, capture_output=True, timeout=180)
        if r.returncode != 0:
            raise Failure(f"wineboot: {r.stderr.decode(errors='replace')}")
        self.idle()

    def idle(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def run(self, command, extra_env=None, wrap=None):
        """Runs `command` (a list) under wine; `wrap` is a shell line run
        before it in the same mount namespace."""
        env = dict(self.env, **(extra_env or {}))
        line = shlex.join(["wine", *command])
        argv = ["unshare", "-m", "sh", "-c", f"{wrap} && exec {line}"] if wrap else ["sh", "-c", f"exec {line}"]
        r = subprocess.run(argv, env=env, capture_output=True, timeout=120)
        # A Wine server started in a namespace must end there.
        self.idle()
        return r.returncode, r.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n"), \
            r.stderr.decode("utf-8", errors="replace")

    def unix_path(self, path):
        """The Unix path of a Windows one of this prefix."""
        if path.startswith("Z:"):
            return path[2:].replace("\\", "/")
        if path.startswith("C:"):
            return os.path.join(self.env["WINEPREFIX"], "drive_c", *path[3:].split("\\"))
        raise Failure(f"a path on no drive this test knows: {path}")


def check_folder_beside(wine, probe):
    code, out, err = wine.run([probe, "folder"])
    want = windows_path(os.path.dirname(probe)) + "\\" + CLASS
    if code != 0 or out.strip() != want:
        raise Failure(f"class folder beside the program: status {code}, {out!r} {err!r}; wanted {want!r}")
    if not os.path.isdir(os.path.join(os.path.dirname(probe), CLASS)):
        raise Failure("the class folder beside the program was not made")
    if sorted(os.listdir(os.path.join(os.path.dirname(probe), CLASS))):
        raise Failure("the test of writing left a file in the class folder")
    print(f"ok: beside the program: {out.strip()}")


def check_folder_in_documents(wine, probe):
    folder = os.path.dirname(probe)
    q = shlex.quote(folder)
    read_only = f"mount --bind {q} {q} && mount -o remount,ro,bind {q} {q} && ! touch {q}/probe 2>/dev/null"
    code, out, err = wine.run([probe, "folder"], wrap=read_only)
    path = out.strip()
    if code != 0 or not path.endswith("\\Documents\\modeltest\\" + CLASS) or path.startswith(windows_path(folder)):
        raise Failure(f"class folder with the program's folder read-only: status {code}, {out!r} {err!r}")
    if not os.path.isdir(wine.unix_path(path)):
        raise Failure(f"{path} was not made")
    if os.path.exists(os.path.join(folder, CLASS)):
        raise Failure("a class folder appeared in the read-only folder")
    print(f"ok: read-only folder, in Documents: {path}")


def check_menu_folder(wine, probe):
    """The desktop program's --menu folder under the profile: its path in
    UTF-8 as the rest of the program takes paths, though Windows' code page
    here (1252) has no Cyrillic letters."""
    code, out, err = wine.run([probe, "menu"])
    want = "C:\\users\\" + USER + "\\modeltest"
    if code != 0 or out.strip() != want:
        raise Failure(f"the --menu folder: status {code}, {out!r} {err!r}; wanted {want!r}")
    if not os.path.isdir(wine.unix_path(want)):
        raise Failure(f"{want} was not made in the prefix's profile")
    print(f"ok: the --menu folder {want}")


def check_opener(wine, probe, work):
    record = os.path.join(work, "opened.txt")
    for url in URLS:
        if os.path.exists(record):
            os.remove(record)
        code, out, err = wine.run([probe, "open", url], {"MODELTEST_OPEN_WITH": windows_path(probe),
                                                         "MODELTEST_PROBE_RECORD": windows_path(record)})
        if code != 0 or out.strip() != "opened":
            raise Failure(f"open {url!r}: status {code}, {out!r} {err!r}")
        deadline = time.monotonic() + 30
        while not (os.path.exists(record) and open(record, "rb").read().endswith(b"\n")):
            if time.monotonic() > deadline:
                raise Failure(f"the opener never ran for {url!r}")
            time.sleep(0.1)
        got = open(record, encoding="utf-8").read().split("\n")[:-1]
        if got != ["started", url]:
            raise Failure(f"the opener got {got[1:]!r} for {url!r}")
        print(f"ok: opened as one argument: {url!r}")
    missing = windows_path(os.path.join(work, "no such opener.exe"))
    code, out, err = wine.run([probe, "open", URLS[0]], {"MODELTEST_OPEN_WITH": missing})
    if code != 1 or "MODELTEST_OPEN_WITH" not in err:
        raise Failure(f"a missing opener: status {code}, {out!r} {err!r}")
    print("ok: a missing opener is a failure with its reason")


def check_addresses(wine, probe):
    code, out, err = wine.run([probe, "addresses"])
    found = out.split()
    linux = subprocess.run(["ip", "-4", "-o", "addr", "show"], capture_output=True, text=True).stdout.split()
    known = {w.split("/")[0] for w in linux if w.count(".") == 3}
    if code != 0 or not found or any(a.startswith("127.") and len(found) > 1 for a in found):
        raise Failure(f"addresses: status {code}, {out!r} {err!r}")
    if found != ["127.0.0.1"] and not set(found) <= known:
        raise Failure(f"addresses {found} are not this PC's {sorted(known)}")
    print(f"ok: addresses {found}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--work", required=True)
    a = parser.parse_args()
    if not os.path.isfile(a.probe):
        print(f"{a.probe} is missing: run scripts/build-windows.sh first", file=sys.stderr)
        return 1
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    folder = os.path.join(a.work, TEACHER_FOLDER)
    os.makedirs(folder)
    probe = os.path.join(folder, "modeltest-host-probe.exe")
    shutil.copy(a.probe, probe)
    wine = Wine(a.work)
    try:
        check_folder_beside(wine, probe)
        shutil.rmtree(os.path.join(folder, CLASS))
        check_folder_in_documents(wine, probe)
        check_menu_folder(wine, probe)
        check_opener(wine, probe, a.work)
        check_addresses(wine, probe)
    except Failure as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        subprocess.run(["wineserver", "-k"], env=wine.env, capture_output=True, timeout=60)
        wine.idle()
    return 0


if __name__ == "__main__":
    sys.exit(main())
