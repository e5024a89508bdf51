#!/usr/bin/env python3
"""Checks that every native file includes only from the folders its layer may use, and that a
library's code lives in the namespace of its folder.

Layers point down: common (text, digests), then platform and app_shell, then core, then the feature
libraries (icon_images, vault_store, folder_icons, vault_engine), then the features. A file in
folder F may include "G/..." when G is F itself or G is reachable from F through MAY_USE. Tests
under tests/F/ may include what F may, plus the test-time helpers under tools/. The program's
composition root (program/), bench/ and tools/ sit above everything and may include any folder;
core/ includes no feature library. The test doubles under tests/test_support/ ("test_support/...")
are for tests, bench/ and fuzz/ only. The host's system headers (threads, library loading, stack
traces, GLib, POSIX files) belong to platform/ and app_shell/: the program's other code reaches the
host through their headers.

Namespaces: the files under a library's folder F (and under program/) open only namespace F at
file level (`namespace F {`, `namespace F::detail {`; anything may nest inside). Two other blocks
are allowed: forward declarations of another library's types (`namespace app_shell { class X; }`)
and specialisations in std (`namespace std { template <> struct hash<...> ... }`). Anonymous
namespaces are fine.

Usage: check_includes.py [ROOT]   (ROOT defaults to the repository holding this script)
Exit status 0 when every include and namespace keeps to the rules, 1 otherwise (one line per
broken include or misplaced namespace).
"""
import os
import re
import sys

# Each folder and the folders directly below it that it may include; the rule is transitive.
MAY_USE = {
    "common": [],
    "platform": ["common"],
    "app_shell": ["platform"],
    "core": ["app_shell", "platform"],
    "icon_images": ["core"],
    "vault_store": ["core"],
    "folder_icons": ["icon_images", "core"],
    "vault_engine": ["vault_store", "folder_icons", "icon_images", "core"],
    "background_removal": ["icon_images", "core"],
    "cursor_schemes": ["folder_icons", "icon_images", "core"],
    "vault_management": ["vault_engine", "vault_store", "core"],
    # The plug-in is loaded into Explorer: it stands on the Windows layer alone.
    "explorer_menu": ["platform"],
    # qov-notify is a small program of its own.
    "refresh_notifier": ["core"],
    "web_ui": ["core"],
}
# Folders that sit above every library: the program binds every subsystem's commands; the
# benchmarks, fuzz targets and tools drive any of them.
TOP = {"program", "bench", "tools", "fuzz"}
# Test doubles and helpers (tests/test_support/, included as "test_support/..."): for tests,
# benchmarks and fuzz targets only, never for the program's own code.
TEST_ONLY = "test_support"
# The composition root: the deliverable's entry, in the namespace of its folder like a library.
PROGRAM = "program"
# Host headers that only the host layers (platform/, app_shell/) include: by exact name, or every
# header under a folder ("sys/").
HOST_LAYERS = {"platform", "app_shell"}
HOST_HEADERS = {"dlfcn.h", "execinfo.h", "pthread.h", "cxxabi.h", "glib.h", "glib-object.h",
                "unistd.h", "fcntl.h", "dirent.h", "signal.h", "spawn.h", "poll.h", "pwd.h",
                "semaphore.h", "sched.h"}
HOST_HEADER_FOLDERS = ("sys/", "glib/", "gio/", "gobject/", "gtk/", "gdk/", "webkit2/")
SOURCE_SUFFIXES = (".cpp", ".h", ".hpp", ".cc", ".inc")
SKIP_DIRS = {"node_modules", ".git", "dist"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')
# What hides braces from the namespace check: comments, literals (raw ones too) and numbers, whose
# digit separators would read as character literals. Preprocessor lines are not code either.
NOT_CODE = re.compile(r"""//.*|/\*|R"([^(\s]*)\(|"(?:\\.|[^"\\])*"|\b[0-9][\w'.]*|'(?:\\.|[^'\\])*'""")
NAMESPACE = re.compile(r"\bnamespace\b\s*([A-Za-z_][\w:\s]*?)?\s*\{")
FORWARD_DECLARATION = re.compile(r"(class|struct)\s+[A-Za-z_]\w*\s*;")
HASH_SPECIALISATION = re.compile(r"template\s*<\s*>\s*struct\s+hash\s*<")


def closure(folder):
    seen, todo = set(), [folder]
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        todo.extend(MAY_USE.get(f, []))
    return seen


def rules_for(rel_path):
    """The set of folders a file may include, or None when the file is not checked."""
    parts = rel_path.split("/")
    if parts[0] == PROGRAM:
        return set(MAY_USE) | {"tools"}
    if parts[0] in TOP:
        return set(MAY_USE) | {"tools", TEST_ONLY}
    if parts[0] == "tests" and len(parts) > 2:
        if parts[1] == TEST_ONLY:
            return set(MAY_USE) | {TEST_ONLY}
        if parts[1] in MAY_USE:
            return closure(parts[1]) | {"tools", TEST_ONLY}
        return None
    if parts[0] in MAY_USE:
        return closure(parts[0])
    return None


def is_host_header(target):
    return target in HOST_HEADERS or target.startswith(HOST_HEADER_FOLDERS)


def host_headers_forbidden(rel_path):
    """True for the program's own code outside the host layers (tests, tools, bench and fuzz
    targets may reach the host directly)."""
    first = rel_path.split("/")[0]
    return (first in MAY_USE or first == PROGRAM) and first not in HOST_LAYERS


def code_of(lines):
    """The file's text with comments, literals and preprocessor lines blanked (newlines kept)."""
    out, block_end, directive = [], None, False
    for line in lines:
        kept, i = [], 0
        if directive or (block_end is None and line.lstrip().startswith("#")):
            directive = line.rstrip().endswith("\\")  # a directive goes on after a backslash
            out.append("\n")
            continue
        while i < len(line):
            if block_end is not None:
                j = line.find(block_end, i)
                if j < 0:
                    break
                i, block_end = j + len(block_end), None
                kept.append(" ")
                continue
            m = NOT_CODE.search(line, i)
            if not m:
                kept.append(line[i:])
                break
            kept.append(line[i:m.start()])
            token = m.group(0)
            i = m.end()
            if token.startswith("//"):
                break
            if token == "/*":
                block_end = "*/"
            elif token.startswith('R"'):
                block_end = ")" + m.group(1) + '"'
            else:
                kept.append(" ")
        out.append("".join(kept).rstrip("\n") + "\n")
    return "".join(out)


def closing_brace(code, open_at):
    depth = 0
    for i in range(open_at, len(code)):
        if code[i] == "{":
            depth += 1
        elif code[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(code)


def top_level_items(body):
    """The declarations of a block, each up to its `;` outside braces."""
    items, depth, start = [], 0, 0
    for i, c in enumerate(body):
        depth += (c == "{") - (c == "}")
        if c == ";" and depth == 0:
            items.append(body[start:i + 1].strip())
            start = i + 1
    if body[start:].strip():
        items.append(body[start:].strip())
    return items


def foreign_block_allowed(name, body):
    """Another namespace may be opened to forward-declare its types or to specialise std::hash."""
    items = top_level_items(body)
    if name == "std":
        return bool(items) and all(HASH_SPECIALISATION.match(item) for item in items)
    return bool(items) and all(FORWARD_DECLARATION.fullmatch(item) for item in items)


def namespace_problems(rel, text):
    """The file-level namespaces of a library file that are not its folder's."""
    own = rel.split("/")[0]
    code = code_of(text.splitlines(keepends=True))
    problems, depth, i = [], 0, 0
    while i < len(code):
        m = NAMESPACE.search(code, i)
        # Depth at the match: the braces between the last position and the keyword.
        end = m.start() if m else len(code)
        depth += code.count("{", i, end) - code.count("}", i, end)
        if not m:
            break
        name = re.sub(r"\s+", "", m.group(1) or "")
        brace = m.end() - 1
        if depth == 0 and name and name.split("::")[0] != own:
            close = closing_brace(code, brace)
            if not foreign_block_allowed(name.split("::")[0], code[brace + 1:close]):
                lineno = code.count("\n", 0, m.start()) + 1
                problems.append(f"{rel}:{lineno}: namespace {name}: {own}/ code lives in namespace "
                                f"{own} (others only to forward-declare a type or specialise "
                                "std::hash)")
            i = close + 1
            continue
        depth += 1
        i = brace + 1
    return problems


def include_problems(rel, text, allowed):
    problems = []
    no_host = host_headers_forbidden(rel)
    for lineno, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            sm = SYSTEM_INCLUDE.match(line)
            if sm and no_host and is_host_header(sm.group(1)):
                problems.append(f"{rel}:{lineno}: <{sm.group(1)}>: host headers are for "
                                "platform/ and app_shell/ only; use their headers")
            continue
        target = m.group(1)
        if ".." in target.split("/"):
            problems.append(f"{rel}:{lineno}: \"{target}\" climbs out of its folder; "
                            "include by folder name instead")
            continue
        first = target.split("/")[0]
        if "/" not in target or (first not in MAY_USE and first not in ("tools", TEST_ONLY)):
            continue  # a neighbour in the same folder, or a third-party header
        if first not in allowed:
            owner = rel.split("/")[1] if rel.startswith("tests/") else rel.split("/")[0]
            if first == TEST_ONLY:
                problems.append(f"{rel}:{lineno}: \"{target}\": test doubles are for "
                                "tests, benchmarks and fuzz targets only")
                continue
            problems.append(f"{rel}:{lineno}: \"{target}\": {owner} may not include "
                            f"{first} (it may use: "
                            f"{', '.join(sorted(closure(owner) - {owner})) or 'nothing'})")
    return problems


def scan(root):
    """The broken includes and the misplaced namespaces, one text each."""
    includes, namespaces = [], []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS and not d.startswith("build"))
        for name in sorted(filenames):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            allowed = rules_for(rel)
            if allowed is None:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            includes.extend(include_problems(rel, text, allowed))
            if rel.split("/")[0] in MAY_USE or rel.split("/")[0] == PROGRAM:
                namespaces.extend(namespace_problems(rel, text))
    return includes, namespaces


def check(root):
    includes, namespaces = scan(root)
    return includes + namespaces


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    includes, namespaces = scan(root)
    for p in includes + namespaces:
        print(p)
    if includes:
        print(f"{len(includes)} include(s) break the layering (rules: tools/check_includes.py)")
    if namespaces:
        print(f"{len(namespaces)} namespace(s) do not match their folder "
              "(rules: tools/check_includes.py)")
    return 1 if includes or namespaces else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
