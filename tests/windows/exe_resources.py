#!/usr/bin/env python3
"""What Windows reads from the built program before it runs it: the .exe's
resources, read from its PE resource table. It has an icon group of the
mark 5 in the usual sizes (the largest stored as PNG), each icon of the
group present; VERSIONINFO with the project's version and the program's
name; and a manifest that runs it as the user (asInvoker), declares
per-monitor DPI awareness (PerMonitorV2, then PerMonitor, and true/pm for
older systems), long path awareness and Windows 7 to 11.

With --zip, also the program in the zip a teacher downloads; with --readme
too, the zip's size, which README.md gives ("The zip (about N.N MB)") rounded
to a tenth of a megabyte (10^6 bytes).
"""

import argparse
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ICON_SIZES = {256, 128, 64, 48, 32, 16}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
SKIP = 77


class Failure(Exception):
    pass


class PeResources:
    """The resources of a PE file: {type: {name: bytes}} (each resource's
    first language)."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Failure("no MZ header: not a Windows program")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise Failure("no PE signature")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic != 0x20B:
            raise Failure(f"optional header magic {magic:#x}: not a 64-bit program")
        # PE32+: the data directories start at 112; the resource table is the third.
        self.rva, size = struct.unpack_from("<II", data, optional + 112 + 2 * 8)
        if not self.rva or not size:
            raise Failure("the program has no resource table")
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            virtual_size, virtual_address, raw_size, raw_pointer = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((virtual_address, max(virtual_size, raw_size), raw_pointer))
        self.base = self.offset(self.rva)
        self.tree = self.directory(0, 0)

    def offset(self, rva):
        for address, size, pointer in self.sections:
            if address <= rva < address + size:
                return pointer + rva - address
        raise Failure(f"RVA {rva:#x} is in no section")

    def entries(self, at):
        named, numbered = struct.unpack_from("<HH", self.data, self.base + at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", self.data, self.base + at + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", self.data, self.base + (name & 0x7FFFFFFF))[0]
                start = self.base + (name & 0x7FFFFFFF) + 2
                name = self.data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    def directory(self, at, level):
        out = {}
        for name, target in self.entries(at):
            if target & 0x80000000:
                inner = self.directory(target & 0x7FFFFFFF, level + 1)
                # Below the name, the languages: the first one's data.
                out[name] = next(iter(inner.values())) if level == 1 else inner
            else:
                rva, size = struct.unpack_from("<II", self.data, self.base + target)
                start = self.offset(rva)
                out[name] = self.data[start:start + size]
        return out

    def get(self, kind):
        return self.tree.get(kind, {})


def check_icons(resources):
    groups = resources.get(RT_GROUP_ICON)
    if not groups:
        raise Failure("no icon group")
    group = groups[min(groups, key=str)]
    reserved, kind, count = struct.unpack_from("<HHH", group, 0)
    if reserved != 0 or kind != 1 or len(group) != 6 + 14 * count:
        raise Failure(f"the icon group's header is wrong: {reserved}, {kind}, {count} entries in {len(group)} bytes")
    icons = resources.get(RT_ICON)
    sizes = set()
    for i in range(count):
        width, height, _, _, _, bits, length, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        width, height = width or 256, height or 256
        if width != height:
            raise Failure(f"icon {icon_id} is {width}x{height}")
        image = icons.get(icon_id)
        if image is None or len(image) != length:
            raise Failure(f"the group names icon {icon_id} of {length} bytes; the program has"
                          f" {None if image is None else len(image)}")
        if width == 256 and not image.startswith(PNG_SIGNATURE):
            raise Failure("the 256x256 icon is not stored as PNG")
        if not image.startswith(PNG_SIGNATURE):
            # A bitmap: its header's size is the icon's (twice as high, with the mask).
            header, bmp_width, bmp_height = struct.unpack_from("<Iii", image, 0)
            if header != 40 or (bmp_width, bmp_height) != (width, 2 * height):
                raise Failure(f"icon {icon_id}: a bitmap of {bmp_width}x{bmp_height}, header {header}")
        sizes.add(width)
        print(f"icon {width}x{width}, {bits} bits, {length} bytes"
              f" ({'PNG' if image.startswith(PNG_SIGNATURE) else 'bitmap'})")
    if sizes != ICON_SIZES:
        raise Failure(f"icon sizes {sorted(sizes)}, expected {sorted(ICON_SIZES)}")


def version_blocks(data, at, end):
    """The children of a VS_VERSIONINFO block: (key, value bytes, children, is text)."""
    while at + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, at)
        if length == 0:
            break
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_at:value_at + value_size]
        children = (value_at + value_size + 3) & ~3
        yield key, value, (children, at + length), is_text
        at = (at + length + 3) & ~3


def check_version(resources, version, name):
    versions = resources.get(RT_VERSION)
    if not versions:
        raise Failure("no VERSIONINFO")
    data = versions[min(versions, key=str)]
    ((key, fixed, (at, end), _),) = list(version_blocks(data, 0, len(data)))
    if key != "VS_VERSION_INFO":
        raise Failure(f"the version block is {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if signature != 0xFEEF04BD:
        raise Failure(f"VS_FIXEDFILEINFO signature {signature:#x}")
    numbers = [int(n) for n in version.split(".")] + [0] * (4 - len(version.split(".")))
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]
        if got != numbers:
            raise Failure(f"the {what} version is {got}, expected {numbers}")
    strings = {}
    for key, _, (child, child_end), _ in version_blocks(data, at, end):
        if key == "StringFileInfo":
            for table, _, (entry, entry_end), _ in version_blocks(data, child, child_end):
                for name_key, value, _, _ in version_blocks(data, entry, entry_end):
                    strings[name_key] = value.decode("utf-16-le").rstrip("\0")
    print("VERSIONINFO:", ", ".join(f"{k}={v}" for k, v in sorted(strings.items())))
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": name + ".exe",
                "InternalName": name}
    for key, value in expected.items():
        if strings.get(key) != value:
            raise Failure(f"VERSIONINFO {key} is {strings.get(key)!r}, expected {value!r}")
    if not strings.get("FileDescription"):
        raise Failure("VERSIONINFO has no FileDescription")


def check_manifest(resources):
    manifests = resources.get(RT_MANIFEST)
    if 1 not in manifests:
        raise Failure(f"no manifest of ID 1 (CREATEPROCESS_MANIFEST_RESOURCE_ID): {sorted(manifests, key=str)}")
    root = ElementTree.fromstring(manifests[1])

    def all_named(local):
        return [e for e in root.iter() if e.tag.rsplit("}", 1)[-1] == local]

    def one(local):
        found = all_named(local)
        if len(found) != 1:
            raise Failure(f"the manifest has {len(found)} <{local}> elements")
        return found[0]

    level = one("requestedExecutionLevel")
    if level.get("level") != "asInvoker" or level.get("uiAccess") not in (None, "false"):
        raise Failure(f"requestedExecutionLevel {level.attrib}")
    awareness = [v.strip() for v in (one("dpiAwareness").text or "").split(",")]
    if awareness != ["PerMonitorV2", "PerMonitor"]:
        raise Failure(f"dpiAwareness {awareness}, expected PerMonitorV2 then PerMonitor")
    if (one("dpiAware").text or "").strip().lower() != "true/pm":
        raise Failure(f"dpiAware {one('dpiAware').text!r}, expected true/pm")
    if (one("longPathAware").text or "").strip().lower() != "true":
        raise Failure(f"longPathAware {one('longPathAware').text!r}")
    systems = {e.get("Id", "").lower() for e in all_named("supportedOS")}
    if systems != set(SUPPORTED_OS):
        raise Failure(f"supportedOS {sorted(systems)}, expected {sorted(SUPPORTED_OS)}")
    print("manifest: asInvoker, dpiAwareness PerMonitorV2, PerMonitor; longPathAware;",
          ", ".join(SUPPORTED_OS[s] for s in SUPPORTED_OS))


def check_no_paths(data, paths):
    """None of the build machine's folders (the source tree, the libraries'
    cache) is named inside the program."""
    for path in paths:
        if path.encode() in data:
            raise Failure(f"the program names the build machine's folder {path}")


def check_zip_size(zip_path, readme):
    with open(readme, encoding="utf-8") as f:
        stated = re.findall(r"The zip \(about (\d+(?:\.\d)?) MB\)", f.read())
    if len(stated) != 1:
        raise Failure(f"{readme} should say once how large the zip is (\"The zip (about N.N MB)\"): {stated}")
    size = os.path.getsize(zip_path)
    with zipfile.ZipFile(zip_path) as z:
        names = sorted(z.namelist())
    rounded = f"{size / 1e6:.1f}"
    print(f"{zip_path}: {size} bytes ({names}); README.md says about {stated[0]} MB")
    if stated[0] != rounded:
        raise Failure(f"README.md says the zip is about {stated[0]} MB; it is {size} bytes, about {rounded} MB")


def check_zip_guide(zip_path, guide):
    """The zip holds the two programs, README.txt and the teacher's guide,
    every file docs/guide/files.cmake lists as it is there, the page in
    Russian."""
    with open(os.path.join(guide, "files.cmake"), encoding="utf-8") as f:
        listed = re.search(r"set\(MODELTEST_GUIDE_FILES\s+([^)]*)\)", f.read()).group(1).split()
    with zipfile.ZipFile(zip_path) as z:
        names = {n for n in z.namelist() if not n.endswith("/")}
        expected = {"modeltest.exe", "modeltest-classroom.exe", "README.txt"} | {f"guide/{n}" for n in listed}
        if names != expected:
            raise Failure(f"the zip holds {sorted(names)}, expected {sorted(expected)}")
        for n in listed:
            with open(os.path.join(guide, n), "rb") as f:
                if z.read(f"guide/{n}") != f.read():
                    raise Failure(f"guide/{n} in the zip differs from docs/guide/{n}")
        page = z.read("guide/index.html").decode("utf-8")
    # The words the teacher reads: no style sheet, no tags, no code.
    text = re.sub(r"<(style|code)\b.*?</\1>|<[^>]*>", " ", page, flags=re.S)
    cyrillic = sum(1 for c in text if "\u0400" <= c <= "\u04ff")
    latin = sum(1 for c in text if c.isascii() and c.isalpha())
    if cyrillic < 500 or cyrillic < 10 * latin:
        raise Failure(f"guide/index.html in the zip is not in Russian: {cyrillic} Cyrillic letters, {latin} Latin")
    print(f"the guide in the zip: {len(listed)} files as in docs/guide, {cyrillic} Cyrillic letters, {latin} Latin")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--zip")
    ap.add_argument("--readme")
    ap.add_argument("--guide", help="docs/guide: the zip must carry it")
    ap.add_argument("--not-named", action="append", default=[],
                    help="a folder of the build machine the program must not name (repeatable)")
    args = ap.parse_args()
    if not os.path.isfile(args.program):
        print(f"FAIL: {args.program} is missing: run scripts/build-windows.sh first")
        return 1
    name = os.path.splitext(os.path.basename(args.program))[0]
    try:
        with open(args.program, "rb") as f:
            programs = [(args.program, f.read())]
        if args.zip:
            # The program as the teacher gets it, stripped.
            with zipfile.ZipFile(args.zip) as z:
                programs.append((f"{args.zip}:{name}.exe", z.read(name + ".exe")))
        for where, data in programs:
            print(f"--- {where}")
            resources = PeResources(data)
            check_icons(resources)
            check_version(resources, args.version, name)
            check_manifest(resources)
            check_no_paths(data, args.not_named)
        if args.readme:
            check_zip_size(args.zip, args.readme)
        if args.guide:
            check_zip_guide(args.zip, args.guide)
    except Failure as e:
        print("FAIL:", e)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
