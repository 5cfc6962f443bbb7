#!/usr/bin/env python3
"""The Debian package as a school's computer meets it.

Makes the .deb from the build with cpack and checks it with lintian (no
error, no warning). Then, in a fresh minimal Debian bookworm root
(debootstrap --variant=minbase, cached as a tarball in
~/.cache/modeltest/, unpacked afresh for every run):

- `apt-get install -y --no-install-recommends ./modeltest_*.deb` pulls the
  program's libraries from the same archive as this machine's apt sources
  (what it recommends for the classroom's menu start, xdg-utils and a
  browser, is checked in its control data);
- a user starts the installed program with the command line of its menu
  entry, in the home folder as a menu does, on a virtual X server of this
  machine, and plays one whole turn (every screen compared with the script
  driver's); `zachet` must be in ~/modeltest/ with the turn's record;
- the installed icons are the mark 5 at each size;
- the manual pages of both programs are there in English and in Russian,
  and the teacher's guide, in Russian;
- a second user, whose home folder's name has Cyrillic letters and spaces,
  starts the classroom server with its menu entry's command (in a network
  namespace of its own, so that its fixed port is no other test's): the
  students' page is the browser version built into the server, and /help/
  is the guide;
- `apt-get purge` leaves nothing of the package behind.

Runs in a mount namespace of its own, so that the chroot's mounts vanish
with it even if it is killed; they are unmounted on the way out as well.
"""

import argparse
import fcntl
import glob
import gzip
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "desktop"))
from desktop_harness import (  # noqa: E402
    SKIP, Checkpoint, DesktopProgram, Failure, Keys, Run, Type, XServer, fresh_dir, main_guard, play_steps,
    read_picture, run_headless)
from whole_run import RIGHT, record, turn  # noqa: E402

SUITE = "bookworm"
CACHE = os.path.join(os.path.expanduser("~"), ".cache", "modeltest")
USER = "teacher"
# The classroom's teacher: a home folder as a Russian school names it.
CLASS_USER = "klass"
CLASS_HOME = "/home/Учитель Иванова 5 Б"
CLASS_PORT = 8066
ICON_SIZES = (256, 128, 64, 48, 32, 16)
IN_NAMESPACE = "MODELTEST_PACKAGE_NAMESPACE"

STEPS = turn("a", "ИВАНОВ", RIGHT, 5) + [Type("Н"), Keys("Return"), Checkpoint("roster"), Type("Щ")]
EXPECTED_ZACHET = record("ИВАНОВ", 5, "+" * 16)


def log(text):
    print(text, flush=True)


def run(argv, timeout=900, **kw):
    r = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kw)
    if r.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed with status {r.returncode}:\n{r.stdout}{r.stderr}")
    return r.stdout


# --- this machine's archive ----------------------------------------------------------


def host_sources():
    """(uri, suite, components) of this machine's enabled binary sources for
    the suite, from sources.list and the deb822 files of sources.list.d."""
    entries = []
    one_line = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
    for path in filter(os.path.exists, one_line):
        for line in open(path):
            words = re.sub(r"\[[^]]*\]", " ", line.split("#", 1)[0]).split()  # no [options]
            if len(words) >= 4 and words[0] == "deb":
                entries.append((words[1], words[2], words[3:]))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in open(path).read().split("\n\n"):
            fields = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.split()
            if "deb" not in fields.get("types", []) or fields.get("enabled", ["yes"]) == ["no"]:
                continue
            for uri in fields.get("uris", []):
                for suite in fields.get("suites", []):
                    entries.append((uri, suite, fields.get("components", ["main"])))
    entries = [e for e in entries if e[1] == SUITE or e[1].startswith(SUITE + "-") or e[1].startswith(SUITE + "/")]
    if not any(e[1] == SUITE for e in entries):
        raise Failure(f"this machine's apt sources have no '{SUITE}' suite to make the Debian root from")
    return entries


# --- the cached root --------------------------------------------------------------------


def cached_root_tarball(mirror):
    """The tarball of a fresh minbase root made from `mirror`, made once."""
    os.makedirs(CACHE, exist_ok=True)
    key = hashlib.sha256(mirror.encode()).hexdigest()[:12]
    tarball = os.path.join(CACHE, f"{SUITE}-minbase-{key}.tar.gz")
    lock = open(tarball + ".lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)  # another run may be making it
    try:
        if os.path.exists(tarball):
            log(f"cached Debian root: {tarball}")
            return tarball
        build = tempfile.mkdtemp(prefix="root-", dir=CACHE)
        try:
            started = time.monotonic()
            run(["debootstrap", "--variant=minbase", SUITE, os.path.join(build, "root"), mirror], timeout=1800)
            run(["tar", "-C", os.path.join(build, "root"), "--numeric-owner", "-czf", tarball + ".part", "."])
            os.rename(tarball + ".part", tarball)
            log(f"made the Debian root with debootstrap in {time.monotonic() - started:.0f} s: {tarball}")
        finally:
            shutil.rmtree(build, ignore_errors=True)
        return tarball
    finally:
        lock.close()


class Chroot:
    """A root unpacked from the cached tarball, with proc, dev and the X
    server's socket folder mounted; everything is unmounted on close."""

    def __init__(self, tarball, sources):
        self.path = tempfile.mkdtemp(prefix="modeltest-root-", dir="/var/tmp")
        self.mounts = []
        run(["tar", "-C", self.path, "--numeric-owner", "-xzf", tarball])
        with open(self.file("etc/apt/sources.list"), "w") as f:
            for uri, suite, components in sources:
                f.write(f"deb {uri} {suite} {' '.join(components)}\n")
        shutil.copy("/etc/resolv.conf", self.file("etc/resolv.conf"))
        # No service is started by a package's scripts inside the test root.
        with open(self.file("usr/sbin/policy-rc.d"), "w") as f:
            f.write("#!/bin/sh\nexit 101\n")
        os.chmod(self.file("usr/sbin/policy-rc.d"), 0o755)
        self.mount(["-t", "proc", "proc"], "proc")
        self.mount(["--bind", "/dev"], "dev")
        os.makedirs(self.file("tmp/.X11-unix"), exist_ok=True)
        self.mount(["--bind", "/tmp/.X11-unix"], "tmp/.X11-unix")

    def file(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def mount(self, how, where):
        target = self.file(where)
        run(["mount"] + how + [target])
        self.mounts.append(target)

    def sh(self, command, timeout=900, check=True):
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND": "noninteractive", "LANG": "C.UTF-8"}
        r = subprocess.run(["chroot", self.path, "sh", "-c", command], env=env, capture_output=True, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise Failure(f"in the Debian root, '{command}' failed with status {r.returncode}:\n{r.stdout}{r.stderr}")
        return r

    def close(self):
        for target in reversed(self.mounts):
            subprocess.run(["umount", "-l", target], capture_output=True)
        self.mounts = []
        with open("/proc/self/mounts") as f:
            still = [line.split()[1] for line in f if line.split()[1].startswith(self.path)]
        if still:
            raise Failure(f"still mounted, the root {self.path} is kept: {still}")
        subprocess.run(["rm", "-rf", "--one-file-system", self.path])


# --- the checks -----------------------------------------------------------------------------


def make_package(build, work):
    out = os.path.join(work, "deb")
    run(["cpack", "-G", "DEB", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = glob.glob(os.path.join(out, "modeltest_*.deb"))
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}, expected one modeltest_*.deb")
    log(f"package: {os.path.basename(debs[0])}, {os.path.getsize(debs[0])} bytes")
    return debs[0]


def check_recommends(deb):
    """The menu start of the classroom opens the teacher's page with
    xdg-open in a browser: the package recommends both."""
    recommends = run(["dpkg-deb", "-f", deb, "Recommends"]).strip()
    wanted = ["xdg-utils", "firefox-esr | chromium | www-browser"]
    if [part.strip() for part in recommends.split(",")] != wanted:
        raise Failure(f"the package recommends {recommends!r}, expected {', '.join(wanted)}")
    log(f"recommends: {recommends}")


def lintian_clean(deb):
    r = subprocess.run(["lintian", "--info", "--display-level", ">=warning", deb], capture_output=True, text=True,
                       timeout=600)
    tags = [line for line in r.stdout.splitlines() if line[:2] in ("E:", "W:")]
    if tags or r.returncode not in (0, 2):
        raise Failure(f"lintian (status {r.returncode}) reports:\n{r.stdout}{r.stderr}")
    log("lintian: no error, no warning")


def desktop_entry(root, name):
    """The [Desktop Entry] keys of an installed menu entry."""
    path = root.file(f"usr/share/applications/{name}")
    if not os.path.exists(path):
        raise Failure(f"the package installed no menu entry /usr/share/applications/{name}")
    keys, in_entry = {}, False
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("["):
            in_entry = line == "[Desktop Entry]"
        elif in_entry and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            keys[key] = value
    return keys


def menu_command(root, name="modeltest.desktop"):
    """The Exec line of the installed menu entry, as a menu runs it."""
    path = root.file(f"usr/share/applications/{name}")
    if not os.path.exists(path):
        raise Failure(f"the package installed no menu entry /usr/share/applications/{name}")
    in_entry, exec_line = False, None
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if line.startswith("["):
            in_entry = line == "[Desktop Entry]"
        elif in_entry and line.startswith("Exec="):
            exec_line = line[len("Exec="):]
    if not exec_line:
        raise Failure("the menu entry has no Exec line")
    argv = [a for a in shlex.split(exec_line) if not (len(a) == 2 and a[0] == "%")]  # no field codes here
    log(f"the menu entry runs: {exec_line}")
    return argv


def check_icons(root, mark_screen):
    """Each installed icon is the mark 5 on its screen's background, the
    numeral in the middle filling most of the height."""
    background = mark_screen.pixel(0, 0)
    for size in ICON_SIZES:
        path = root.file(f"usr/share/icons/hicolor/{size}x{size}/apps/modeltest.png")
        if not os.path.exists(path):
            raise Failure(f"no {size}x{size} icon installed")
        icon = read_picture(path)
        if (icon.width, icon.height) != (size, size):
            raise Failure(f"the {size}x{size} icon is {icon.width}x{icon.height}")
        marked = [(x, y) for y in range(size) for x in range(size)
                  if max(abs(a - b) for a, b in zip(icon.pixel(x, y), background)) > 48]
        if not marked:
            raise Failure(f"the {size}x{size} icon is all background")
        xs, ys = [p[0] for p in marked], [p[1] for p in marked]
        height = (max(ys) - min(ys) + 1) / size
        centre = ((min(xs) + max(xs) + 1) / 2 / size, (min(ys) + max(ys) + 1) / 2 / size)
        share = len(marked) / size / size
        corners = [icon.pixel(0, 0), icon.pixel(size - 1, 0), icon.pixel(0, size - 1), icon.pixel(size - 1, size - 1)]
        # A small icon's edge rows take a share of the numeral's ends.
        if not (0.75 <= height <= (0.98 if size >= 64 else 1.0) and all(abs(c - 0.5) < 0.06 for c in centre) and 0.05 < share < 0.5
                and all(max(abs(a - b) for a, b in zip(c, background)) <= 48 for c in corners)):
            raise Failure(f"the {size}x{size} icon does not show the numeral centred: height {height:.2f},"
                          f" centre {centre}, drawn share {share:.2f}, corners {corners}")
    log(f"icons {', '.join(f'{s}x{s}' for s in ICON_SIZES)}: the mark 5, centred")


def play_turn(root, argv, shots, work):
    """Starts the menu entry's command as the user, in the home folder, on a
    private X server of this machine, and plays the turn."""
    server = XServer(work)
    program = None
    try:
        server.layout("us,ru")
        display = server.env["DISPLAY"]
        uid = int(root.sh(f"id -u {USER}").stdout)
        command = ["chroot", f"--userspec={uid}:{uid}", root.path, "env", "-i", f"HOME=/home/{USER}",
                   f"USER={USER}", f"LOGNAME={USER}", f"DISPLAY={display}", "LANG=C.UTF-8",
                   "PATH=/usr/local/bin:/usr/bin:/bin", "sh", "-c", 'cd "$HOME" && exec "$@"', "sh"] + argv
        program = DesktopProgram(server, command, fresh_dir(os.path.join(work, "desktop")))
        status, seconds = play_steps(Run(server, program, shots, work), STEPS)
        log(f"the turn took {seconds:.1f} s")
        if status != 0:
            raise Failure(f"the installed program ended with status {status}; stderr:\n{program.stderr_text()}")
        return uid
    finally:
        if program:
            program.stop()
        server.close()


def check_zachet(root, uid):
    home = root.file(f"home/{USER}")
    folder = os.path.join(home, "modeltest")
    path = os.path.join(folder, "zachet")
    if not os.path.exists(path):
        raise Failure(f"no ~/modeltest/zachet; the home folder holds {sorted(os.listdir(home))}")
    with open(path, "rb") as f:
        data = f.read()
    if data != EXPECTED_ZACHET:
        raise Failure(f"~/modeltest/zachet holds {data!r}, expected {EXPECTED_ZACHET!r}")
    if os.stat(folder).st_uid != uid:
        raise Failure("~/modeltest does not belong to the user")
    if os.path.exists(os.path.join(home, "zachet")):
        raise Failure("a zachet was written in the home folder itself")
    log(f"~/modeltest/zachet: {len(data)} bytes, {data.decode('cp866').strip()}")


# --- the classroom, the manual pages and the guide -------------------------------------


def letters(text):
    """(Cyrillic, Latin) letters of a text."""
    return len(re.findall("[а-яёА-ЯЁ]", text)), len(re.findall("[a-zA-Z]", text))


def html_text(page):
    page = re.sub(r"<(style|script)\b.*?</\1>", " ", page, flags=re.S | re.I)
    return re.sub(r"&#?\w+;", " ", re.sub(r"<[^>]*>", " ", page))


def roff_text(page):
    lines = [line for line in page.splitlines() if not line.startswith(('.\\"', "'\\\""))]
    return re.sub(r"\\f[BIRP]|\\\(\w\w|\\-|^\.[A-Za-z]+", " ", "\n".join(lines), flags=re.M)


def in_russian(what, text, least=500):
    cyrillic, latin = letters(text)
    if cyrillic < least or cyrillic < 3 * latin:
        raise Failure(f"{what} is not in Russian: {cyrillic} Cyrillic letters against {latin} Latin")
    return cyrillic, latin


def check_no_tree_paths(root, build):
    """The installed programs name no folder of the trees they were built
    from: a school's PC has neither."""
    trees = [os.path.realpath(os.path.join(HERE, "..", "..")), os.path.realpath(build)]
    for program in ("modeltest", "modeltest-classroom"):
        with open(root.file(f"usr/bin/{program}"), "rb") as f:
            data = f.read()
        named = [t for t in trees if t.encode() in data]
        if named:
            raise Failure(f"/usr/bin/{program} holds the path {named[0]}")
    log(f"the programs name neither {trees[0]} nor {trees[1]}")


def check_manual_pages(root):
    """Both programs' pages, English in man1 and Russian in ru/man1,
    compressed as Debian keeps them."""
    for program in ("modeltest", "modeltest-classroom"):
        for folder, russian in (("usr/share/man/man1", False), ("usr/share/man/ru/man1", True)):
            path = root.file(f"{folder}/{program}.1.gz")
            if not os.path.exists(path):
                raise Failure(f"no manual page /{folder}/{program}.1.gz")
            with open(path, "rb") as f:
                raw = f.read()
            page = gzip.decompress(raw).decode("utf-8")
            if f".TH {program.upper()} 1" not in page.replace('"', "").replace("\\-", "-"):
                raise Failure(f"/{folder}/{program}.1.gz is not the manual page of {program}")
            cyrillic, latin = letters(roff_text(page))
            if russian:
                in_russian(f"/{folder}/{program}.1.gz", roff_text(page))
            elif latin < 1000 or latin < 10 * cyrillic:
                raise Failure(f"/{folder}/{program}.1.gz is not in English: {latin} Latin letters, {cyrillic} Cyrillic")
    log("manual pages: modeltest and modeltest-classroom, in English and in Russian")


def check_guide(root, listed):
    """The guide's files in /usr/share/doc/modeltest/guide/, its page in
    Russian, every picture it shows beside it. Gives the page's bytes."""
    folder = "/usr/share/doc/modeltest/guide"
    if f"{folder}/index.html" not in listed:
        raise Failure(f"the package has no {folder}/index.html")
    with open(root.file(f"{folder}/index.html"), "rb") as f:
        page = f.read()
    cyrillic, latin = in_russian(f"{folder}/index.html", html_text(page.decode("utf-8")), 500)
    pictures = re.findall(r'<img[^>]*\ssrc="([^"]+)"', page.decode("utf-8"))
    missing = [p for p in pictures if f"{folder}/{p}" not in listed]
    if missing:
        raise Failure(f"the guide shows pictures the package does not install beside it: {missing}")
    log(f"the guide: {folder}/index.html, {cyrillic} Cyrillic letters against {latin} Latin,"
        f" and its {len(pictures)} pictures")
    return page


CLASS_FETCH = r"""
import json, socket, sys, time, http.client
port, paths = int(sys.argv[1]), sys.argv[2:]
until = time.monotonic() + 30
while True:
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        break
    except OSError:
        if time.monotonic() > until:
            print(json.dumps({"error": "nothing listens on port %d" % port}))
            sys.exit(0)
        time.sleep(0.1)
out = {}
for path in paths:
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", path)
    r = c.getresponse()
    out[path] = [r.status, r.getheader("Content-Type"), r.getheader("Location"), r.read().decode("latin-1")]
    c.close()
print(json.dumps(out))
"""


def built_in_index(build):
    """The browser version's index.html this build's server carries."""
    site = ""
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith("MODELTEST_EMBED_SITE:"):
            site = line.split("=", 1)[1].strip()
    if not site:
        raise Failure("this build's modeltest-classroom carries no browser version: scripts/build-web.sh, then"
                      " scripts/setup.sh build it in")
    with open(os.path.join(site, "index.html"), "rb") as f:
        return f.read()


def start_classroom(root, argv, uid, work):
    """The command as the classroom's teacher, in the home folder as a menu
    starts it, in a network namespace of its own with only its loopback."""
    inner = ["chroot", f"--userspec={uid}:{uid}", root.path, "env", "-i", f"HOME={CLASS_HOME}",
             f"USER={CLASS_USER}", f"LOGNAME={CLASS_USER}", "LANG=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin"]
    # The browser the server opens is a recorder of the address it is given.
    inner += [f"MODELTEST_OPEN_WITH={CLASS_HOME}/record-url", "sh", "-c", 'cd "$HOME" && exec "$@"', "sh"] + argv
    command = ["unshare", "--net", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + inner
    out = open(os.path.join(work, "classroom.out"), "w+b")
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT), out


def network_of(process):
    """The server's network namespace, once it has left this one (unshare
    may not have run yet when Popen returns)."""
    ours = os.readlink("/proc/self/ns/net")
    until = time.monotonic() + 20
    while time.monotonic() < until and process.poll() is None:
        try:
            if os.readlink(f"/proc/{process.pid}/ns/net") != ours:
                return f"/proc/{process.pid}/ns/net"
        except OSError:
            pass
        time.sleep(0.02)
    raise Failure("the classroom server did not start in a network namespace of its own")


def fetch_in(process, paths):
    """GET each path from the server's own network namespace."""
    r = subprocess.run(["nsenter", f"--net={network_of(process)}", sys.executable, "-c", CLASS_FETCH,
                        str(CLASS_PORT)] + paths, capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        raise Failure(f"the requests to the classroom server failed:\n{r.stdout}{r.stderr}")
    answers = json.loads(r.stdout)
    if "error" in answers:
        raise Failure(f"the classroom server does not answer: {answers['error']}")
    return {path: (status, kind, location, body.encode("latin-1")) for path, (status, kind, location, body)
            in answers.items()}


def check_classroom(root, build, guide_page, work):
    """The classroom's menu entry, and its command run by a teacher whose
    home folder has Cyrillic letters and spaces in its name."""
    entry = desktop_entry(root, "modeltest-classroom.desktop")
    expected = {"Name": "Тест для всего класса", "Exec": "modeltest-classroom --menu", "Terminal": "false",
                "Icon": "modeltest", "Categories": "Education;", "Type": "Application"}
    wrong = {k: entry.get(k) for k, v in expected.items() if entry.get(k) != v}
    if wrong:
        raise Failure(f"the classroom's menu entry has {wrong}, expected {expected}")
    comment = entry.get("Comment", "")
    if letters(comment)[0] < 20:
        raise Failure(f"the classroom's menu entry has no comment in Russian: {comment!r}")
    argv = menu_command(root, "modeltest-classroom.desktop")
    index = built_in_index(build)

    root.sh(f"useradd --create-home --home-dir '{CLASS_HOME}' --shell /bin/sh {CLASS_USER}")
    uid = int(root.sh(f"id -u {CLASS_USER}").stdout)
    with open(root.file(f"{CLASS_HOME}/record-url"), "w") as f:
        f.write('#!/bin/sh\nprintf "%s\\n" "$1" >> "$HOME/opened-urls"\n')
    os.chmod(root.file(f"{CLASS_HOME}/record-url"), 0o755)
    process, out = start_classroom(root, argv, uid, work)
    try:
        answers = fetch_in(process, ["/", "/index.html", "/help", "/help/"])
        for path in ("/", "/index.html"):
            status, kind, _, body = answers[path]
            if (status, kind) != (200, "text/html; charset=utf-8") or body != index:
                raise Failure(f"{path} answers {status} {kind}, {len(body)} bytes; expected the built-in browser"
                              f" version's index.html ({len(index)} bytes)")
        status, _, location, _ = answers["/help"]
        if (status, location) != (301, "/help/"):
            raise Failure(f"/help answers {status} to {location}, expected 301 to /help/")
        status, kind, _, body = answers["/help/"]
        if (status, kind) != (200, "text/html; charset=utf-8") or body != guide_page:
            raise Failure(f"/help/ answers {status} {kind}, {len(body)} bytes; expected the installed guide")
        in_russian("/help/", html_text(body.decode("utf-8")), 500)
        folder = root.file(f"{CLASS_HOME}/modeltest/класс")
        if not os.path.isdir(folder) or os.stat(folder).st_uid != uid:
            raise Failure(f"no class folder ~/modeltest/класс of the teacher's own in {CLASS_HOME}")
        check_opened_link(root, process)
    finally:
        process.terminate()
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            status = process.wait()
        out.seek(0)
        printed = out.read().decode("utf-8", "replace")
        out.close()
    if status != 0:
        raise Failure(f"the classroom server ended with status {status} when stopped:\n{printed}")
    if not os.path.exists(root.file(f"{CLASS_HOME}/modeltest/класс/zachet")):
        raise Failure(f"the classroom server kept no zachet in the class folder; it printed:\n{printed}")
    log(f"the classroom for {CLASS_HOME}: the built-in browser version at port {CLASS_PORT}, the guide at"
        " /help/, the class folder ~/modeltest/класс")


def check_opened_link(root, process):
    """The one link the server gave the opener: a one-time sign-in to the
    teacher's page, which opens it from the teacher's own PC."""
    urls_file = root.file(f"{CLASS_HOME}/opened-urls")
    until = time.monotonic() + 20
    while not os.path.exists(urls_file) and time.monotonic() < until:
        time.sleep(0.1)
    urls = open(urls_file).read().split() if os.path.exists(urls_file) else []
    prefix = f"http://127.0.0.1:{CLASS_PORT}/teacher/once/"
    if len(urls) != 1 or not re.fullmatch(re.escape(prefix) + "[0-9a-f]{32}", urls[0]):
        raise Failure(f"the opener got {urls}, expected one {prefix}TOKEN")
    script = r"""
import sys, http.client
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=10)
c.request("GET", sys.argv[2])
r = c.getresponse()
r.read()
cookie = (r.getheader("Set-Cookie") or "").split(";")[0]
print(r.status, r.getheader("Location"), cookie)
c.request("GET", "/teacher", headers={"Cookie": cookie})
r = c.getresponse()
r.read()
print(r.status, r.getheader("Content-Type"))
c.request("GET", "/teacher/class", headers={"Cookie": cookie})
r = c.getresponse()
r.read()
print(r.status)
c.request("GET", sys.argv[2])
r = c.getresponse()
print(r.status)
"""
    path = urls[0][len(f"http://127.0.0.1:{CLASS_PORT}"):]
    r = subprocess.run(["nsenter", f"--net={network_of(process)}", sys.executable, "-c", script,
                        str(CLASS_PORT), path], capture_output=True, text=True, timeout=60)
    lines = r.stdout.splitlines()
    if (r.returncode != 0 or len(lines) != 4 or not lines[0].startswith("303 /teacher ")
            or lines[1] != "200 text/html; charset=utf-8" or lines[2] != "200" or lines[3] == "303"):
        raise Failure(f"the one-time link does not sign the teacher in once: {lines}\n{r.stderr}")
    log("the one-time link signed the teacher in, once")


# What apt and dpkg keep for themselves, and the users' own files (the
# results stay with the user when the program goes).
NOT_THE_PACKAGES = ("/proc", "/dev", "/tmp", "/run", "/var/tmp", "/var/cache", "/var/log", "/var/lib/apt",
                    "/var/lib/dpkg", "/root", "/home")


def file_system(root):
    """Every path of the root outside NOT_THE_PACKAGES."""
    prune = " -o ".join(f"-path {p}" for p in NOT_THE_PACKAGES)
    return set(root.sh(f"find / -xdev \\( {prune} \\) -prune -o -print").stdout.splitlines())


def check_purge(root, listed, before):
    """Purges the package, then the libraries it pulled in: the package's
    files are gone, and the root holds what it held before the install."""
    root.sh("apt-get purge -y modeltest")
    if root.sh("dpkg -L modeltest", check=False).returncode == 0:
        raise Failure("dpkg still lists the package's files after the purge")
    status = root.sh("dpkg-query -W -f='${Status}' modeltest", check=False).stdout.strip()
    if status not in ("", "unknown ok not-installed"):
        raise Failure(f"dpkg still knows the package after the purge: {status}")
    left = [p for p in listed if os.path.lexists(root.file(p)) and not os.path.isdir(root.file(p))]
    if left:
        raise Failure(f"the package's files are left after the purge: {left}")
    root.sh("apt-get autoremove --purge -y")
    after = file_system(root)
    if after != before:
        raise Failure(f"after purging the package and its libraries the root differs from the fresh one:"
                      f" new {sorted(after - before)[:20]}, gone {sorted(before - after)[:20]}")
    log(f"purged: none of the {len(listed)} paths of the package is left, and the libraries went with"
        f" autoremove; the root is as fresh ({len(after)} paths)")


def body(args):
    work = args.work
    deb = make_package(args.build, work)
    check_recommends(deb)
    lintian_clean(deb)

    status, zachet, shots, stderr = run_headless(args.script_driver, STEPS, os.path.join(work, "headless"))
    if status != 0 or zachet != EXPECTED_ZACHET:
        raise Failure(f"the steps no longer fit the program's flow: the headless run ended with status {status},"
                      f" zachet {zachet!r}\n{stderr}")

    sources = host_sources()
    mirror = next(uri for uri, suite, _ in sources if suite == SUITE)
    root = Chroot(cached_root_tarball(mirror), sources)
    try:
        if root.sh("dpkg -s libsdl2-2.0-0", check=False).returncode == 0:
            raise Failure("the fresh root already has SDL2: it is not the minimal root the test needs")
        root.sh(f"useradd --create-home --shell /bin/sh {USER}")  # the school's account, there before
        before = file_system(root)
        root.sh("apt-get update -q", timeout=900)
        shutil.copy(deb, root.file("root"))
        started = time.monotonic()
        # Without what it recommends (a browser and xdg-utils, checked
        # above): the fresh root stays small, and the classroom's start is
        # the one of a PC that has neither.
        out = root.sh(f"cd /root && apt-get install -y --no-install-recommends ./{os.path.basename(deb)}",
                      timeout=1800).stdout
        pulled = [line.split()[1] for line in out.splitlines() if line.startswith("Setting up ")]
        log(f"apt-get installed {len(pulled)} packages in {time.monotonic() - started:.0f} s")
        for needed in ("libsdl2-2.0-0", "libstdc++6", "modeltest"):
            if root.sh(f"dpkg -s {needed}", check=False).returncode != 0:
                raise Failure(f"{needed} is not installed after apt-get install of the package")
        listed = [p for p in root.sh("dpkg -L modeltest").stdout.splitlines() if p.startswith("/") and p != "/."]
        if "/usr/bin/modeltest" not in listed:
            raise Failure(f"the package holds no /usr/bin/modeltest: {listed}")
        check_icons(root, shots["a-grade"])
        for needed in ("/usr/bin/modeltest-classroom", "/usr/share/applications/modeltest-classroom.desktop"):
            if needed not in listed:
                raise Failure(f"the package holds no {needed}")
        check_no_tree_paths(root, args.build)
        check_manual_pages(root)
        guide_page = check_guide(root, listed)
        check_classroom(root, args.build, guide_page, work)

        if os.path.exists(root.file(f"home/{USER}/modeltest")):
            raise Failure("~/modeltest exists before the program first runs")
        uid = play_turn(root, menu_command(root), shots, work)
        check_zachet(root, uid)
        check_purge(root, listed, before)
    finally:
        root.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--script-driver", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    args.build, args.script_driver = os.path.abspath(args.build), os.path.abspath(args.script_driver)

    missing = [t for t in ("debootstrap", "lintian", "cpack", "chroot", "unshare", "nsenter", "ip", "mount", "Xvfb",
                           "xdotool")
               if not shutil.which(t)]
    why = "it needs root (debootstrap, chroot, mounts)" if os.geteuid() != 0 else (
        f"missing tools: {', '.join(missing)} (scripts/test.sh installs them)" if missing else None)
    if why:
        if os.environ.get("CI") == "true":
            print("FAIL: the package test cannot run:", why)
            return 1
        print("the package test is skipped:", why)
        return SKIP

    if os.environ.get(IN_NAMESPACE) != "1":
        # Again in a mount namespace of its own: no mount can outlive the test.
        env = dict(os.environ, **{IN_NAMESPACE: "1"})
        return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__)] + sys.argv[1:], env=env).returncode

    args.work = fresh_dir(os.path.abspath(args.work))
    return main_guard(lambda: body(args))


if __name__ == "__main__":
    sys.exit(main())
