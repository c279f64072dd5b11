#!/usr/bin/env python3
"""Fails when a library includes a header from a library above it.

Libraries, top to bottom; each may include only itself and those below it,
except engine, which may include only core.
"""
import pathlib
import re
import sys

ORDER = ["mcp", "app", "grid", "browser", "engine", "storage", "platform", "proto", "core"]
ALLOWED = {lib: set(ORDER[i:]) for i, lib in enumerate(ORDER)}
ALLOWED["engine"] = {"engine", "core"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main(root: pathlib.Path) -> int:
    bad = []
    for lib in ORDER:
        base = root / "libs" / lib
        if not base.is_dir():
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in {".hpp", ".cpp", ".h", ".cc"}:
                continue
            for n, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if m and m.group(1) in ALLOWED and m.group(1) not in ALLOWED[lib]:
                    bad.append(f"{path.relative_to(root)}:{n}: {lib} may not include {m.group(1)}/")
    for line in bad:
        print(line)
    print(f"{'layering violations: ' + str(len(bad)) if bad else 'layering ok'}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
