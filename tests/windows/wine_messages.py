"""The system's words as a teacher reads them on Windows, under Wine:

- a reason that comes from Windows (the classroom server may not listen on
  its port) is UTF-8 when the output is a pipe, and in the user's language:
  Wine has Russian messages and follows the locale, so with ru_RU.UTF-8 it
  is "Доступ запрещён", with C.UTF-8 "Access denied";
- a port another program holds gives a reason in UTF-8 too (Wine reports
  it as access denied; Windows says the address is in use);
- on a console (Wine's console on a pseudo-terminal, as a double-click's
  window is one) the same lines reach it as characters, not as the bytes
  of another code page;
- the desktop program typed in a console (--tables of a class in a folder
  named in Cyrillic, the Windows user too, and so the temporary folder the
  workbook is made in) writes its lines there, readable, and redirected
  they are the UTF-8 bytes of the names, as before.
A port below 1024 is refused to the test by taking away its right to bind
one (setpriv, when run as root).
  wine_messages.py --server EXE --desktop EXE --work DIR
"""

import argparse
import fcntl
import os
import pty
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import wine_class_host  # noqa: E402

DENIED_PORT = 1
CLASS_FOLDER = "класс 7Б"
RU = "ru_RU.UTF-8"


Failure = wine_class_host.Failure


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def russian_locale(work):
    """The environment of a Russian UTF-8 locale: the system's, or one made
    for the test in its work folder."""
    have = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    if "ru_RU.utf8" in have:
        return {}
    if not shutil.which("localedef") or not os.path.isdir("/usr/share/i18n/locales"):
        raise Failure("no ru_RU.UTF-8 locale and no localedef with the locales' sources (package locales) to make one")
    where = os.path.join(work, "locale")
    os.makedirs(where, exist_ok=True)
    r = subprocess.run(["localedef", "-i", "ru_RU", "-f", "UTF-8", os.path.join(where, RU)],
                       capture_output=True, text=True)
    if not os.path.isdir(os.path.join(where, RU)):
        raise Failure(f"localedef could not make {RU}: {r.stderr}")
    return {"LOCPATH": where}


def port_is_denied():
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", DENIED_PORT))
        except PermissionError:
            return True
        return False


class Wine(wine_class_host.Wine):
    """The class host test's prefix, its programs run in the Russian locale."""

    def __init__(self, work, locale_env):
        super().__init__(work)
        self.env.update(LC_ALL=RU, **locale_env)
        # The server makes its class's files where it starts.
        self.folder = os.path.join(work, "server")
        os.makedirs(self.folder)

    def piped(self, command, locale=RU):
        """Status, stdout and stderr (bytes) of `command` with its output to pipes."""
        r = subprocess.run(["wine", *command], env=dict(self.env, LC_ALL=locale), cwd=self.folder,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        return r.returncode, r.stdout, r.stderr

    def on_console(self, command):
        """Status and what a terminal shows (bytes, Wine's cursor controls left
        out) of `command` run on a pseudo-terminal: Wine gives it a console
        whose characters it writes to the terminal in the locale's UTF-8."""
        main, other = pty.openpty()
        # Wide enough for every line: Wine's console breaks a longer one and
        # draws its lines again.
        fcntl.ioctl(other, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 1000, 0, 0))
        process = subprocess.Popen(["wine", *command], env=self.env, cwd=self.folder, stdin=other, stdout=other,
                                   stderr=other)
        os.close(other)
        shown = b""
        deadline = time.monotonic() + 120
        try:
            while time.monotonic() < deadline:
                ready, _, _ = select.select([main], [], [], deadline - time.monotonic())
                if not ready:
                    break
                try:
                    data = os.read(main, 4096)
                except OSError:  # every writer has closed the terminal
                    break
                if not data:
                    break
                shown += data
            status = process.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            os.close(main)
        # Wine's console moves the cursor over blanks instead of writing them.
        shown = re.sub(rb"\x1b\[(\d*)C", lambda m: b" " * int(m.group(1) or 1), shown)
        return status, re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", shown).replace(b"\r", b"")


def utf8(data, what):
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failure(f"{what} is not UTF-8 ({e}): {data!r}")


def check_denied(wine, server):
    """The refused port's reason, as each output and language gives it."""
    command = [server, "--listen", "127.0.0.1", "--port", str(DENIED_PORT)]
    start = f"modeltest-classroom: cannot listen on 127.0.0.1 port {DENIED_PORT}: "
    for locale, words in [(RU, "Доступ запрещён"), ("C.UTF-8", "Access denied")]:
        status, _, err = wine.piped(command, locale)
        text = utf8(err, f"stderr with LC_ALL={locale}")
        if status != 1 or start + words not in text.splitlines():
            raise Failure(f"LC_ALL={locale}: status {status}, wanted the line {start + words!r} in: {text!r}")
        print(f"ok: LC_ALL={locale}, to a pipe: {start + words}")
    status, shown = wine.on_console(command)
    text = utf8(shown, "the console's characters")
    if status != 1 or start + "Доступ запрещён" not in text.splitlines():
        raise Failure(f"on a console: status {status}, wanted {start + 'Доступ запрещён'!r} in: {text!r}")
    print("ok: on a console: " + start + "Доступ запрещён")


def check_taken(wine, server):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        status, _, err = wine.piped([server, "--listen", "127.0.0.1", "--port", str(port)])
    text = utf8(err, "stderr of the taken port")
    start = f"modeltest-classroom: cannot listen on 127.0.0.1 port {port}: "
    reasons = [line[len(start):] for line in text.splitlines() if line.startswith(start)]
    if status != 1 or len(reasons) != 1 or not reasons[0].strip():
        raise Failure(f"a taken port: status {status}, wanted one line {start!r} with a reason in: {text!r}")
    print(f"ok: a taken port: {start}{reasons[0]}")


def check_tables(wine, desktop, work):
    folder = os.path.join(work, CLASS_FOLDER)
    os.makedirs(folder)
    log = os.path.join(folder, "zachet")
    open(log, "wb").close()
    given = windows_path(log)
    expected = [given + ".csv", given + ".xlsx"]
    status, out, err = wine.piped([desktop, "--tables", given])
    lines = utf8(out, "--tables's output to a pipe").replace("\r\n", "\n").splitlines()
    if status != 0 or lines != expected:
        raise Failure(f"--tables to a pipe: status {status}, {lines!r} instead of {expected!r}; stderr {err!r}")
    for f in ("zachet.csv", "zachet.xlsx"):
        if not os.path.isfile(os.path.join(folder, f)):
            raise Failure(f"--tables made no {f}")
        os.remove(os.path.join(folder, f))
    print("ok: --tables to a pipe: " + " ".join(expected))
    # Typed in cmd: the console cmd has.
    status, shown = wine.on_console(["cmd", "/c", desktop, "--tables", given])
    text = utf8(shown, "the console's characters of --tables")
    if status != 0 or any(line not in text.splitlines() for line in expected):
        raise Failure(f"--tables typed in cmd: status {status}, wanted {expected!r} in: {text!r}")
    print("ok: --tables typed in cmd: " + " ".join(expected))
    # An error of the C runtime's (no such file) reaches the console as UTF-8.
    missing = windows_path(os.path.join(folder, "нет такого"))
    status, shown = wine.on_console(["cmd", "/c", desktop, "--tables", missing])
    text = utf8(shown, "the console's characters of a failed --tables")
    if status == 0 or not any(line.startswith("modeltest: " + missing + ": ") for line in text.splitlines()):
        raise Failure(f"--tables of a missing file typed in cmd: status {status}, in: {text!r}")
    print("ok: --tables of a missing file typed in cmd")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--desktop", required=True)
    parser.add_argument("--work", required=True)
    a = parser.parse_args()
    # Run as root, the test has the right to bind any port: it gives it up
    # (for itself and the Wine server it starts) and starts again.
    if os.geteuid() == 0 and not os.environ.get("MODELTEST_NO_BIND_RIGHT"):
        os.environ["MODELTEST_NO_BIND_RIGHT"] = "1"
        os.execvp("setpriv", ["setpriv", "--inh-caps", "-net_bind_service", "--bounding-set", "-net_bind_service",
                              sys.executable, *sys.argv])
    for exe in (a.server, a.desktop):
        if not os.path.isfile(exe):
            print(f"{exe} is missing: run scripts/build-windows.sh first")
            return 1
    work = os.path.abspath(a.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    try:
        if not port_is_denied():
            raise Failure(f"this test may bind port {DENIED_PORT}: it needs a port it is refused")
        wine = Wine(work, russian_locale(work))
        try:
            check_denied(wine, windows_path(os.path.abspath(a.server)))
            check_taken(wine, windows_path(os.path.abspath(a.server)))
            check_tables(wine, windows_path(os.path.abspath(a.desktop)), work)
        finally:
            subprocess.run(["wineserver", "-k"], env=wine.env, timeout=60)
    except Failure as failure:
        print(f"FAIL: {failure}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
