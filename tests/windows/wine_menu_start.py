"""modeltest-classroom.exe started as a double-click starts it: no arguments
at all, in a folder whose name has Cyrillic letters and spaces. It makes
`класс\\` there, serves on port 8066, and opens the teacher's page signed in
through a one-time link: MODELTEST_OPEN_WITH names a recording program
(modeltest-host-probe.exe), which gets the link as its one argument. The
link signs in once from this PC; Ctrl+C then ends the server with its
lines said. A second double-click goes on with the class, whose folder's
earlier class (kept in zachet-runs) gives its table. The port is fixed, so the test runs in a network namespace of
its own (unshare -n, its loopback up), and so does its Wine server.
  wine_menu_start.py --program EXE --probe PROBE_EXE --work DIR
"""

import argparse
import http.client
import os
import re
import shutil
import signal
import subprocess
import sys
import time

TEACHER_FOLDER = "Папка учителя 5"
PORT = 8066
LINK = re.compile(r"^http://127\.0\.0\.1:8066/teacher/once/[0-9a-f]{32}$")


class Failure(Exception):
    pass


def windows_path(folder):
    return "Z:" + folder.replace("/", "\\")


def get(path, cookie=None):
    c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=10)
    c.request("GET", path, headers={"Cookie": cookie} if cookie else {})
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict(r.getheaders()), body


def until(what, check, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        v = check()
        if v:
            return v
        time.sleep(0.1)
    raise Failure(f"timed out waiting for {what}")


def run(a):
    shutil.rmtree(a.work, ignore_errors=True)
    folder = os.path.join(a.work, TEACHER_FOLDER)
    os.makedirs(folder)
    exe = os.path.join(folder, "modeltest-classroom.exe")
    shutil.copy(a.program, exe)
    probe = os.path.join(a.work, "recorder", "modeltest-host-probe.exe")
    os.makedirs(os.path.dirname(probe))
    shutil.copy(a.probe, probe)
    record = os.path.join(a.work, "opened.txt")
    home = os.path.join(a.work, "home")
    os.makedirs(home)
    # Wine names Linux files in the locale's character set: the folder's
    # UTF-8 name needs a UTF-8 locale whatever the caller's is.
    env = dict(os.environ, HOME=home, WINEPREFIX=os.path.join(a.work, "prefix"), WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d", LC_ALL="C.UTF-8", MODELTEST_OPEN_WITH=windows_path(probe),
               MODELTEST_PROBE_RECORD=windows_path(record))
    env.pop("DISPLAY", None)
    env.pop("MODELTEST_TEACHER_CODE", None)
    if subprocess.run(["wineboot", "-i"], env=env, capture_output=True, timeout=180).returncode != 0:
        raise Failure("wineboot could not make the prefix")
    subprocess.run(["wineserver", "-w"], env=env, timeout=120)

    # A double-click: the program's own folder is not the current one.
    out_path = os.path.join(a.work, "out.txt")
    with open(out_path, "wb") as out:
        server = subprocess.Popen(["wine", exe], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.STDOUT)
    try:
        def said():
            return open(out_path, encoding="utf-8", errors="replace").read().replace("\r\n", "\n")

        def answers():
            try:
                return get("/")[0] == 200
            except OSError:
                return server.poll() is not None and Failure(f"the server ended: {said()}")
        if isinstance(until("the server on port 8066", answers), Failure):
            raise Failure(f"the server ended: {said()}")
        class_folder = os.path.join(folder, "класс")
        if not os.path.isdir(class_folder):
            raise Failure(f"no класс folder beside the program; it said: {said()}")
        if not os.path.exists(os.path.join(class_folder, "zachet.run")):
            raise Failure(f"the class was not started in {class_folder}: {os.listdir(class_folder)}")
        opened = until("the teacher's page to be opened",
                       lambda: os.path.exists(record) and open(record, "rb").read().endswith(b"\n") and
                       open(record, encoding="utf-8").read().split("\n")[:-1])
        if len(opened) != 2 or not LINK.match(opened[1]):
            raise Failure(f"the opener got {opened[1:]!r}")
        link = opened[1]
        if link in said():
            raise Failure("the one-time link was printed")
        status, headers, _ = get(link[len("http://127.0.0.1:8066"):])
        cookie = headers.get("Set-Cookie", "").split(";")[0]
        if status != 303 or headers.get("Location") != "/teacher" or not cookie:
            raise Failure(f"the one-time link answered {status} {headers}")
        if get("/teacher/class", cookie)[0] != 200:
            raise Failure("the link's session does not open the class")
        if get(link[len("http://127.0.0.1:8066"):])[0] == 303:
            raise Failure("the one-time link signed in twice")
        print(f"ok: a double-click started the class in {class_folder} and opened {LINK.pattern}")

        server.send_signal(signal.SIGINT)
        code = server.wait(30)
        if code != 0 or "Сервер остановлен" not in said():
            raise Failure(f"Ctrl+C: status {code}, it said: {said()}")
        print("ok: Ctrl+C ended it")

        # An earlier class kept beside this one, as a new start keeps it.
        kept = "zachet-20261224-101500"
        os.makedirs(os.path.join(class_folder, "zachet-runs"))
        for part in ("", ".journal", ".run"):
            if os.path.exists(os.path.join(class_folder, "zachet" + part)):
                shutil.copy(os.path.join(class_folder, "zachet" + part),
                            os.path.join(class_folder, "zachet-runs", kept + part))
        run_before = open(os.path.join(class_folder, "zachet.run"), "rb").read()
        os.remove(record)
        # A second double-click soon after: the class goes on.
        with open(out_path, "wb") as out:
            server = subprocess.Popen(["wine", exe], cwd=home, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                      stderr=subprocess.STDOUT)
        if isinstance(until("the second start on port 8066", answers), Failure):
            raise Failure(f"the server ended: {said()}")
        if "Продолжаем урок" not in said() or \
                open(os.path.join(class_folder, "zachet.run"), "rb").read() != run_before:
            raise Failure(f"a second start within minutes did not go on with the class: {said()}")
        opened = until("the teacher's page to be opened again",
                       lambda: os.path.exists(record) and open(record, "rb").read().endswith(b"\n") and
                       open(record, encoding="utf-8").read().split("\n")[:-1])
        status, headers, _ = get(opened[1][len("http://127.0.0.1:8066"):])
        cookie = headers.get("Set-Cookie", "").split(";")[0]
        if status != 303 or not cookie:
            raise Failure(f"the second one-time link answered {status} {headers}")
        status, headers, body = get(f"/teacher/runs/{kept}/class.csv", cookie)
        if status != 200 or not body.startswith(b"\xef\xbb\xbf"):
            raise Failure(f"the earlier class's table: {status} {body[:200]!r}")
        print("ok: a second start went on with the class; the earlier class's table is served")

        server.send_signal(signal.SIGINT)
        code = server.wait(30)
        if code != 0:
            raise Failure(f"Ctrl+C of the second start: status {code}, it said: {said()}")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
        subprocess.run(["wineserver", "-k"], env=env, capture_output=True, timeout=60)
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--in-namespace", action="store_true", help=argparse.SUPPRESS)
    a = ap.parse_args()
    for exe in (a.program, a.probe):
        if not os.path.isfile(exe):
            print(f"FAIL: {exe} is missing: run scripts/build-windows.sh first")
            return 1
    if not a.in_namespace:
        # Port 8066 of a network of the test's own.
        argv = [sys.executable, os.path.abspath(__file__), "--program", os.path.abspath(a.program), "--probe",
                os.path.abspath(a.probe), "--work", os.path.abspath(a.work), "--in-namespace"]
        inner = "ip link set lo up && exec " + " ".join("'" + x.replace("'", "'\\''") + "'" for x in argv)
        return subprocess.run(["unshare", "-n", "sh", "-c", inner], timeout=400).returncode
    try:
        run(a)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL: {failure}")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
