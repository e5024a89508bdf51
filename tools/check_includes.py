#!/usr/bin/env python3
"""Checks that every native file includes only from the folders its layer may use.

Layers point down: common (text, digests), then platform and app_shell, then core, then the feature libraries
(icon_images, vault_store, folder_icons, vault_engine), then the features. A file in folder F may
include "G/..." when G is F itself or G is reachable from F through MAY_USE. Tests under
tests/F/ may include what F may, plus the test-time helpers under tools/. The program's entry
(core/program/), bench/ and tools/ sit above everything and may include any folder. The test
doubles under tests/test_support/ ("test_support/...") are for tests, bench/ and fuzz/ only.
The host's system headers (threads, library loading, stack traces, GLib, POSIX files) belong to
platform/ and app_shell/: the program's other code reaches the host through their headers.

Usage: check_includes.py [ROOT]   (ROOT defaults to the repository holding this script)
Exit status 0 when every include keeps to the rules, 1 otherwise (one line per broken include).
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
TOP = {"core/program", "bench", "tools", "fuzz"}
# Test doubles and helpers (tests/test_support/, included as "test_support/..."): for tests,
# benchmarks and fuzz targets only, never for the program's own code.
TEST_ONLY = "test_support"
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
    for top in TOP:
        if rel_path.startswith(top + "/") and top != "core/program":
            return set(MAY_USE) | {"tools", TEST_ONLY}
    if rel_path.startswith("core/program/"):
        return set(MAY_USE) | {"tools"}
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
    return first in MAY_USE and first not in HOST_LAYERS


def check(root):
    problems = []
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
            no_host = host_headers_forbidden(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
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


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) break the layering (rules: tools/check_includes.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
