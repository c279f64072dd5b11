#!/usr/bin/env node
// Figures of the front end's imports between folders: pairs of folders that import each other,
// imports that run up the floors (bottom to top: styles and assets; i18n and theme; ui and ipc;
// shared and testing; the features; app; the entry), and imports from one feature to another.
// A folder is a top folder of frontend/src, or one folder of features/ with all it holds.
// Usage: node scripts/frontend-imports.mjs [frontend/src] [--list] [--no-tests]
import fs from "node:fs";
import path from "node:path";

const args = process.argv.slice(2);
const root = path.resolve(args.find((a) => !a.startsWith("--")) ?? "frontend/src");
const list = args.includes("--list");
const skipTests = args.includes("--no-tests");

const FLOORS = [["styles", "assets"], ["i18n", "theme"], ["ui", "ipc"], ["shared", "testing"], ["features"], ["app", "boot.ts"], ["main.tsx"]];
const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}\/[^"']*)["']/gm;

const files = [];
(function walk(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) walk(p);
    else if (/\.tsx?$/.test(e.name) && !(skipTests && /\.test\.ts$/.test(e.name))) files.push(p);
  }
})(root);

function resolve(p) {
  for (const c of [p, `${p}.ts`, `${p}.tsx`, path.join(p, "index.ts")]) if (fs.existsSync(c) && fs.statSync(c).isFile()) return c;
  return p;
}
// bindings.ts, the commands generated over the bridge, counts as part of ipc.
function folderOf(rel) {
  const parts = rel.split(path.sep);
  if (rel === "bindings.ts") return "ipc";
  if (parts.length === 1) return rel;
  return parts[0] === "features" ? `features/${parts[1]}` : parts[0];
}
const floorOf = (folder) => FLOORS.findIndex((f) => f.includes(folder.startsWith("features/") ? "features" : folder));

const uses = [];
for (const f of files) {
  const from = path.relative(root, f);
  for (const m of fs.readFileSync(f, "utf8").matchAll(SPECIFIER)) {
    const to = path.relative(root, resolve(path.resolve(path.dirname(f), m[1])));
    const a = folderOf(from);
    const b = folderOf(to);
    if (a !== b) uses.push({ from, to, a, b });
  }
}
const edges = new Set(uses.map((u) => `${u.a} -> ${u.b}`));
const pairs = [...new Set(uses.filter((u) => edges.has(`${u.b} -> ${u.a}`)).map((u) => [u.a, u.b].sort().join(" <-> ")))];
const back = uses.filter((u) => floorOf(u.b) > floorOf(u.a));
const across = uses.filter((u) => u.a.startsWith("features/") && u.b.startsWith("features/"));
const show = (rows) => list && rows.forEach((r) => console.log(`  ${typeof r === "string" ? r : `${r.from} -> ${r.to}`}`));

console.log(`two-way folder pairs: ${pairs.length}`);
show(pairs);
console.log(`imports up the floors: ${back.length}`);
show(back);
console.log(`feature-to-feature imports: ${across.length} (between ${new Set(across.map((u) => `${u.a} -> ${u.b}`)).size} pairs of features)`);
show(across);
const importers = new Map();
for (const u of across) importers.set(u.b, new Set([...(importers.get(u.b) ?? []), u.a]));
const [most, by] = [...importers].sort((x, y) => y[1].size - x[1].size)[0] ?? ["none", new Set()];
console.log(`features imported by other features: ${importers.size}; the most: ${most}, by ${by.size}`);
