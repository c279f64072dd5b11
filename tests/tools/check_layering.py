#!/usr/bin/env python3
"""Fails when code or a CMake link line reaches above its place in the library order.

The table below is the order. Libraries run top to bottom, and so do the parts inside each one;
"" is the library's own folder, its bottom part, except in the desktop program (apps/desktop,
included as "desktop/..."), whose own folder holds its start-up and sits on top. A file, and a CMake target, may use its own
part, the parts below it in its library, and any part of the libraries below its library, except
engine, which may use only core. "use" means `#include "lib/part/..."` in a source or header, and a
`bc_<lib>[_<part>]` target named in target_link_libraries or in the DEPS of bc_add_library and
bc_add_tests.

Every folder directly inside a library is one of its parts or one of the folders that belong to
the part holding them (tests, platform implementations), so a new part cannot slip past the table.
The tests in a library's own tests/ folder test the whole library and may use all of its parts.

A part may be split into rooms, the folders directly inside it (ROOMS). A room uses its own files,
the files directly in its part and the rooms named for it; everything else follows the part's place
in the order. The rooms named must not run in a circle, and every folder inside such a part is a
room or one of the folders that belong to it (its tests/ test the whole part and use every room).
"""
import pathlib
import re
import sys

LIBRARIES = [
    # Start-up on top, then the window, what the front end is told (bindings, events), the
    # commands (which declare and check arguments), the services doing the work, the state
    # that owns them, and the shell, the wire, the services' error kinds (which the wire maps)
    # and the records at the bottom.
    ("desktop", ["", "window", "bindings", "events", "commands", "updater", "tray", "state",
                 "services", "telemetry", "embedded", "context", "shell", "auth", "ipc", "errors", "dto"]),
    ("mcp", []),
    ("app", ["agent", "llm", "proxy", "http"]),
    ("grid", []),
    ("browser", ["recorder", "inspector", "page_snapshot", "macro", "workflow", "targeting", "sync", "guard", "launch", "proxy", "cdp"]),
    ("engine", ["helper"]),
    ("storage", ["cas"]),
    ("platform", []),
    ("proto", ["codec"]),
    ("core", ["async", "log", "json"]),
]
# The rooms of a part and the rooms each one may use, as their includes are today.
ROOMS = {
    ("desktop", "services"): {
        "system": {"macros", "profiles"},
        "agent": {"profiles"},
        "runs": {"profiles"},
        "macros": {"profiles"},
        "proxies": {"profiles"},
        "profiles": set(),
    },
}
ONLY = {"engine": {"engine", "core"}}
# Where a library's folder is, when not libs/<lib>.
ROOTS = {"desktop": "apps/desktop"}
# Folders that belong to the part that holds them.
PART_FOLDERS = {"tests", "posix", "windows", "detail", "linux", "generator", "placeholder"}
# Uses that are known to run against the order, each with the work that removes it. Delete a line
# once that work has landed; the check then holds the order there too.
KNOWN_EXCEPTIONS: set[tuple[str, str]] = set()
# bc_ targets that are build helpers, not libraries.
HELPER_TARGETS = {"bc_options", "bc_test_support", "bc_x_test_support"}
# Targets of a library's own folder that are not named bc_<lib>.
OWN_FOLDER_TARGETS = {"bc_browser_error": "browser"}

ORDER = [lib for lib, _ in LIBRARIES]
PARTS = {lib: parts if "" in parts else parts + [""] for lib, parts in LIBRARIES}
SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]*)"')
LINK_CALL = re.compile(r"\b(target_link_libraries|bc_add_library|bc_add_tests)\s*\(([^)]*)\)", re.S)
TARGET = re.compile(r"\bbc_[A-Za-z0-9_${}]+")


def split_room(part):
    """(part, room) of a part name that may carry a room: "services/agent" is in the room agent,
    "services/" in the part's own folder (room ""), "services" in its tests (room None)."""
    part, sep, room = part.partition("/")
    return part, room if sep else None


def may_use(src, dst):
    """Whether (lib, part) `src` may use (lib, part) `dst`; a part may name a room (split_room)."""
    (slib, spart), (dlib, dpart) = src, dst
    (spart, sroom), (dpart, droom) = split_room(spart), split_room(dpart)
    if slib == dlib and spart == dpart and (slib, spart) in ROOMS:
        if sroom is None or not droom or droom == sroom:
            return True
        return bool(sroom) and droom in ROOMS[(slib, spart)][sroom]
    if slib == dlib:
        parts = PARTS[slib]
        return parts.index(dpart) >= parts.index(spart)
    if slib in ONLY:
        return dlib in ONLY[slib]
    return ORDER.index(dlib) > ORDER.index(slib)


def place_of_file(rel):
    """(lib, part) of a file's path relative to its library's parent folder (libs/, apps/); None
    inside a folder the table lacks."""
    lib = rel.parts[0]
    if len(rel.parts) >= 3 and rel.parts[1] == "tests":
        return (lib, PARTS[lib][0])
    if len(rel.parts) < 3 or rel.parts[1] in PART_FOLDERS:
        return (lib, "")
    if rel.parts[1] in PARTS[lib]:
        return (lib, with_room(lib, rel.parts[1], rel.parts[2:]))
    return None


def with_room(lib, part, rest):
    """The part with the room of `rest`, the path parts below the part, in a part with rooms."""
    if (lib, part) not in ROOMS or rest[0] in PART_FOLDERS:
        return part
    return f"{part}/{rest[0] if len(rest) >= 2 and rest[0] in ROOMS[(lib, part)] else ''}"


def place_of_include(lib, rest):
    first, *below = rest.split("/")
    if not below or first not in PARTS[lib]:
        return (lib, "")
    return (lib, with_room(lib, first, below))


def place_of_target(name):
    """(lib, part) of a bc_ target name, None for a build helper, or an error text."""
    if name in HELPER_TARGETS:
        return None
    if name in OWN_FOLDER_TARGETS:
        return (OWN_FOLDER_TARGETS[name], "")
    if "$" in name:
        return f"{name} names a library through a variable; name the library"
    # A part's test-support target (bc_<lib>[_<part>]_test_support) sits in that part.
    rest = name[len("bc_"):].removesuffix("_test_support")
    for lib in ORDER:
        if rest == lib:
            return (lib, "")
        if rest.startswith(lib + "_") and rest[len(lib) + 1:] in PARTS[lib]:
            return (lib, rest[len(lib) + 1:])
    return f"{name} is not a library of the table"


def show(place):
    lib, part = place
    return f"{lib}/{part.rstrip('/')}" if part else lib


def library_folders(root):
    """(name, folder) of every library folder in the tree: libs/* and the app roots."""
    libs = root / "libs"
    found = [(p.name, p) for p in sorted(libs.iterdir()) if p.is_dir()] if libs.is_dir() else []
    found += [(lib, root / folder) for lib, folder in sorted(ROOTS.items()) if (root / folder).is_dir()]
    return found


def room_circles():
    """One text per room that reaches itself through the rooms it may use."""
    bad = []
    for (lib, part), rooms in sorted(ROOMS.items()):
        for start in sorted(rooms):
            seen, todo = set(), list(rooms[start])
            while todo:
                room = todo.pop()
                if room == start:
                    bad.append(f"{lib}/{part}/{start} reaches itself through the rooms it may use")
                    break
                if room not in seen:
                    seen.add(room)
                    todo += rooms.get(room, ())
    return bad


def room_uses(place, dst):
    """(lib, part, room, room used) when `place` uses another room of its own part; else None."""
    (lib, part), (dlib, dpart) = place, dst
    (part, room), (dpart, droom) = split_room(part), split_room(dpart)
    if lib == dlib and part == dpart and room and droom and room != droom:
        return (lib, part, room, droom)
    return None


def check_tree(root):
    bad = room_circles()
    used = set()  # room uses met, and the known exceptions met
    table = pathlib.Path(__file__).name
    for name, base in library_folders(root):
        if name not in PARTS:
            bad.append(f"{base.relative_to(root)}/ is not a library in the table of {table}")
            continue
        for path in sorted(base.rglob("*")):
            rel = pathlib.Path(name) / path.relative_to(base)
            if path.is_dir():
                if len(rel.parts) == 2 and place_of_file(rel / "x") is None:
                    bad.append(f"{path.relative_to(root)}/ is not a part of {name} in the table of {table}")
                elif (len(rel.parts) == 3 and (name, rel.parts[1]) in ROOMS
                      and rel.parts[2] not in ROOMS[(name, rel.parts[1])] and rel.parts[2] not in PART_FOLDERS):
                    bad.append(f"{path.relative_to(root)}/ is not a room of {name}/{rel.parts[1]} in the table of {table}")
                continue
            place = place_of_file(rel)
            if place is None:
                continue  # reported once, for its folder
            if path.suffix in SOURCE_SUFFIXES:
                bad += check_source(path, root, place, used)
            elif path.name == "CMakeLists.txt":
                bad += check_cmake(path, root, place)
    return bad + stale_entries(root, used)


def stale_entries(root, used):
    """The room uses and known exceptions of the table that no file of the tree needs, where the
    tree has the rooms or the file named."""
    bad = []
    table = pathlib.Path(__file__).name
    for (lib, part), rooms in sorted(ROOMS.items()):
        folder = root / ROOTS.get(lib, f"libs/{lib}") / part
        for room, uses in sorted(rooms.items()):
            for other in sorted(uses):
                if (folder / room).is_dir() and (folder / other).is_dir() and (lib, part, room, other) not in used:
                    bad.append(f"{lib}/{part}/{room} may use {lib}/{part}/{other} in the table of {table}, "
                               "but no file of it does: drop the use")
    for source, include in sorted(KNOWN_EXCEPTIONS):
        if (root / source).is_file() and (source, include) not in used:
            bad.append(f"{source} no longer includes {include}: drop its known exception from {table}")
    return bad


def check_source(path, root, place, used):
    bad = []
    for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = INCLUDE.match(line)
        if not m or m.group(1) not in PARTS:
            continue
        dst = place_of_include(m.group(1), m.group(2))
        known = (path.relative_to(root).as_posix(), f"{m.group(1)}/{m.group(2)}")
        if known in KNOWN_EXCEPTIONS:
            used.add(known)
            continue
        if room_uses(place, dst):
            used.add(room_uses(place, dst))
        # A test may use the shared test support of its own library.
        if "tests" in path.parts and m.group(1) == place[0] and m.group(2).startswith("tests/"):
            continue
        if not may_use(place, dst):
            bad.append(f"{path.relative_to(root)}:{n}: {show(place)} may not include {show(dst)}/")
    return bad


def check_cmake(path, root, place):
    bad = []
    text = re.sub(r"#[^\n]*", "", path.read_text(errors="replace"))
    for call in LINK_CALL.finditer(text):
        n = text.count("\n", 0, call.start()) + 1
        args = call.group(2).split()
        # The first argument names the target being defined or linked, not a dependency.
        for name in TARGET.findall(" ".join(args[1:])):
            dst = place_of_target(name)
            if dst is None:
                continue
            if isinstance(dst, str):
                bad.append(f"{path.relative_to(root)}:{n}: {dst}")
            elif call.group(1) == "bc_add_tests" and dst == (place[0], "") and PARTS[place[0]][0] == "":
                continue  # a part's tests link the whole program it is built into
            elif not may_use(place, dst):
                bad.append(f"{path.relative_to(root)}:{n}: {show(place)} may not link {name}")
    return bad


def main(root):
    bad = check_tree(root)
    for line in bad:
        print(line)
    print(f"layering violations: {len(bad)}" if bad else "layering ok")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
