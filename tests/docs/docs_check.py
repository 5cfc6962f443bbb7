#!/usr/bin/env python3
"""The teacher's documents: the guide (docs/guide/), the manual pages
(packaging/man/) and the Windows zip's README.txt.

- The guide is one self-contained page in Russian: UTF-8, lang="ru", no
  script, nothing fetched from elsewhere, its elements closed in order, its
  links to its own headings found, and in its running text (outside tags,
  code and keys) at least ten Cyrillic letters for every Latin one.
- Every picture the guide shows is a PNG in docs/guide/ and is named in
  docs/guide/files.cmake; every file that list names is in the folder, and
  every file of the folder is in the list (the programs carry only the list).
  A picture of the program's screen (outside a wide figure) is shown at
  4:3, the old monitor's shape, whatever its pixels: its width and height
  attributes are 4:3 and its width the PNG's. A picture in a wide figure is
  shown as it is: its attributes are the PNG's own size (the page keeps
  that room for it before it loads).
- Each manual page renders without a warning from man (as lintian runs it)
  or groff, has a whatis line for its own name, and the Russian page of a
  program has the same section, the same options as the English one and
  Russian text; every option the server's usage names is described, and
  is in the synopsis of both languages' pages, with --help.
- README.txt starts with a UTF-8 byte order mark, has LF line ends (the
  Windows build turns them into CR LF once), is mostly Russian and names the
  files of the zip it describes.

  docs_check.py --source DIR
"""
import argparse
import html.parser
import os
import re
import subprocess
import sys

CYRILLIC = re.compile("[А-Яа-яЁё]")
LATIN = re.compile("[A-Za-z]")
VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}
# The elements whose text is not running text: code, keys, the style sheet.
VERBATIM = {"code", "kbd", "pre", "style"}


class Failure(Exception):
    pass


def letters(text):
    return len(CYRILLIC.findall(text)), len(LATIN.findall(text))


def mostly_russian(what, text, ratio):
    cyrillic, latin = letters(text)
    if cyrillic < ratio * max(latin, 1):
        raise Failure(f"{what}: {cyrillic} Cyrillic letters against {latin} Latin ones (at least {ratio}:1 expected)")
    return cyrillic, latin


class GuideParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open = []
        self.problems = []
        self.text = []
        self.ids = set()
        self.anchors = []
        self.pictures = []
        self.lang = None
        self.charset = None
        self.verbatim = 0

    def where(self):
        line, column = self.getpos()
        return f"line {line}, column {column + 1}"

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.lang = attrs.get("lang")
        if tag == "meta" and "charset" in attrs:
            self.charset = attrs["charset"].lower()
        if tag == "script":
            self.problems.append(f"a <script> at {self.where()}")
        if tag == "link" or tag in ("iframe", "object", "embed"):
            self.problems.append(f"<{tag}> at {self.where()}: the page must need nothing besides its pictures")
        for name, value in attrs.items():
            if name.startswith("on"):
                self.problems.append(f"a script in the attribute {name} at {self.where()}")
            if name in ("href", "src") and value is not None and re.match(r"^([a-z][a-z0-9+.-]*:|//)", value, re.I):
                self.problems.append(f"{name}=\"{value}\" at {self.where()} points elsewhere")
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and attrs.get("href", "").startswith("#"):
            self.anchors.append((attrs["href"][1:], self.where()))
        if tag == "img":
            wide = any(t == "figure" and "wide" in (c or "").split() for t, _, c in self.open)
            self.pictures.append((attrs.get("src"), attrs.get("alt") or "", self.where(),
                                  (attrs.get("width"), attrs.get("height")), wide))
        if tag in VERBATIM:
            self.verbatim += 1
        if tag not in VOID:
            self.open.append((tag, self.where(), attrs.get("class")))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID:
            self.handle_endtag(tag)

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.open or self.open[-1][0] != tag:
            expected = f"</{self.open[-1][0]}> (opened at {self.open[-1][1]})" if self.open else "nothing"
            self.problems.append(f"</{tag}> at {self.where()} where {expected} should close")
            return
        self.open.pop()
        if tag in VERBATIM:
            self.verbatim -= 1

    def handle_data(self, data):
        if not self.verbatim:
            self.text.append(data)


def guide_files_list(path):
    with open(path, encoding="utf-8") as f:
        text = re.sub(r"#[^\n]*", "", f.read())
    found = re.search(r"set\(\s*MODELTEST_GUIDE_FILES\s+([^)]*)\)", text)
    if not found:
        raise Failure(f"{path}: no set(MODELTEST_GUIDE_FILES ...)")
    return found.group(1).split()


def check_guide(guide_dir):
    index = os.path.join(guide_dir, "index.html")
    with open(index, "rb") as f:
        raw = f.read()
    try:
        page = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failure(f"{index} is not UTF-8: {e}")
    if "\ufeff" in page:
        raise Failure(f"{index}: a byte order mark (the page declares its charset instead)")
    parser = GuideParser()
    parser.feed(page)
    parser.close()
    problems = list(parser.problems)
    if parser.open:
        problems.append("never closed: " + ", ".join(f"<{t}> of {w}" for t, w, _ in parser.open))
    if parser.lang != "ru":
        problems.append(f"<html lang=\"{parser.lang}\">, not \"ru\"")
    if parser.charset != "utf-8":
        problems.append(f"the declared charset is {parser.charset}, not utf-8")
    if re.search(r"url\s*\(|@import", page, re.I):
        problems.append("the style sheet loads something (url() or @import)")
    for anchor, where in parser.anchors:
        if anchor not in parser.ids:
            problems.append(f"the link #{anchor} at {where} has no heading of that id")
    listed = guide_files_list(os.path.join(guide_dir, "files.cmake"))
    if len(set(listed)) != len(listed):
        problems.append(f"files.cmake names a file twice: {listed}")
    if "index.html" not in listed:
        problems.append("files.cmake does not name index.html")
    for name in listed:
        if "/" in name or not os.path.isfile(os.path.join(guide_dir, name)):
            problems.append(f"files.cmake names {name}, which is not a file of the guide's folder")
    for name in sorted(os.listdir(guide_dir)):
        if name != "files.cmake" and name not in listed:
            problems.append(f"{name} is in the guide's folder but not in files.cmake: the programs would not carry it")
    if not parser.pictures:
        problems.append("the guide shows no picture")
    for src, alt, where, (width, height), wide in parser.pictures:
        if not src or src not in listed:
            problems.append(f"the picture {src!r} at {where} is not in files.cmake")
            continue
        path = os.path.join(guide_dir, src)
        if not os.path.isfile(path):
            problems.append(f"the picture {src} at {where} is missing")
            continue
        with open(path, "rb") as f:
            head = f.read(24)
        if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
            problems.append(f"{src} is not a PNG")
            continue
        size = int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")
        said = f"width={width} height={height}"
        if wide and (width, height) != tuple(str(n) for n in size):
            problems.append(f"the picture {src} at {where} says {said}; it is {size[0]}x{size[1]}")
        if not wide and not (width == str(size[0]) and height and height.isdigit() and 3 * size[0] == 4 * int(height)):
            problems.append(f"the screen {src} at {where} says {said}: not 4:3 at its width of {size[0]}")
        if not CYRILLIC.search(alt):
            problems.append(f"the picture {src} at {where} has no Russian alt text")
    if problems:
        raise Failure(f"{index}:\n  " + "\n  ".join(problems))
    cyrillic, latin = mostly_russian(f"{index}, its running text", "".join(parser.text), 10)
    print(f"guide: {len(parser.pictures)} pictures, all listed; {cyrillic} Cyrillic letters, {latin} Latin")


def run(command, what):
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
    env.pop("MANOPT", None)
    try:
        r = subprocess.run(command, env=env, capture_output=True, timeout=60)
    except FileNotFoundError:
        raise Failure(f"{command[0]} is missing: scripts/test.sh installs man-db and groff-base")
    if r.returncode != 0 or r.stderr.strip():
        raise Failure(f"{what}: {' '.join(command)} (status {r.returncode}):\n"
                      f"{r.stderr.decode('utf-8', 'replace')}")
    return r.stdout.decode("utf-8")


def page_source(path):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failure(f"{path} is not UTF-8: {e}")


def title_of(path, source):
    found = re.search(r"^\.TH\s+(\S+)\s+(\S+)", source, re.M)
    if not found:
        raise Failure(f"{path}: no .TH line")
    return found.group(1).replace("\\-", "-"), found.group(2)


def options_of(source):
    # An option as the page writes it, its own dashes escaped or not:
    # \-\-trusted\-proxy is --trusted-proxy.
    return {o.replace("\\-", "-") for o in re.findall(r"\\-\\-([a-z](?:[a-z-]|\\-)*)", source)}


def synopsis_of(path, source):
    found = re.search(r"^\.SH\s+\"?(?:SYNOPSIS|СИНТАКСИС)\"?\s*$(.*?)^\.SH", source, re.M | re.S)
    if not found:
        raise Failure(f"{path}: no SYNOPSIS (СИНТАКСИС) section")
    return found.group(1)


def server_usage_options(main_cpp):
    with open(main_cpp, encoding="utf-8") as f:
        text = f.read()
    # The usage text runs from its name to the semicolon after its last line.
    found = re.search(r"\busage(?:\[\])?\s*=\s*(\"(?:[^\"\\]|\\.)*\"(?:[^;\"]|\"(?:[^\"\\]|\\.)*\")*);", text)
    if not found:
        raise Failure(f"{main_cpp}: no usage text found")
    return set(re.findall(r"--([a-z][a-z-]*)", found.group(1)))


def check_manual(man_dir, source_dir):
    pages = {}
    for lang, folder in (("en", man_dir), ("ru", os.path.join(man_dir, "ru"))):
        for name in ("modeltest.1", "modeltest-classroom.1"):
            path = os.path.join(folder, name)
            source = page_source(path)
            # What lintian runs on every page of a package, then groff's own
            # strictest warnings.
            run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path], path)
            run(["groff", "-man", "-K", "utf8", "-Tutf8", "-ww", "-z", path], path)
            text = run(["groff", "-man", "-K", "utf8", "-Tutf8", "-P", "-cbou", path], path)
            program = name[:-2]
            whatis = run(["lexgrog", path], path)
            if not re.search(rf":\s*\"{re.escape(program)} - \S", whatis):
                raise Failure(f"{path}: no whatis line for {program}: {whatis.strip()}")
            title, section = title_of(path, source)
            if title != program.upper() or section != name[-1]:
                raise Failure(f"{path}: .TH {title} {section}, not {program.upper()} {name[-1]}")
            pages[lang, name] = (path, source, text)
    for name in ("modeltest.1", "modeltest-classroom.1"):
        en_path, en_source, en_text = pages["en", name]
        ru_path, ru_source, ru_text = pages["ru", name]
        if title_of(en_path, en_source) != title_of(ru_path, ru_source):
            raise Failure(f"{ru_path}: .TH {title_of(ru_path, ru_source)}, {en_path}: {title_of(en_path, en_source)}")
        if options_of(en_source) != options_of(ru_source):
            raise Failure(f"the options of {en_path} and {ru_path} differ: "
                          f"{sorted(options_of(en_source) ^ options_of(ru_source))}")
        en_cyrillic, en_latin = letters(en_text)
        if en_latin < 10 * en_cyrillic:
            raise Failure(f"{en_path}: {en_cyrillic} Cyrillic letters against {en_latin} Latin ones:"
                          " the English page is not in English")
        cyrillic, latin = mostly_russian(f"{ru_path}, rendered", ru_text, 3)
        print(f"{name}: renders without warnings in both languages; Russian: {cyrillic} Cyrillic, {latin} Latin")
    usage = server_usage_options(os.path.join(source_dir, "src", "classroom", "main.cpp"))
    described = options_of(pages["en", "modeltest-classroom.1"][1])
    wanted = usage | {"menu", "open"}
    if not wanted <= described:
        raise Failure(f"modeltest-classroom.1 does not describe {sorted(wanted - described)}")
    for lang in ("en", "ru"):
        path, source, _ = pages[lang, "modeltest-classroom.1"]
        missing = (usage | {"help"}) - options_of(synopsis_of(path, source))
        if missing:
            raise Failure(f"{path}: the synopsis lacks {sorted(missing)}")
    print(f"modeltest-classroom.1 describes every option of the usage: {sorted(usage)}, and menu, open;"
          " both synopses name them all")


def check_readme(path):
    with open(path, "rb") as f:
        raw = f.read()
    if not raw.startswith(b"\xef\xbb\xbf"):
        raise Failure(f"{path}: no UTF-8 byte order mark: Notepad on an older Windows reads it as CP1251")
    if b"\r" in raw:
        raise Failure(f"{path}: a CR in the file: the Windows build adds one to every line end")
    if not raw.endswith(b"\n"):
        raise Failure(f"{path}: the last line has no line end")
    try:
        text = raw[3:].decode("utf-8")
    except UnicodeDecodeError as e:
        raise Failure(f"{path} is not UTF-8: {e}")
    for name in ("modeltest.exe", "modeltest-classroom.exe", "guide\\index.html", "zachet-runs"):
        if name not in text:
            raise Failure(f"{path} does not name {name}")
    cyrillic, latin = mostly_russian(path, text, 3)
    print(f"README.txt: BOM, LF, {cyrillic} Cyrillic letters, {latin} Latin")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    try:
        check_guide(os.path.join(args.source, "docs", "guide"))
        check_manual(os.path.join(args.source, "packaging", "man"), args.source)
        check_readme(os.path.join(args.source, "packaging", "windows", "README.txt"))
    except Failure as e:
        print(f"FAILED: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
