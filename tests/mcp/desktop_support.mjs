// What the tool-server tests beside a running desktop share: the desktop started headless on a
// data folder, its front-end bridge, the protocol's own client, and waits on conditions.

import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import WebSocket from 'ws';
import { siteArgs } from './site_proxy.mjs';

export const chrome = process.env.BRINDLECREST_CHROME_BIN || '/usr/lib/chromium/chromium';
// The browser finds the tests' sites under names of the public web (*.test), as an assistant's
// pages are (site_proxy.mjs): the tool server opens nothing on this computer.
export const chromeDir = mkdtempSync(join(tmpdir(), 'bc-mcp-chrome-'));
export const siteChrome = join(chromeDir, 'chromium');
const quoted = siteArgs.map((a) => `'${a}'`).join(' ');
writeFileSync(siteChrome, `#!/bin/sh\nexec '${chrome}' ${quoted} "$@"\n`, { mode: 0o700 });

// The steps' failures; a failing step is told and the others go on.
export const failures = [];
export async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
    console.log(`FAIL ${name}: ${e.stack ?? e.message}`);
  }
}

// Ends a script whose body failed with `error` (or none): closes the clients, stops the desktop,
// closes the servers, removes the folders, then tells the failures with the desktop's last words
// and exits non-zero when there are any.
export async function finish({ error, desktop, clients = [], servers = [], dirs = [] }) {
  if (error) {
    failures.push(error.message);
    console.log(`FAIL ${error.stack ?? error.message}`);
  }
  for (const c of clients) {
    try {
      await c?.close();
    } catch {}
  }
  if (desktop) await stopDesktop(desktop);
  for (const s of servers) s?.close();
  for (const d of [...dirs, chromeDir]) rmSync(d, { recursive: true, force: true });
  if (failures.length) {
    console.log(`\n${failures.length} failed`);
    if (desktop) console.log(desktop.output().slice(-3000));
    process.exit(1);
  }
  console.log('\nall passed');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Polls `probe` until it gives something truthy; a guard against a hung desktop, not a speed limit.
export async function until(what, probe, guardMs = 60000) {
  const end = Date.now() + guardMs;
  for (;;) {
    const got = await probe();
    if (got) return got;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await sleep(100);
  }
}

// Starts a profile's browser from the desktop's front end. A start that admission turns down
// (a machine busy with other builds) is asked again: the desktop says to try again in a moment.
export async function startProfile(front, profileId, customUrl, guardMs = 240000) {
  await until(`${profileId} to start`, async () => {
    const started = await front.call('start_profile', { profileId, mode: 'chrome', customUrl });
    if (!started.ok && started.error?.code === 'AdmissionDenied') return false;
    assert.ok(started.ok, JSON.stringify(started));
    return true;
  }, guardMs);
}

// The fenced document inside a tool text.
export function fenced(text) {
  const open = text.indexOf(']]\n', text.indexOf('source='));
  const close = text.lastIndexOf('\n[[/UNTRUSTED');
  assert.ok(open > 0 && close > open, `no fenced block in ${text.slice(0, 300)}`);
  return JSON.parse(text.slice(open + 3, close));
}

export function startDesktop(desktopBinary, dataDirArg, cwd) {
  const child = spawn(desktopBinary, ['--headless', '--data-dir', dataDirArg, '--port', '0'], {
    cwd,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, BRINDLECREST_CHROME_BIN: siteChrome, BRINDLECREST_LOG: 'warn' },
  });
  return new Promise((resolve, reject) => {
    let out = '';
    const onData = (chunk) => {
      out += chunk;
      const m = /(http:\/\/127\.0\.0\.1:(\d+)\/#token=([0-9a-f]+))/.exec(out);
      if (m) {
        child.stdout.off('data', onData);
        resolve({ child, port: Number(m[2]), token: m[3], output: () => out });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => { out += d; });
    child.once('exit', (code) => reject(new Error(`brindlecrest exited with ${code}:\n${out}`)));
  });
}

export function stopDesktop(desktop) {
  return new Promise((resolve) => {
    if (desktop.child.exitCode !== null || desktop.child.signalCode !== null) return resolve();
    const kill = setTimeout(() => desktop.child.kill('SIGKILL'), 30000);
    desktop.child.once('exit', () => {
      clearTimeout(kill);
      resolve();
    });
    desktop.child.kill('SIGTERM');
  });
}

// A WebSocket whose replies are matched to their requests by `idOf` of each frame.
async function askingSocket(url, options, idOf) {
  const ws = new WebSocket(url, options);
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
  });
  let next = 1;
  const waiting = new Map();
  ws.on('message', (data) => {
    const frame = JSON.parse(String(data));
    const id = idOf(frame);
    if (id !== undefined && waiting.has(id)) {
      waiting.get(id)(frame);
      waiting.delete(id);
    }
  });
  return {
    // Sends the frame `make` builds for a new id; answers the reply.
    ask(make) {
      const id = next++;
      ws.send(JSON.stringify(make(id)));
      return new Promise((resolve) => waiting.set(id, resolve));
    },
    close: () => ws.close(),
  };
}

// The front end's bridge, as the page the desktop serves speaks it.
export async function bridge(desktop) {
  const origin = `http://127.0.0.1:${desktop.port}`;
  const socket = await askingSocket(`ws://127.0.0.1:${desktop.port}/bridge?token=${desktop.token}`, { headers: { Origin: origin } },
    (frame) => (frame.kind === 'reply' ? frame.id : undefined));
  return {
    call: (cmd, args = {}) => socket.ask((id) => ({ kind: 'invoke', id, cmd, args })),
    close: socket.close,
  };
}

// The desktop on a data folder below `parent`, with its bridge. The machine is shared with other
// builds: admission is set not to turn a start down for a busy CPU.
export async function openDesktop(desktopBinary, parent) {
  const desktop = await startDesktop(desktopBinary, join(parent, 'data'), parent);
  const front = await bridge(desktop);
  const settings = await front.call('cmd_get_app_settings');
  const saved = await front.call('cmd_save_app_settings', { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  assert.ok(saved.ok, JSON.stringify(saved));
  return { desktop, front, dataDir: realpathSync(join(parent, 'data')) };
}

export async function connectClient(command, args, env, cwd) {
  const transport = new StdioClientTransport({ command, args, env: { ...process.env, ...env, BRINDLECREST_LOG: 'warn' }, cwd, stderr: 'pipe' });
  const client = new Client({ name: 'brindlecrest-test-assistant', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

// A tool call and its text; `isError` must be as expected.
export async function call(client, name, args, { isError = false } = {}) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = r.content?.[0]?.text ?? '';
  assert.equal(r.isError, isError, `${name}: ${text.slice(0, 600)}`);
  return text;
}

// The profile's browser process: the one of its data folder that is no helper of another.
export function browserPid(dataDir) {
  return browserCommandLine(dataDir)?.pid;
}
function browserCommandLine(dataDir) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let cmd;
    try { cmd = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0'); } catch { continue; }
    if (cmd.some((a) => a.startsWith('--user-data-dir=') && a.includes(dataDir)) && !cmd.some((a) => a.startsWith('--type='))) return { pid: Number(name), cmd };
  }
  return undefined;
}

// The person at the profile's browser, as its window would have them: they open tabs, act and read
// in them through the browser's DevTools port, with nothing of Brindlecrest's in between.
// The profile's browser over its DevTools port: its process, a command sender and the closing.
async function devtoolsOf(dataDir) {
  const found = browserCommandLine(dataDir);
  assert.ok(found, 'no browser process of the profile');
  const port = Number(found.cmd.find((a) => a.startsWith('--remote-debugging-port='))?.split('=')[1]);
  const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
  const socket = await askingSocket(version.webSocketDebuggerUrl, {}, (m) => m.id);
  const send = async (method, params = {}, sessionId) => {
    const m = await socket.ask((id) => ({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    if (m.error) throw new Error(`${method}: ${m.error.message}`);
    return m.result;
  };
  return { pid: found.pid, send, close: socket.close };
}

export async function personAt(dataDir) {
  const { pid, send, close } = await devtoolsOf(dataDir);
  const attach = async (targetId) => (await send('Target.attachToTarget', { targetId, flatten: true })).sessionId;
  return {
    pid,
    send,
    // A tab of their own, in front of the others.
    async openTab(url) {
      const { targetId } = await send('Target.createTarget', { url });
      return { targetId, session: await attach(targetId) };
    },
    // Their tab on the page at `url` (a tab of the profile they had before).
    async tabAt(url) {
      const { targetInfos } = await send('Target.getTargets');
      const tab = targetInfos.find((t) => t.type === 'page' && t.url.startsWith(url));
      assert.ok(tab, `no tab at ${url}: ${JSON.stringify(targetInfos.map((t) => t.url))}`);
      return { targetId: tab.targetId, session: await attach(tab.targetId) };
    },
    async evaluate(tab, expression) {
      const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, tab.session);
      return r.result?.value;
    },
    close,
  };
}

// The person's own hands on the profile's browser, over its DevTools port: the tabs they open,
// close and look at, as its tab strip would.
export async function personBrowser(dataDir) {
  const { pid, send, close } = await devtoolsOf(dataDir);
  const browser = {
    pid,
    send,
    // The page tabs, id to address.
    async tabs() {
      const { targetInfos } = await send('Target.getTargets');
      return new Map(targetInfos.filter((t) => t.type === 'page').map((t) => [t.targetId, t.url]));
    },
    async open(url) {
      return (await send('Target.createTarget', { url })).targetId;
    },
    async close(targetId) {
      await send('Target.closeTarget', { targetId });
    },
    // A script's value in the tab's page.
    async evaluate(targetId, expression) {
      const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
      try {
        return (await send('Runtime.evaluate', { expression, returnByValue: true }, sessionId)).result?.value;
      } finally {
        await send('Target.detachFromTarget', { sessionId }).catch(() => {});
      }
    },
    disconnect: close,
  };
  return browser;
}
