#!/usr/bin/env python3
"""The classroom server started from the menu on a desktop, as a teacher
meets it: no terminal, a home folder whose name has Cyrillic letters and a
space. The server serves the students while the browser's opener still
runs (one that never ends, as xdg-open does on a desktop it does not know),
and shows the class folder, the addresses and the teacher's code in a
window of its own: the same picture as the headless shot of those lines.
With no opener at all, or one that fails (saying the address it was given),
the window says so in Russian and the one-time link is written nowhere.
Esc (or closing the window) asks; Н keeps the server, Д stops it, and the
next start goes on with the same lesson. A second start while the server
runs shows a window of its own and opens the first one's page. No opener is
left once the server has ended."""

import argparse
import http.client
import json
import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_harness import DesktopProgram, Failure, XServer, fresh_dir, main_guard, read_picture  # noqa: E402

CODE = "ОКНО-УЧИТЕЛЯ-7"
RUNNING = "Сервер класса работает. Не закрывайте это окно до конца урока."
SECOND = "Сервер класса уже работает на этом компьютере"


def arguments():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--shot-tool", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    return os.path.abspath(args.server), os.path.abspath(args.shot_tool), fresh_dir(os.path.abspath(args.work))


class Lesson:
    """A teacher's home and the openers a start may be given."""

    def __init__(self, work):
        self.work = work
        self.home = os.path.join(work, "дом учителя")
        os.makedirs(self.home, exist_ok=True)
        self.folder = os.path.join(self.home, "modeltest", "класс")
        self.marker = os.path.join(work, "opener-started")
        self.links = os.path.join(work, "opener-links")

    def opener(self, name, body):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def never_ending(self, stubborn=False):
        """Notes its address, then its pid in the marker, then runs (as
        that pid) until it is ended; a stubborn one ignores SIGTERM."""
        return self.opener("stubborn.sh" if stubborn else "never-ending.sh",
                           ("trap '' TERM\n" if stubborn else "") +
                           f"printf '%s\\n' \"$1\" >> '{self.links}'\n"
                           f"echo $$ > '{self.marker}.tmp' && mv '{self.marker}.tmp' '{self.marker}'\n"
                           "exec sleep 100000\n")

    def failing(self):
        """Says the address it was given (as xdg-open does when it finds no
        browser) and fails with status 3."""
        return self.opener("failing.sh", "echo \"no method available for opening '$1'\" >&2\n"
                                         "echo \"opening $1\"\nexit 3\n")


def start(server, program, lesson, opener, extra=()):
    env = {"HOME": lesson.home, "MODELTEST_OPEN_WITH": opener, "MODELTEST_TEACHER_CODE": CODE}
    return DesktopProgram(server, [program, "--menu", "--port", "0", "--listen", "127.0.0.1", *extra],
                          lesson.work, extra_env=env, stderr_name="output.txt")


def port_of(p):
    """The port the start printed on its teacher's page line."""
    deadline = time.time() + 20
    while time.time() < deadline:
        for line in p.stderr_text().splitlines():
            if line.startswith("Страница учителя:  http://127.0.0.1:"):
                return int(line.rsplit(":", 1)[1].split("/")[0])
        time.sleep(0.05)
    raise Failure(f"the start printed no teacher's page; it said:\n{p.stderr_text()}")


def start_lines(lesson, port, how="Новый урок: 0 результатов в zachet"):
    return [f"Папка класса: {lesson.folder}", how,
            f"Ученики открывают: http://127.0.0.1:{port}/",
            f"Страница учителя:  http://127.0.0.1:{port}/teacher",
            f"Код учителя: {CODE}"]


def expected_picture(shot_tool, work, name, heading, lines, notices=(), flags=()):
    shots = fresh_dir(os.path.join(work, "expected-" + name))
    text = os.path.join(shots, "lines.txt")
    with open(text, "w", encoding="utf-8") as f:
        f.write("\n".join([heading, *lines, *("! " + n for n in notices)]) + "\n")
    r = subprocess.run([shot_tool, text, shots, name, *flags], capture_output=True, text=True, timeout=60)
    if r.returncode != 0:
        raise Failure(f"the headless shot {name} failed ({r.returncode}): {r.stderr}")
    return read_picture(os.path.join(shots, name + ".png"))


def student_get(port, path="/"):
    """A student's PC (127.0.0.2) asks for a page; gives (status, body)."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=("127.0.0.2", 0))
    try:
        c.request("GET", path)
        r = c.getresponse()
        return r.status, r.read()
    except OSError as e:
        raise Failure(f"a student's GET {path} got no answer: {e!r}")
    finally:
        c.close()


def run_of(port):
    """The lesson's run, as a student's page learns it."""
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=("127.0.0.2", 0))
    try:
        c.request("POST", "/api/hello", json.dumps({"page": "00000000-0000-4000-8000-000000000000"}),
                  {"Content-Type": "application/json"})
        r = c.getresponse()
        body = r.read()
        if r.status != 200:
            raise Failure(f"/api/hello: {r.status} {body!r}")
        return json.loads(body)["run"]
    finally:
        c.close()


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def ends(p, status, what):
    got = p.wait_exit(20)
    if got != status:
        raise Failure(f"{what}: status {got}, expected {status}; it said:\n{p.stderr_text()}")


def check_never_ending_opener(server, program, shot_tool, work, stubborn=False):
    name = "stubborn" if stubborn else "never-ending"
    lesson = Lesson(fresh_dir(os.path.join(work, name)))
    p = start(server, program, lesson, lesson.never_ending(stubborn))
    try:
        port = port_of(p)
        server.wait_until(lambda: os.path.exists(lesson.marker), 20, "the opener to start")
        with open(lesson.marker) as f:
            opener = int(f.read())
        status, body = student_get(port)
        if status != 200 or b"<!DOCTYPE html>" not in body[:200]:
            raise Failure(f"a student's GET / while the opener runs: {status} {body[:80]!r}")
        if gone(opener):
            raise Failure("the opener ended before the student was answered: the test proves nothing")
        print(f"  a student's GET / answered (200) while the opener {opener} still runs")
        with open(lesson.links) as f:
            link = f.read().strip()
        if not link.startswith(f"http://127.0.0.1:{port}/teacher/once/"):
            raise Failure(f"the opener was given {link!r}")
        lines = start_lines(lesson, port)
        p.wait_for_picture(expected_picture(shot_tool, work, name, RUNNING, lines), name, work)
        said = p.stderr_text()
        if said.splitlines() != lines:
            raise Failure(f"the start printed {said.splitlines()!r}, expected {lines!r}")
        token = link.rsplit("/", 1)[1]
        if token in said:
            raise Failure("the one-time link was printed")
        print("  the window shows the folder, the addresses and the teacher's code; the link is printed nowhere")
        p.proc.send_signal(signal.SIGTERM)
        ends(p, 0, f"SIGTERM ({name} opener)")
        if not gone(opener):
            raise Failure(f"the {name} opener {opener} was left running after the server ended")
        print(f"  SIGTERM: the window closed, status 0, no {name} opener left")
    finally:
        p.stop()


def check_without_opener(server, program, shot_tool, work):
    """No opener at all, and one that fails after saying the link: the
    students are served, the window says why in Russian (the opener's reason
    is told when it comes, after the start) and the link is passed on
    nowhere."""
    cases = [
        ("no-opener", lambda lesson: os.path.join(lesson.work, "нет такой программы"),
         lambda opener: f"программа {opener} не найдена"),
        ("failing-opener", lambda lesson: lesson.failing(), lambda opener: f"{opener} завершилась с кодом 3"),
    ]
    for name, make_opener, reason in cases:
        lesson = Lesson(fresh_dir(os.path.join(work, name)))
        opener = make_opener(lesson)
        p = start(server, program, lesson, opener)
        try:
            port = port_of(p)
            status, _ = student_get(port)
            if status != 200:
                raise Failure(f"{name}: a student's GET /: {status}")
            notice = (f"Не удалось открыть браузер: {reason(opener)}. Откройте в браузере"
                      f" http://127.0.0.1:{port}/teacher и войдите с кодом учителя.")
            expected = expected_picture(shot_tool, work, name, RUNNING, start_lines(lesson, port), [notice])
            p.wait_for_picture(expected, name, work)
            p.proc.send_signal(signal.SIGTERM)
            ends(p, 0, f"{name}: SIGTERM")
            said = p.stderr_text()
            if "/teacher/once/" in said or "opening" in said:
                raise Failure(f"{name}: the opener's words (with the one-time link) were passed on:\n{said}")
            print(f"  {name}: the students served, the window says why in Russian, the link passed on nowhere")
        finally:
            p.stop()


def check_stop_and_second_start(server, program, shot_tool, work):
    lesson = Lesson(fresh_dir(os.path.join(work, "stop")))
    opener = lesson.never_ending()
    p = start(server, program, lesson, opener)
    try:
        port = port_of(p)
        server.wait_until(lambda: os.path.exists(lesson.marker), 20, "the opener to start")
        with open(lesson.marker) as f:
            first_opener = int(f.read())
        run = run_of(port)
        lines = start_lines(lesson, port)
        shown = expected_picture(shot_tool, work, "stop-shown", RUNNING, lines)
        asking = expected_picture(shot_tool, work, "stop-asking", RUNNING, lines, flags=["--asking"])
        p.wait_for_picture(shown, "stop-shown", work)

        # A second start while this one runs, on its port: a window of its
        # own, the first one's page opened (no link), and nothing changed.
        os.remove(lesson.marker)
        second = DesktopProgram(server, [program, "--menu", "--port", str(port), "--listen", "127.0.0.1"],
                                lesson.work, extra_env={"HOME": lesson.home, "MODELTEST_OPEN_WITH": opener,
                                                        "MODELTEST_TEACHER_CODE": "ДРУГОЙ-КОД-УЧИТЕЛЯ"},
                                stderr_name="second.txt")
        try:
            said = (f"Сервер класса уже запущен на этом компьютере (порт {port}). Открываем его страницу учителя:"
                    " войдите с кодом учителя, который показан в окне первого сервера.")
            second.wait_for_picture(expected_picture(shot_tool, work, "second", SECOND, [said], flags=["--second"]),
                                    "second", work)
            server.wait_until(lambda: os.path.exists(lesson.marker), 20, "the second start's opener")
            with open(lesson.links) as f:
                links = f.read().split()
            if links[-1] != f"http://127.0.0.1:{port}/teacher":
                raise Failure(f"the second start opened {links[-1]!r}")
            second.focus()
            second.keys("Escape")
            ends(second, 1, "Esc in the second start's window")
        finally:
            second.stop()
        with open(lesson.marker) as f:
            os.kill(int(f.read()), signal.SIGTERM)  # the second start leaves its browser to the teacher
        if run_of(port) != run:
            raise Failure("the second start changed the running lesson")
        print("  a second start: its own window, the first one's page opened, the lesson untouched")

        p.focus()
        p.keys("Escape")
        p.wait_for_picture(asking, "stop-asking", work)
        p.keys("y")  # Н on the Russian layout
        p.wait_for_picture(shown, "stop-kept", work)
        if not p.alive():
            raise Failure("Н stopped the server")
        p.select()
        p.keys("ctrl+alt+Escape")  # the window manager's close
        p.wait_for_picture(asking, "stop-asking-on-close", work)
        p.focus()
        server.layout("us,ru")
        p.keys("Cyrillic_de")
        ends(p, 0, "Esc and Д")
        server.layout("us")
        if "Сервер остановлен; zachet: 0 результатов" not in p.stderr_text():
            raise Failure(f"Д: the server did not say it stopped:\n{p.stderr_text()}")
        if not gone(first_opener):
            raise Failure("the opener was left running after Д")
        print("  Esc asks, Н keeps the server, closing the window asks, Д stops it; no opener left")
    finally:
        p.stop()

    # The next start goes on with the lesson that was not ended.
    p = start(server, program, lesson, lesson.never_ending())
    try:
        port = port_of(p)
        lines = start_lines(lesson, port, "Продолжаем урок: 0 результатов в zachet")
        p.wait_for_picture(expected_picture(shot_tool, work, "continued", RUNNING, lines), "continued", work)
        if run_of(port) != run:
            raise Failure("the start after Д began another lesson")
        print("  the next start goes on with the same lesson")
        p.proc.send_signal(signal.SIGTERM)
        ends(p, 0, "SIGTERM")
    finally:
        p.stop()


def main():
    program, shot_tool, work = arguments()

    def body():
        server = XServer(work, window_manager=True)
        try:
            server.layout("us")
            check_never_ending_opener(server, program, shot_tool, work)
            check_never_ending_opener(server, program, shot_tool, work, stubborn=True)
            check_without_opener(server, program, shot_tool, work)
            check_stop_and_second_start(server, program, shot_tool, work)
        finally:
            server.close()

    return main_guard(body)


if __name__ == "__main__":
    sys.exit(main())
