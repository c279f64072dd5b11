// What the tool-server client tests share: their arguments, a step recorder, a data folder laid
// out by the store fixture, the protocol's own client over stdio, and raw lines on the server's
// standard input.

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// A path argument, made absolute: the tests start programs in other working folders.
export function arg(name) {
  const i = process.argv.indexOf(name);
  const value = i >= 0 ? process.argv[i + 1] : undefined;
  if (!value) throw new Error(`${name} is required`);
  return resolve(value);
}

const failures = [];
let passed = 0;
export async function step(name, fn) {
  try {
    await fn();
    passed += 1;
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
    console.log(`FAIL ${name}: ${e.stack ?? e.message}`);
  }
}

// Ends the script with the runner's closing line and its exit code.
export function finish() {
  if (failures.length) console.log(`${failures.length} step(s) failed:\n  ${failures.join('\n  ')}`);
  console.log(`${passed} passed, ${failures.length} failed`);
  process.exit(failures.length ? 1 : 0);
}

// The fenced document inside a tool or resource text.
export function fenced(text) {
  const open = text.indexOf(']]\n', text.indexOf('source='));
  const close = text.lastIndexOf('\n[[/UNTRUSTED');
  assert.ok(open > 0 && close > open, `no fenced block in ${text.slice(0, 200)}`);
  return JSON.parse(text.slice(open + 3, close));
}

// A new folder with the store in it, as the desktop leaves it; `commands` lay out more.
export function dataDir(fixture, ...commands) {
  const dir = mkdtempSync(join(tmpdir(), 'bc-mcp-'));
  execFileSync(fixture, ['store', dir]);
  for (const c of commands) execFileSync(fixture, [c[0], dir, ...c.slice(1).map(String)]);
  return dir;
}

// The fixture's answer: the last line it prints (the store's own log lines come before it).
export function fixtureOutput(fixture, command, dir, ...rest) {
  return execFileSync(fixture, [command, dir, ...rest.map(String)], { encoding: 'utf8' }).trim().split('\n').at(-1);
}

export function serverEnv(dir, extra = {}) {
  const env = { ...process.env, BRINDLECREST_DATA_DIR: dir, ...extra };
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  return env;
}

export async function connect(server, dir, extra = {}) {
  const transport = new StdioClientTransport({ command: server, args: [], env: serverEnv(dir, extra), stderr: 'pipe' });
  const client = new Client({ name: 'brindlecrest-test-assistant', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// The server with raw stdio: write lines, read reply lines as they come.
export function rawServer(server, dir, extra = {}) {
  const child = spawn(server, [], { env: serverEnv(dir, extra), stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let pending = '';
  let stderr = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      lines.push(pending.slice(0, nl));
      pending = pending.slice(nl + 1);
    }
    for (const w of [...waiters]) w();
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('close', (code) => resolve(code)));
  return {
    child,
    lines,
    exited,
    stderr: () => stderr,
    send(text) { child.stdin.write(Buffer.isBuffer(text) ? Buffer.concat([text, Buffer.from('\n')]) : text + '\n'); },
    // Resolves once `count` reply lines have come.
    until(count) {
      return new Promise((resolve) => {
        const check = () => {
          if (lines.length < count) return;
          waiters.splice(waiters.indexOf(check), 1);
          resolve(lines);
        };
        waiters.push(check);
        check();
      });
    },
    async close() {
      child.stdin.end();
      return exited;
    },
  };
}

export function toolText(result) {
  assert.equal(result.content.length, 1);
  return result.content[0].text;
}
