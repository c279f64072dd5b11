// Drives two tool servers through the protocol's own client over stdio, on the same fixture page:
// brindlecrest-mcp (against a browser the caller started and published for the profile) and
// @playwright/mcp (which launches the same Chromium binary itself). Each side navigates once,
// then takes turns with the other call by call: `runs` page snapshots, then `runs` clicks on one
// button, each after a few unmeasured warm-up calls. Then `task-runs` times, after one warm-up,
// each does the whole task of an assistant as its answers allow: open the shop, follow its
// Account link by the ref its snapshot gives, fill the account form by refs and send it, and
// read the answer; its calls, bytes and time are counted. Prints one JSON line of figures.
//
//   node mcp_bench.mjs --server <brindlecrest-mcp> --data-dir <dir> --profile <id> --url <page>
//                      --chrome <binary> [--runs 50] [--task-runs 10] [--selector <css>]

import { performance } from 'node:perf_hooks';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
// @playwright/mcp launches the browser itself: through a wrapper that adds the switches of the
// tests' browsers, so that it reaches the pages under the same name through a loopback proxy, as
// ours does.
import { siteArgs } from '../../tests/mcp/site_proxy.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : fallback;
};
const server = arg('--server');
const dataDir = arg('--data-dir');
const profile = arg('--profile', 'bench');
const url = arg('--url');
const chrome = arg('--chrome', process.env.BRINDLECREST_CHROME_BIN || '/usr/bin/chromium');
const runs = Number(arg('--runs', '50'));
const taskRuns = Number(arg('--task-runs', '10'));
const selector = arg('--selector', 'button.add[data-sku="1003"]');
const warmup = 3;
if (!server || !dataDir || !url) throw new Error('--server, --data-dir and --url are required');

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

const bytes = (result) =>
  (result.content ?? []).reduce((n, c) => n + (c.type === 'text' ? Buffer.byteLength(c.text) : 0), 0);
const allText = (result) => (result.content ?? []).map((c) => (c.type === 'text' ? c.text : '')).join('\n');

async function connect(name, transport) {
  const client = new Client({ name: 'brindlecrest-bench', version: '1.0.0' });
  const t0 = performance.now();
  await client.connect(transport);
  return { name, client, connectMs: performance.now() - t0, stderr: '' };
}

// One timed call; a tool error ends the benchmark, since its figure would be meaningless.
async function timed(side, tool, args) {
  const t0 = performance.now();
  const result = await side.client.callTool({ name: tool, arguments: args }, undefined, { timeout: 120000 });
  const ms = performance.now() - t0;
  if (result.isError) throw new Error(`${side.name} ${tool} failed: ${allText(result).slice(0, 400)}`);
  return { ms, result };
}

const ours = {
  navigate: (s) => timed(s, 'brindlecrest_navigate', { profile_id: profile, url }),
  snapshot: (s) => timed(s, 'brindlecrest_browser_inspect', { profile_id: profile }),
  click: (s) => timed(s, 'brindlecrest_execute_action', { profile_id: profile, action_type: 'click', selector }),
};
const theirs = {
  navigate: (s) => timed(s, 'browser_navigate', { url }),
  snapshot: (s) => timed(s, 'browser_snapshot', {}),
  click: (s) => timed(s, 'browser_click', { element: 'Add to cart button', target: selector }),
};

// The task. `call` counts and times every call a side makes; each side reads refs from its own
// latest answer and takes a snapshot only when an answer does not show the page it needs.
const NAME = 'Ada Lovelace';
const MAIL = 'ada@example.test';
const DONE = `Account created for ${NAME} (${MAIL}).`;

// Our page object: the fenced JSON of a page answer (or of the page under an action's answer).
function ourPage(text) {
  const open = text.indexOf(']]\n', text.indexOf('source='));
  const close = text.lastIndexOf('\n[[/UNTRUSTED');
  if (open < 0 || close < open) return null;
  const doc = JSON.parse(text.slice(open + 3, close));
  return doc.page ?? doc;
}
const ourRef = (page, pred) => page?.elements.find(pred)?.ref;

// Their snapshot lines read "- role "name" [ref=e12]".
function theirRef(text, role, name) {
  for (const line of text.split('\n')) {
    const m = /-\s+([\w-]+)\s+"([^"]*)"[^\n]*\[ref=([^\]]+)\]/.exec(line);
    if (m && m[1] === role && m[2] === name) return m[3];
  }
  return undefined;
}

const tasks = {
  async 'brindlecrest-mcp'(call) {
    let page = ourPage(allText(await call('brindlecrest_navigate', { profile_id: profile, url })));
    const account = ourRef(page, (e) => e.tag === 'a' && e.label === 'Account');
    page = ourPage(allText(await call('brindlecrest_execute_action', { profile_id: profile, action_type: 'click', selector: account })));
    // Each answer's page replaces the one before, and only its refs are taken.
    const act = async (action, label, text) => ourPage(allText(await call('brindlecrest_execute_action', {
      profile_id: profile, action_type: action, selector: ourRef(page, (e) => e.label === label), ...(text ? { text } : {}) })));
    page = await act('type', 'Full name', NAME);
    page = await act('type', 'Email', MAIL);
    const sent = allText(await call('brindlecrest_execute_action', { profile_id: profile, action_type: 'click',
      selector: ourRef(page, (e) => e.label === 'Create account') }));
    return sent.includes(DONE);
  },
  async '@playwright/mcp'(call) {
    let text = allText(await call('browser_navigate', { url }));
    if (!theirRef(text, 'link', 'Account')) text = allText(await call('browser_snapshot', {}));
    text = allText(await call('browser_click', { element: 'Account link', target: theirRef(text, 'link', 'Account') }));
    if (!theirRef(text, 'button', 'Create account')) text = allText(await call('browser_snapshot', {}));
    await call('browser_fill_form', {
      fields: [
        { name: 'Full name', type: 'textbox', target: theirRef(text, 'textbox', 'Full name'), value: NAME },
        { name: 'Email', type: 'textbox', target: theirRef(text, 'textbox', 'Email'), value: MAIL },
      ],
    });
    let sent = allText(await call('browser_click', { element: 'Create account button', target: theirRef(text, 'button', 'Create account') }));
    if (!sent.includes(DONE)) sent = allText(await call('browser_snapshot', {}));
    return sent.includes(DONE);
  },
};

async function task(side) {
  const made = [];
  let bytesAnswered = 0;
  const call = async (tool, args) => {
    const { result } = await timed(side, tool, args);
    made.push(tool);
    bytesAnswered += bytes(result);
    return result;
  };
  const t0 = performance.now();
  const done = await tasks[side.name](call);
  return { ms: performance.now() - t0, calls: made, bytes: bytesAnswered, done };
}

const p50 = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const workDir = mkdtempSync(join(tmpdir(), 'bc-mcp-bench-'));
const sides = [];
try {
  const a = await connect('brindlecrest-mcp', new StdioClientTransport({
    command: server,
    args: [],
    env: { ...process.env, BRINDLECREST_DATA_DIR: dataDir, BRINDLECREST_LOG: 'warn' },
    stderr: 'pipe',
  }));
  a.ops = ours;
  sides.push(a);
  const cli = join(dirname(require.resolve('@playwright/mcp/package.json')), 'cli.js');
  const siteChrome = join(workDir, 'chromium');
  writeFileSync(siteChrome, `#!/bin/sh\nexec '${chrome}' ${siteArgs.map((a) => `'${a}'`).join(' ')} "$@"\n`, { mode: 0o700 });
  const b = await connect('@playwright/mcp', new StdioClientTransport({
    command: process.execPath,
    args: [cli, '--headless', '--isolated', '--browser', 'chromium', '--executable-path', siteChrome,
      '--output-dir', join(workDir, 'out')],
    cwd: workDir,
    env: { ...process.env },
    stderr: 'pipe',
  }));
  b.ops = theirs;
  sides.push(b);
  for (const s of sides) s.client.transport?.stderr?.on('data', (d) => { s.stderr = (s.stderr + d).slice(-4000); });

  const figures = {};
  for (const s of sides) {
    const first = await s.ops.navigate(s);
    figures[s.name] = { connect_ms: s.connectMs, first_call_ms: first.ms, navigate_bytes: bytes(first.result) };
  }
  // Turns alternate who goes first so that neither always runs right after the other.
  for (const op of ['snapshot', 'click']) {
    const times = new Map(sides.map((s) => [s.name, []]));
    for (let i = 0; i < warmup + runs; ++i) {
      const order = i % 2 ? [...sides].reverse() : sides;
      for (const s of order) {
        const { ms, result } = await s.ops[op](s);
        if (i >= warmup) times.get(s.name).push(ms);
        figures[s.name][`${op}_bytes`] = bytes(result);
        figures[s.name][`${op}_text`] = allText(result);
      }
    }
    for (const s of sides) figures[s.name][`${op}_p50_ms`] = p50(times.get(s.name));
  }
  // What a call costs us without the page: the protocol, the store opening and the answer.
  {
    const times = [];
    for (let i = 0; i < warmup + runs; ++i) {
      const { ms } = await timed(a, 'brindlecrest_profile_list', {});
      if (i >= warmup) times.push(ms);
    }
    figures[a.name].store_call_p50_ms = p50(times);
  }
  // Both clicked the same button the same number of times; each page must show it.
  const clicks = String(warmup + runs);
  for (const s of sides) {
    const after = allText((await s.ops.snapshot(s)).result);
    figures[s.name].clicks_seen = after.includes(`Cart: ${clicks} items`);
    // BRINDLECREST_BENCH_DUMP=<dir> keeps each side's last answers for a look at their content.
    if (process.env.BRINDLECREST_BENCH_DUMP) {
      const base = join(process.env.BRINDLECREST_BENCH_DUMP, s.name.replace(/[@/]/g, '_'));
      writeFileSync(`${base}.snapshot.txt`, figures[s.name].snapshot_text);
      writeFileSync(`${base}.click.txt`, figures[s.name].click_text);
    }
    delete figures[s.name].snapshot_text;
    delete figures[s.name].click_text;
  }
  // The whole task, sides taking turns.
  {
    const results = new Map(sides.map((s) => [s.name, []]));
    for (let i = 0; i < 1 + taskRuns; ++i) {
      const order = i % 2 ? [...sides].reverse() : sides;
      for (const s of order) {
        const r = await task(s);
        if (i >= 1) results.get(s.name).push(r);
      }
    }
    for (const s of sides) {
      const rs = results.get(s.name);
      Object.assign(figures[s.name], {
        task_p50_ms: p50(rs.map((r) => r.ms)),
        task_calls: rs[0].calls.length,
        task_call_list: rs[0].calls.join(' '),
        task_bytes: p50(rs.map((r) => r.bytes)),
        task_done: rs.every((r) => r.done),
      });
    }
  }
  console.log(JSON.stringify({ runs, figures }));
} catch (e) {
  console.log(`bench failed: ${e.message}`);
  for (const s of sides) if (s.stderr) console.log(`${s.name} stderr: ${s.stderr}`);
  process.exitCode = 1;
} finally {
  for (const s of sides) await s.client.close().catch(() => {});
  rmSync(workDir, { recursive: true, force: true });
}
