// Drives two tool servers through the protocol's own client over stdio, on the same fixture page:
// brindlecrest-mcp (against a browser the caller started and published for the profile) and
// @playwright/mcp (which launches the same Chromium binary itself). Each side navigates once,
// then takes turns with the other call by call: `runs` page snapshots, then `runs` clicks on one
// button, each after a few unmeasured warm-up calls. Prints one JSON line of figures.
//
//   node mcp_bench.mjs --server <brindlecrest-mcp> --data-dir <dir> --profile <id> --url <page>
//                      --chrome <binary> [--runs 50] [--selector <css>]

import { performance } from 'node:perf_hooks';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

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
  const b = await connect('@playwright/mcp', new StdioClientTransport({
    command: process.execPath,
    args: [cli, '--headless', '--isolated', '--browser', 'chromium', '--executable-path', chrome,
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
  console.log(JSON.stringify({ runs, figures }));
} catch (e) {
  console.log(`bench failed: ${e.message}`);
  for (const s of sides) if (s.stderr) console.log(`${s.name} stderr: ${s.stderr}`);
  process.exitCode = 1;
} finally {
  for (const s of sides) await s.client.close().catch(() => {});
  rmSync(workDir, { recursive: true, force: true });
}
