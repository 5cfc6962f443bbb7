"""Runs the desktop program in a virtual X server and drives it the way a
student and a teacher would: xdotool for the keys, xwd for screenshots.

A run is described once, as a list of steps (see whole_run.py). The same
steps become a script for the headless driver (modeltest-script), whose
shots are the expected screens: at every checkpoint the desktop run waits
until its window shows exactly that picture, sampled at the centre of each
of the picture's pixels, so the check covers the scaling to 4:3 too.
"""

import os
import re
import select
import shutil
import socket
import subprocess
import sys
import threading
import time
from operator import itemgetter

SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
CONVERT = "/usr/bin/convert"  # ImageMagick itself, by its full path


class Failure(Exception):
    pass


def without_leak_checks(env):
    """In a sanitizer build, the libraries behind SDL (D-Bus, the GL driver)
    keep allocations to the end; only memory errors count in these runs."""
    options = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
    return env


def need_tools(*tools):
    missing = [t for t in tools if not (shutil.which(t) or os.path.exists(t))]
    if missing:
        raise Failure("missing tools: " + ", ".join(missing) + " (scripts/test.sh installs them)")


# --- images -------------------------------------------------------------------


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def row(self, y):
        return self.rgb[y * self.width * 3:(y + 1) * self.width * 3]


def parse_ppm(data):
    m = re.match(rb"P6\s+(?:#[^\n]*\n\s*)*(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise Failure("not a PPM picture")
    w, h = int(m.group(1)), int(m.group(2))
    pixels = data[m.end():m.end() + w * h * 3]
    if len(pixels) != w * h * 3:
        raise Failure("PPM picture cut short")
    return Image(w, h, pixels)


def read_picture(path):
    out = subprocess.run([CONVERT, path, "-depth", "8", "ppm:-"], capture_output=True, check=True)
    return parse_ppm(out.stdout)


def write_picture(image, path):
    header = b"P6\n%d %d\n255\n" % (image.width, image.height)
    subprocess.run([CONVERT, "ppm:-", path], input=header + bytes(image.rgb), check=True)


def picture_rect(out_w, out_h):
    """Where the program puts its 4:3 picture in a window of this size."""
    if out_w * 3 >= out_h * 4:
        h = out_h
        w = min((out_h * 4 + 1) // 3, out_w)
    else:
        w = out_w
        h = min((out_w * 3 + 2) // 4, out_h)
    return (out_w - w) // 2, (out_h - h) // 2, w, h


def sample_picture(window, src_w, src_h):
    """The window's colour at the centre of each of the picture's src_w x
    src_h pixels, as an Image of that size."""
    x0, y0, w, h = picture_rect(window.width, window.height)
    xs = [x0 + (2 * x + 1) * w // (2 * src_w) for x in range(src_w)]
    channels = itemgetter(*[3 * x + c for x in xs for c in range(3)])
    rows = []
    for y in range(src_h):
        wy = y0 + (2 * y + 1) * h // (2 * src_h)
        rows.append(bytes(channels(window.row(wy))))
    return Image(src_w, src_h, b"".join(rows))


def differences(actual, expected, tolerance=24):
    """Pixels whose colour differs by more than `tolerance` in a channel:
    (count, first (x, y, actual, expected) or None)."""
    if (actual.width, actual.height) != (expected.width, expected.height):
        return actual.width * actual.height, None
    count, first = 0, None
    for y in range(expected.height):
        a, e = actual.row(y), expected.row(y)
        if a == e:
            continue
        for x in range(expected.width):
            i = 3 * x
            if max(abs(a[i] - e[i]), abs(a[i + 1] - e[i + 1]), abs(a[i + 2] - e[i + 2])) > tolerance:
                count += 1
                if first is None:
                    first = (x, y, tuple(a[i:i + 3]), tuple(e[i:i + 3]))
    return count, first


def black_outside_picture(window):
    """Pixels outside the 4:3 picture that are not black: (count, first)."""
    x0, y0, w, h = picture_rect(window.width, window.height)
    count, first = 0, None
    for y in range(window.height):
        row = window.row(y)
        inside_rows = y0 <= y < y0 + h
        spans = [(0, x0), (x0 + w, window.width)] if inside_rows else [(0, window.width)]
        for a, b in spans:
            part = row[3 * a:3 * b]
            if any(part):
                for x in range(a, b):
                    if any(row[3 * x:3 * x + 3]):
                        count += 1
                        if first is None:
                            first = (x, y, tuple(row[3 * x:3 * x + 3]))
    return count, first


# --- the X server -------------------------------------------------------------


class XServer:
    """A private Xvfb on a free display, with no window manager unless asked."""

    def __init__(self, work, window_manager=False):
        if not shutil.which("Xvfb"):
            print("Xvfb is not installed: the desktop tests are skipped")
            sys.exit(SKIP)
        need_tools("xdotool", "xwd", "setxkbmap", "xset", CONVERT)
        self.work = work
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(work, "xvfb.log"), "w")
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.time() + 20
        while not number.endswith(b"\n") and time.time() < deadline:
            if not select.select([read_end], [], [], max(0.0, deadline - time.time()))[0]:
                break
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.strip().isdigit():
            self.close()
            raise Failure("Xvfb did not start (see xvfb.log)")
        self.env = dict(os.environ, DISPLAY=":" + number.strip().decode(), LANG="C.UTF-8", LC_ALL="C.UTF-8")
        self.wm = None
        if window_manager:
            need_tools("evilwm")
            self.wm = subprocess.Popen(["evilwm", "-fn", "fixed"], env=self.env, stdout=self.log,
                                       stderr=self.log, stdin=subprocess.DEVNULL)
            self.wait_until(lambda: "_NET_SUPPORTED" in self.x(["xprop", "-root", "_NET_SUPPORTED"], check=False),
                            10, "the window manager to start")
        self.x(["xset", "r", "off"])

    def x(self, argv, check=True, input=None, timeout=30):
        r = subprocess.run(argv, env=self.env, capture_output=True, input=input, timeout=timeout)
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed: {r.stderr.decode(errors='replace').strip()}")
        return r.stdout.decode(errors="replace")

    def root_windows(self, prop):
        """The windows a window manager names in a property of the root
        window (such as _NET_CLIENT_LIST), as numbers; none when unset."""
        out = self.x(["xprop", "-root", prop])
        if "window id #" not in out:
            return []
        return [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", out.split("#", 1)[1])]

    def managed_windows(self):
        """The windows the window manager looks after (_NET_CLIENT_LIST):
        a window that is gone stays there until the window manager has
        dealt with its going."""
        return self.root_windows("_NET_CLIENT_LIST")

    def selected_window(self):
        """The window the window manager's own keys act on: evilwm names it
        in _NET_ACTIVE_WINDOW (None when it has none)."""
        windows = self.root_windows("_NET_ACTIVE_WINDOW")
        return windows[0] if windows and windows[0] != 0 else None

    def layout(self, layouts):
        self.x(["setxkbmap", "-layout", layouts])

    def caps_lock_on(self):
        return re.search(r"Caps Lock:\s+on", self.x(["xset", "q"])) is not None

    @staticmethod
    def wait_until(predicate, seconds, what):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if predicate():
                return
            time.sleep(0.1)
        raise Failure(f"timed out after {seconds} s waiting for {what}")

    def close(self):
        for p in (getattr(self, "wm", None), self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        if not self.log.closed:
            self.log.close()


class XRelay:
    """A display of its own that passes every connection made to it on to
    the X server, until told to stop taking the clients' requests: from then
    on a client's next write fails at once, as when the server has just
    gone, while whatever the server sends still reaches it."""

    def __init__(self, server):
        self.server_socket = f"/tmp/.X11-unix/X{server.env['DISPLAY'][1:]}"
        self.lock = self.path = None
        for number in range(100, 1000):
            # The lock file claims the number the way an X server does.
            lock = f"/tmp/.X{number}-lock"
            try:
                os.close(os.open(lock, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
            except FileExistsError:
                continue
            path = f"/tmp/.X11-unix/X{number}"
            if os.path.exists(path):
                os.unlink(lock)
                continue
            self.lock, self.path, self.display = lock, path, f":{number}"
            break
        else:
            raise Failure("no free display number for the relay")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(8)
        self.clients = []
        self.mutex = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            upstream.connect(self.server_socket)
            with self.mutex:
                self.clients.append((client, upstream))
            threading.Thread(target=self._pass, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self._pass, args=(upstream, client), daemon=True).start()

    @staticmethod
    def _pass(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    return
                sink.sendall(data)
        except OSError:
            return

    def connections(self):
        with self.mutex:
            return len(self.clients)

    def stop_taking_requests(self):
        with self.mutex:
            for client, _ in self.clients:
                client.shutdown(socket.SHUT_RD)

    def close(self):
        self.listener.close()
        with self.mutex:
            for pair in self.clients:
                for sock in pair:
                    sock.close()
        for path in (self.path, self.lock):
            if path and os.path.exists(path):
                os.unlink(path)


# --- the program ----------------------------------------------------------------


class DesktopProgram:
    """build/modeltest in its own directory, on the given X server.
    `program` is the program's path, or the command line that starts it
    (such as the Windows program under Wine)."""

    def __init__(self, server, program, cwd, audio_file=None, extra_env=None, stderr_name="stderr.txt"):
        self.server = server
        self.cwd = cwd
        env = dict(server.env)
        if audio_file:
            env.update(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio_file)
        env.update(extra_env or {})
        without_leak_checks(env)
        self.stderr_path = os.path.join(cwd, stderr_name)
        self.stderr = open(self.stderr_path, "w")
        argv = list(program) if isinstance(program, (list, tuple)) else [program]
        self.proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.stderr, stderr=self.stderr)
        try:
            out = server.x(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.proc.pid)],
                           timeout=30)
            self.window = out.split()[0]
            self.focus()
        except (Failure, subprocess.TimeoutExpired) as e:
            self.stop()
            raise Failure(f"the program's window did not appear ({e}); stderr:\n{self.stderr_text()}")

    def focus(self):
        self.server.x(["xdotool", "windowfocus", "--sync", self.window])

    def select(self):
        """Makes the program's window the one the window manager's keys act
        on, as a click on it would. That is not the window with the keyboard
        focus: evilwm selects a window when it maps it, when the pointer
        enters it or when a pager asks (what xdotool windowactivate does),
        and lets go of it when the window goes; a key that reaches it with
        no window, or another one, selected does nothing to the program.
        Waits until the window manager says the program's window is the
        selected one."""
        self.server.x(["xdotool", "windowactivate", self.window])
        wanted = int(self.window)
        self.server.wait_until(lambda: self.server.selected_window() == wanted, 10,
                               f"the window manager to select the program's window {self.window}")

    def keys(self, *names, delay=20):
        self.server.x(["xdotool", "key", "--delay", str(delay)] + list(names))

    def type_text(self, text, delay=40):
        self.server.x(["xdotool", "type", "--delay", str(delay), text])

    def title(self):
        return self.server.x(["xdotool", "getwindowname", self.window]).strip()

    def size(self):
        out = self.server.x(["xdotool", "getwindowgeometry", self.window])
        m = re.search(r"Geometry:\s*(\d+)x(\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def screenshot(self):
        data = subprocess.run(["xwd", "-id", self.window, "-silent"], env=self.server.env,
                              capture_output=True, check=True).stdout
        ppm = subprocess.run([CONVERT, "xwd:-", "ppm:-"], input=data, capture_output=True, check=True).stdout
        return parse_ppm(ppm)

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        # utime and stime are fields 14 and 15 of the line, 12 and 13 after the name.
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def alive(self):
        return self.proc.poll() is None

    def wait_exit(self, seconds=20):
        try:
            return self.proc.wait(seconds)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {seconds} s")

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.alive():
            self.proc.kill()
            self.proc.wait()
        self.stderr.close()

    def wait_for_picture(self, expected, name, work, seconds=30, tolerance=24):
        """Waits until the window shows `expected` (at the picture's pixel
        centres, black around it); returns the screenshot. At most sizes the
        centres show each pixel's own colour; where the smooth step cannot
        avoid a neighbour's share, a larger `tolerance` allows for it."""
        deadline = time.time() + seconds
        last = None
        while True:
            shot = self.screenshot()
            sampled = sample_picture(shot, expected.width, expected.height)
            count, first = differences(sampled, expected, tolerance)
            if count == 0:
                outside, where = black_outside_picture(shot)
                if outside == 0:
                    return shot
                last = f"{outside} pixels outside the 4:3 picture are not black, first at {where}"
            else:
                last = f"{count} of the picture's pixels differ, first (x, y, shown, expected) {first}"
            self.still_waiting_for_picture(name, deadline, seconds, last, work, shot, sampled, expected)
            time.sleep(0.15)

    def still_waiting_for_picture(self, name, deadline, seconds, difference, work, shot, sampled, expected):
        """Stops a wait for a picture when the program has ended, or when the
        deadline has passed: then with the window's shot, its sampled picture
        and the expected one written to `work`, and `difference` said."""
        if not self.alive():
            raise Failure(f"checkpoint {name}: the program ended (status {self.proc.returncode});"
                          f" stderr:\n{self.stderr_text()}")
        if time.time() > deadline:
            write_picture(shot, os.path.join(work, f"failed-{name}-window.png"))
            write_picture(sampled, os.path.join(work, f"failed-{name}-sampled.png"))
            write_picture(expected, os.path.join(work, f"failed-{name}-expected.png"))
            raise Failure(f"checkpoint {name}: after {seconds} s the window still differs: {difference}"
                          f" (pictures in {work})")


# --- steps ---------------------------------------------------------------------

HEADLESS_KEY = {"Return": "Enter", "space": "Space", "Down": "Down", "Up": "Up", "BackSpace": "Backspace",
                "Escape": "Esc", "Tab": "Tab", "Left": "Left", "Right": "Right", "Home": "Home", "End": "End"}

# The built-in Russian layout by physical key: the US key of each letter.
RUSSIAN_KEYS = dict(zip("ёйцукенгшщзхъфывапролджэячсмитьбю",
                        ["grave", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "bracketleft",
                         "bracketright", "a", "s", "d", "f", "g", "h", "j", "k", "l", "semicolon",
                         "apostrophe", "z", "x", "c", "v", "b", "n", "m", "comma", "period"]))
RUSSIAN_KEYS[" "] = "space"


class Run:
    """What the steps share while they run."""

    def __init__(self, server, program, shots, work):
        self.server, self.program, self.shots, self.work = server, program, shots, work
        self.layout = "system"
        self.last_input = time.monotonic()  # when the last keys were sent

    @staticmethod
    def note(text):
        print(text)


class Checkpoint:
    """The program is waiting for a key: its window must show the headless
    driver's shot of this moment. `then` runs extra checks on the run and
    the screenshot."""

    def __init__(self, name, then=None):
        self.name, self.then = name, then

    def script(self):
        return [f"shot {self.name}"]

    def desktop(self, run):
        expected = run.shots[self.name]
        shot = run.program.wait_for_picture(expected, self.name, run.work)
        # How long the program took to get here from the last keys (to the
        # next screenshot, a few tenths of a second apart): the pace as seen.
        print(f"  checkpoint {self.name}: the window shows the expected {expected.width}x{expected.height}"
              f" picture at {shot.width}x{shot.height}, {time.monotonic() - run.last_input:.1f} s after the"
              f" last keys")
        if self.then:
            self.then(run, shot)


class Keys:
    def __init__(self, *names):
        self.names = names

    def script(self):
        return [f"key {HEADLESS_KEY[n]}" for n in self.names]

    def desktop(self, run):
        run.program.keys(*self.names)
        run.last_input = time.monotonic()


class Answers:
    """The 16 answers (options 1..4), typed in one go as a quick student
    would (the program keeps every key, in order): the marker starts at
    option 1; Down moves it down, Up from option 1 wraps round to option 4;
    Enter accepts."""

    def __init__(self, options):
        assert len(options) == 16 and all(1 <= o <= 4 for o in options)
        self.options = options

    def keys(self):
        keys = []
        for o in self.options:
            keys += (["Up"] if o == 4 else ["Down"] * (o - 1)) + ["Return"]
        return keys

    def script(self):
        return [f"key {HEADLESS_KEY[k]}" for k in self.keys()]

    def desktop(self, run):
        started = time.monotonic()
        run.program.keys(*self.keys(), delay=15)
        run.last_input = time.monotonic()
        print(f"  answers: {len(self.keys())} keys sent in {run.last_input - started:.1f} s")


class Type:
    """Letters typed while Caps Lock is on: the text is given as it must
    arrive (capitals); the keys pressed are the lower-case ones, in the
    current layout (xdotool does not undo the lock)."""

    def __init__(self, text):
        self.text = text

    def script(self):
        return [f"type {self.text}"]

    def desktop(self, run):
        lower = self.text.lower()
        if run.layout == "system":
            run.program.type_text(lower)
        else:
            run.program.keys(*[RUSSIAN_KEYS[c] for c in lower], delay=40)
        run.last_input = time.monotonic()


class Wait:
    """Time passes with no key: the headless driver lets its clock run (so
    that its next shot comes after a pause, not during it); the desktop run
    has nothing to do, its next checkpoint waits for the screen anyway."""

    def __init__(self, seconds):
        self.seconds = seconds

    def script(self):
        return [f"wait {self.seconds}"]

    def desktop(self, run):
        pass


class Layout:
    """Switches between the system's layout (US and Russian, typed through
    the system) and the program's built-in Russian layout on a US-only
    system, with the program's layout key."""

    def __init__(self, which):
        assert which in ("system", "builtin")
        self.which = which

    def script(self):
        return []

    def desktop(self, run):
        if self.which == run.layout:
            return
        run.server.layout("us,ru" if self.which == "system" else "us")
        run.program.keys("F12")
        wanted = "раскладка русская ЙЦУКЕН" if self.which == "builtin" else "раскладка системная"
        run.server.wait_until(lambda: wanted in run.program.title(), 10, f"the window title to say '{wanted}'")
        run.layout = self.which
        print(f"  layout: {self.which}; window title '{run.program.title()}'")


def play_steps(run, steps, seconds=20):
    """Runs the steps on the started program and waits up to `seconds` for
    it to end; gives its exit status and the seconds the steps took."""
    started = time.monotonic()
    for step in steps:
        step.desktop(run)
    status = run.program.wait_exit(seconds)
    return status, time.monotonic() - started


def headless_script(steps):
    lines = []
    for s in steps:
        lines += s.script()
    return "\n".join(lines) + "\n"


def run_headless(script_driver, steps, work):
    """Runs the steps on the headless driver; returns (status, zachet bytes,
    {shot name: Image})."""
    os.makedirs(work, exist_ok=True)
    for f in os.listdir(work):
        os.remove(os.path.join(work, f))
    with open(os.path.join(work, "steps.txt"), "w", encoding="utf-8") as f:
        f.write(headless_script(steps))
    try:
        r = subprocess.run([script_driver, "steps.txt", "--shots", "."], cwd=work, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        raise Failure("the headless run of the steps did not end within 60 s (the program hangs?)")
    zachet = b""
    if os.path.exists(os.path.join(work, "zachet")):
        with open(os.path.join(work, "zachet"), "rb") as f:
            zachet = f.read()
    shots = {}
    for s in steps:
        if isinstance(s, Checkpoint):
            path = os.path.join(work, s.name + ".png")
            if not os.path.exists(path):
                raise Failure(f"the headless run took no shot '{s.name}' (status {r.returncode}):\n{r.stderr}")
            shots[s.name] = read_picture(path)
    return r.returncode, zachet, shots, r.stderr


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def program_arguments():
    """The arguments every window test takes: the program, the script driver
    and a work directory, which is made afresh. Gives the three paths."""
    import argparse
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--script-driver", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    return (os.path.abspath(args.program), os.path.abspath(args.script_driver),
            fresh_dir(os.path.abspath(args.work)))


def main_guard(body):
    """Runs a test body: 0 when it passes, 1 with the reason when it fails."""
    try:
        body()
    except Failure as e:
        print("FAIL:", e)
        return 1
    print("PASS")
    return 0
