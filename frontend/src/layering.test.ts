import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, normalize, relative, sep } from "node:path";

import { describe, expect, it } from "vitest";

// The front end's floors, bottom first. A file may import its own folder and the folders of the
// floors below its own, never a folder of its own floor or above: the shared floor imports no
// feature, and features meet only through it. Every folder and file directly in src/ is named
// here, so a new one cannot slip past the table. "features/*" is each folder in features/;
// bindings.ts, the commands generated over the bridge, is part of ipc.
const FLOORS: readonly (readonly string[])[] = [
  ["styles", "assets"],
  ["i18n", "theme"],
  ["ui", "ipc"],
  ["shared", "testing"],
  ["features/*"],
  ["app", "boot.ts"],
  ["main.tsx", "layering.test.ts"],
];

// Imports known to run against the floors, each with the work that removes it. Delete a line
// once that work has landed; the check then holds the floors there too.
const KNOWN_EXCEPTIONS: Readonly<Record<string, string>> = {};

type Files = ReadonlyMap<string, string>;

// Where a file sits: its folder in the table ("features/<name>" for a feature's files).
function placeOf(file: string): string {
  const parts = file.split("/");
  if (file === "bindings.ts") return "ipc";
  if (parts.length === 1) return file;
  return parts[0] === "features" ? `features/${parts[1]}` : parts[0]!;
}

function floorOf(place: string): number {
  const name = place.startsWith("features/") ? "features/*" : place;
  return FLOORS.findIndex((floor) => floor.includes(name));
}

// Every relative module a file names: static imports and re-exports (over several lines too),
// side-effect imports and dynamic import() calls.
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}\/[^"']*)["']/gm;

function importsOf(source: string): string[] {
  return [...source.matchAll(SPECIFIER)].map((m) => m[1]!);
}

// The file a specifier names, as the bundler finds it: as written, with .ts or .tsx, or a
// folder's index.ts.
function resolve(files: Files, from: string, specifier: string): string {
  const base = normalize(join(dirname(from), specifier)).split(sep).join("/");
  return [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((c) => files.has(c)) ?? base;
}

interface Use {
  from: string;
  to: string;
}

// Each import that reaches a folder of its own floor or above, and each file in no folder of
// the table.
function violations(files: Files): { uses: Use[]; unplaced: string[] } {
  const uses: Use[] = [];
  const unplaced = new Set<string>();
  for (const [from, source] of files) {
    const own = placeOf(from);
    const floor = floorOf(own);
    if (floor < 0) {
      unplaced.add(own);
      continue;
    }
    for (const specifier of importsOf(source)) {
      const to = resolve(files, from, specifier);
      const place = placeOf(to);
      if (place !== own && floorOf(place) >= floor) uses.push({ from, to });
    }
  }
  return { uses, unplaced: [...unplaced] };
}

function readTree(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(root, path).split(sep).join("/"), /\.tsx?$/.test(name) ? readFileSync(path, "utf8") : "");
    }
  };
  walk(root);
  return files;
}

describe("the front end's floors", () => {
  it("finds imports that reach up or across, however they are written", () => {
    const files = new Map([
      ["bindings.ts", ""],
      ["shared/rows.ts", 'import type { ProfileDto } from "../bindings";\nimport { x } from "./x";'],
      ["shared/x.ts", 'export {\n  runs,\n} from "../features/runs/store";'],
      ["features/runs/store.ts", 'import { rows } from "../../shared/rows";'],
      ["features/runs/view.tsx", 'const open = () => import("../workflows/editor");\nimport "./runs.css";'],
      ["features/runs/runs.css", ""],
      ["features/workflows/editor.ts", 'import { App } from "../../app";'],
      ["app/index.ts", 'import { view } from "../features/runs/view";'],
      ["ui/Dialog.tsx", 'import { t } from "../ipc/errors";'],
      ["ipc/errors.ts", ""],
      ["extra/thing.ts", 'import { rows } from "../shared/rows";'],
    ]);
    expect(violations(files)).toEqual({
      uses: [
        { from: "shared/x.ts", to: "features/runs/store.ts" },
        { from: "features/runs/view.tsx", to: "features/workflows/editor.ts" },
        { from: "features/workflows/editor.ts", to: "app/index.ts" },
        { from: "ui/Dialog.tsx", to: "ipc/errors.ts" },
      ],
      unplaced: ["extra"],
    });
  });

  it("hold in this tree, with no exception left that nothing uses", () => {
    const { uses, unplaced } = violations(readTree(dirname(new URL(import.meta.url).pathname)));
    expect(unplaced).toEqual([]);
    const keys = uses.map((u) => `${u.from} -> ${u.to}`);
    expect(keys.filter((k) => !(k in KNOWN_EXCEPTIONS))).toEqual([]);
    expect(Object.keys(KNOWN_EXCEPTIONS).filter((k) => !keys.includes(k))).toEqual([]);
  });
});
