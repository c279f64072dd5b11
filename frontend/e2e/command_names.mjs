// Every command the front end sends is one the back end answers: the names of the typed
// bindings' wrappers the sources use and the names passed to the bridge's invoke as text, read
// from the sources, checked against the list the back end itself exports (its command table and
// the built-in commands its window shells answer). No browser.
// Usage: node e2e/command_names.mjs --backend PATH_TO_BRINDLECREST
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative, resolve } from "node:path";
import { options } from "./harness.mjs";

const backend = options()("--backend");
if (!backend) {
  console.error("usage: node e2e/command_names.mjs --backend PATH_TO_BRINDLECREST");
  process.exit(2);
}
const src = resolve(import.meta.dirname, "../src");

const dir = mkdtempSync(join(tmpdir(), "bc-command-names-"));
let exported;
try {
  const file = join(dir, "commands.json");
  const r = spawnSync(backend, ["--export-commands", file], { encoding: "utf8" });
  if (r.status !== 0) {
    console.log(`FAIL the back end did not export its command names (exit ${r.status}): ${r.stderr}`);
    process.exit(1);
  }
  exported = JSON.parse(readFileSync(file, "utf8"));
} finally {
  rmSync(dir, { recursive: true, force: true });
}
const answered = new Set([...exported.commands, ...exported.shell]);

// The typed wrappers: `name(...)` followed by `return __call("command"`.
const bindingsText = readFileSync(join(src, "bindings.ts"), "utf8");
const wrappers = new Map([...bindingsText.matchAll(/^ {2}(\w+)\([^\n]*\n {4}return __call\("([^"]+)"/gm)].map((m) => [m[1], m[2]]));

function* sources(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) yield* sources(path);
    else if (/\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) && entry.name !== "bindings.ts") yield path;
  }
}

const problems = [];
const used = new Map(); // command -> first file that sends it
for (const path of sources(src)) {
  const where = relative(src, path);
  const text = readFileSync(path, "utf8");
  for (const m of text.matchAll(/\bcommands\.(\w+)\b/g)) {
    const name = wrappers.get(m[1]);
    if (!name) problems.push(`${where}: commands.${m[1]} is no wrapper of the bindings`);
    else if (!used.has(name)) used.set(name, where);
  }
  for (const m of text.matchAll(/\binvoke\(\s*([^,)\s]+)/g)) {
    const literal = /^(["'`])([^"'`$]*)\1$/.exec(m[1]);
    if (literal) {
      if (!used.has(literal[2])) used.set(literal[2], where);
    } else if (!where.startsWith("ipc/")) {
      // Only the bridge itself passes a name along; elsewhere a computed name could not be checked.
      problems.push(`${where}: invoke(${m[1]}, ...) names its command by a value, not a text`);
    }
  }
}
for (const [camel, name] of wrappers) if (!exported.commands.includes(name)) problems.push(`bindings.ts: ${camel} sends ${name}, which the back end's table lacks`);
for (const [name, where] of used) if (!answered.has(name)) problems.push(`${where}: sends ${name}, which the back end does not answer`);

// A reading that found next to nothing would pass for the wrong reason.
if (wrappers.size !== exported.commands.length) problems.push(`the bindings hold ${wrappers.size} wrappers, the back end's table ${exported.commands.length} commands`);
if (used.size < 60) problems.push(`only ${used.size} commands found in the sources`);
for (const name of ["plugin:updater|check", "plugin:app|version"]) if (!used.has(name)) problems.push(`${name} was not found in the sources`);

if (problems.length) {
  console.log(`FAIL ${problems.length} command name(s) the back end does not answer:\n  ${problems.join("\n  ")}`);
  process.exit(1);
}
console.log(`ok   ${used.size} commands the front end sends, all answered (${exported.commands.length} in the table, ${exported.shell.length} built in)`);
