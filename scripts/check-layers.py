#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own in the stack

    base <- platform <- net <- core <- pipeline <- commands <- app

or when portable code (everything but src/platform/linux/) includes a desktop or POSIX header.
No file picks a platform by including it: the build links one (VELORIN_PLATFORM), and the
program opens it through platform/platform_host.h.

Usage: check-layers.py [source root]   (default: the src/ folder beside this script)
"""
import pathlib
import re
import sys

STACK = ["base", "platform", "net", "core", "pipeline", "commands", "app"]
RANK = {name: i for i, name in enumerate(STACK)}

# Folders of platform/ that implement the ports; nothing portable includes them.
PLATFORM_IMPLEMENTATIONS = {"linux", "fake"}

# Headers of the desktop libraries and of POSIX: only src/platform/linux/ may use them.
SYSTEM_PREFIXES = (
    "gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "jsc/", "X11/", "libsecret/", "glib",
    "gio/", "gobject/", "libdbusmenu-glib/", "libdbusmenu-gtk/", "sys/", "arpa/", "netinet/",
)
SYSTEM_HEADERS = {
    "unistd.h", "fcntl.h", "pthread.h", "signal.h", "dirent.h", "poll.h", "netdb.h", "dlfcn.h",
    "pwd.h", "grp.h", "spawn.h", "termios.h", "sched.h", "semaphore.h", "syslog.h", "libgen.h",
    "fnmatch.h", "glob.h", "strings.h", "ifaddrs.h", "glib.h", "gio.h",
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(relative: pathlib.PurePosixPath) -> str | None:
    return relative.parts[0] if len(relative.parts) > 1 else None


def is_system_header(name: str) -> bool:
    return name in SYSTEM_HEADERS or name.startswith(SYSTEM_PREFIXES)


def check(root: pathlib.Path) -> list[str]:
    problems = []
    files = sorted(p for p in root.rglob("*") if p.suffix in {".h", ".cpp", ".cc", ".hpp"})
    for path in files:
        relative = pathlib.PurePosixPath(path.relative_to(root).as_posix())
        own = layer_of(relative)
        where = f"src/{relative}"
        if own not in RANK:
            problems.append(f"{where}: not in a folder of the stack ({', '.join(STACK)})")
            continue
        implementation = (
            relative.parts[1] if own == "platform" and len(relative.parts) > 2 else None
        )
        portable = implementation != "linux"
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, name = match.groups()
            at = f"{where}:{number}: {quote}{name}{'>' if quote == '<' else quote}"
            if quote == "<":
                if portable and is_system_header(name):
                    problems.append(f"{at}: portable code includes a desktop or POSIX header")
                continue
            target = pathlib.PurePosixPath(name)
            folder = layer_of(target)
            if folder not in RANK:
                continue  # a generated file or a header of a library
            if RANK[folder] > RANK[own]:
                problems.append(f"{at}: {own}/ includes {folder}/, which sits above it")
            if folder == "platform" and len(target.parts) > 2:
                used = target.parts[1]
                if used in PLATFORM_IMPLEMENTATIONS and used != implementation:
                    problems.append(f"{at}: only platform/{used}/ itself uses it")
    return problems


def main() -> int:
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent / "src")
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"layer check: {len(problems)} problem(s)", file=sys.stderr)
        return 1
    print("layer check: every include points down the stack")
    return 0


if __name__ == "__main__":
    sys.exit(main())
