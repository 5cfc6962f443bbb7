#!/usr/bin/env python3
"""The links of README.md and docs/*.md.

- Every relative link or picture points at a file (or folder) of the
  checkout, never outside it.
- Every link to a heading (`#name`, alone or after a Markdown file) finds
  that heading, named as GitHub names it: the heading's text in small
  letters, its punctuation dropped, its spaces made dashes, and -1, -2 ...
  after a name met before. A link into an HTML page finds an id there.
- Every docs/*.md is linked from README.md, so that no page is lost.

Links elsewhere (with a scheme, such as http:) are not looked at, nor is
anything inside code (indented blocks, fenced blocks, `inline code`).

  links_check.py --source DIR
"""
import argparse
import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[a-z][a-z0-9+.-]*:", re.I)


def prose_lines(text):
    """The lines of a Markdown file outside code blocks, with inline code
    blanked, as (line number, text). An indented block is four spaces or
    more after a blank line (or after another line of the block)."""
    fenced = False
    previous = ""
    in_block = False
    for number, line in enumerate(text.split("\n"), 1):
        if re.match(r"^\s*(```|~~~)", line):
            fenced = not fenced
        elif not fenced:
            in_block = line.startswith("    ") and (in_block or not previous.strip())
            if not in_block:
                yield number, re.sub(r"`[^`]*`", "", line)
        if line.strip() or not in_block:
            previous = line


def slug(heading):
    text = re.sub(r"`", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def headings(path):
    names = set()
    seen = {}
    with open(path, encoding="utf-8") as f:
        for _, line in prose_lines(f.read()):
            found = re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
            if not found:
                continue
            base = slug(found.group(2))
            n = seen.get(base, 0)
            names.add(base if n == 0 else f"{base}-{n}")
            seen[base] = n + 1
    return names


def html_ids(path):
    with open(path, encoding="utf-8") as f:
        return set(re.findall(r"\bid=\"([^\"]+)\"", f.read()))


def check(source):
    root = os.path.realpath(source)
    pages = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    pages += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    problems = []
    linked_from_readme = set()
    count = 0
    for page in pages:
        with open(page, encoding="utf-8") as f:
            text = f.read()
        where_page = os.path.relpath(page, root)
        for number, line in prose_lines(text):
            for found in LINK.finditer(line):
                target = found.group(1)
                where = f"{where_page}:{number}"
                if not target or SCHEME.match(target) or target.startswith("//"):
                    continue
                count += 1
                file_part, _, anchor = target.partition("#")
                path = os.path.realpath(os.path.join(os.path.dirname(page), file_part)) if file_part else page
                if not (path == root or path.startswith(root + os.sep)):
                    problems.append(f"{where}: {target} leaves the checkout")
                    continue
                if not os.path.exists(path):
                    problems.append(f"{where}: {target}: no such file")
                    continue
                if page == pages[0]:
                    linked_from_readme.add(path)
                if not anchor:
                    continue
                if path.endswith(".md"):
                    if anchor not in headings(path):
                        problems.append(f"{where}: {target}: {os.path.relpath(path, root)} has no heading #{anchor}")
                elif path.endswith(".html"):
                    if anchor not in html_ids(path):
                        problems.append(f"{where}: {target}: no id \"{anchor}\" in {os.path.relpath(path, root)}")
                else:
                    problems.append(f"{where}: {target}: an anchor into a file that has none")
    for page in pages[1:]:
        if page not in linked_from_readme:
            problems.append(f"{os.path.relpath(page, root)} is not linked from README.md")
    if problems:
        raise SystemExit("FAILED:\n  " + "\n  ".join(problems))
    print(f"{len(pages)} pages, {count} relative links, every one found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    check(parser.parse_args().source)


if __name__ == "__main__":
    main()
