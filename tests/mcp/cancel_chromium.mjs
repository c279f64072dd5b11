// A page action an assistant gives up stops at once, a text longer than a person types within
// the client's usual 60 s goes in whole, and a wait that could not end by then is refused: the protocol's own client drives
// brindlecrest-mcp against a real Chromium, published in the store as the desktop publishes a
// running profile. The page tells the test's own server every key it takes.
//
//   node cancel_chromium.mjs --server <brindlecrest-mcp> --fixture <bc_mcp_store_fixture>

import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { arg, connect, dataDir, fenced, finish, step, toolText } from './support.mjs';
import { siteArgs } from './site_proxy.mjs';

const server = arg('--server');
const fixture = arg('--fixture');

const page = `<!doctype html><title>Typing</title><input id="field" autofocus>
<script>
  const field = document.getElementById('field');
  field.addEventListener('input', () => {
    document.title = 'Typing ' + field.value.length;
    fetch('/typed?n=' + field.value.length, { keepalive: true });
  });
</script>`;

// The longest text the page has held, and the waiters for a length.
let typed = 0;
const waiters = [];
const site = createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/typed') {
    typed = Math.max(typed, Number(url.searchParams.get('n')));
    for (const w of [...waiters]) w();
    res.end();
    return;
  }
  res.setHeader('content-type', 'text/html');
  res.end(page);
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
// Under a name of the public web: the tool server opens nothing on this computer.
const siteUrl = `http://typing.test:${site.address().port}/`;
const typedAtLeast = (n) => new Promise((resolve) => {
  const check = () => {
    if (typed < n) return;
    waiters.splice(waiters.indexOf(check), 1);
    resolve();
  };
  waiters.push(check);
  check();
});

function chromiumBinary() {
  if (process.env.BRINDLECREST_CHROME_BIN) return process.env.BRINDLECREST_CHROME_BIN;
  return ['/usr/lib/chromium/chromium', '/usr/lib/chromium-browser/chromium-browser'].find((p) => existsSync(p));
}

// The browser itself (not the wrapper script), so that its pid is the one the port answers for.
async function startBrowser(profileDir) {
  const args = ['--headless=new', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
    `--user-data-dir=${profileDir}`, ...siteArgs, '--remote-debugging-port=0', 'about:blank'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // Its own process group: the renderers go with it at the end.
  const browser = spawn(chromiumBinary(), args, { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  const exited = new Promise((resolve) => browser.on('exit', resolve));
  const port = await new Promise((resolve, reject) => {
    let err = '';
    browser.stderr.setEncoding('utf8');
    browser.stderr.on('data', (d) => {
      err += d;
      const m = /DevTools listening on ws:\/\/[^:]+:(\d+)\//.exec(err);
      if (m) resolve(Number(m[1]));
    });
    browser.on('exit', (code) => reject(new Error(`chromium exited (${code}): ${err}`)));
  });
  return { browser, port, exited };
}

const folders = [];
const profileDir = mkdtempSync(join(tmpdir(), 'bc-mcp-chromium-'));
folders.push(profileDir);
const { browser, port, exited } = await startBrowser(profileDir);
const dir = dataDir(fixture, ['publish', 'p1', port, browser.pid]);
folders.push(dir);
const client = await connect(server, dir);
// The length the page's field holds, as its title says it through the page tools.
const pageLength = async () => {
  const r = await client.callTool({ name: 'brindlecrest_browser_inspect', arguments: { profile_id: 'p1' } });
  return Number(/Typing (\d+)/.exec(fenced(toolText(r)).title ?? '')?.[1] ?? 0);
};
const act = (args, options) =>
  client.callTool({ name: 'brindlecrest_execute_action', arguments: { profile_id: 'p1', ...args } }, undefined, options);

try {
  await step('the published page opens', async () => {
    const r = await client.callTool({ name: 'brindlecrest_navigate', arguments: { profile_id: 'p1', url: siteUrl } });
    assert.equal(r.isError, false, toolText(r));
  });

  await step('a cancelled type stops its keys at once', async () => {
    const abort = new AbortController();
    const typing = act({ action_type: 'type', selector: '#field', text: 'x'.repeat(300) }, { signal: abort.signal });
    await typedAtLeast(10);
    abort.abort('the assistant gave up');
    await assert.rejects(typing);
    // Calls of the server's own, which the page sits through: the first lets the reports of keys
    // typed before the cancel arrive, the second gives the page 2 s to take more keys (some 30
    // of them if the typing went on).
    const settle = await act({ action_type: 'wait', ms: 1000 });
    assert.equal(settle.isError, false, toolText(settle));
    const afterCancel = typed;
    const waited = await act({ action_type: 'wait', ms: 2000 });
    assert.equal(waited.isError, false, toolText(waited));
    assert.ok(typed <= afterCancel + 1, `typing went on after the cancel: ${afterCancel} then ${typed} characters`);
    assert.ok(typed < 300);
  });

  await step('a text longer than a person types within a client\'s wait goes in whole, and a longer wait is refused', async () => {
    const r = await act({ action_type: 'type', selector: '#field', text: 'y'.repeat(1000) });
    assert.equal(r.isError, false, toolText(r));
    // The page's reports of its keys can be lost on a busy machine; its title says what it holds.
    const deadline = Date.now() + 20000;
    while (typed < 1000 && (await pageLength()) < 1000) {
      assert.ok(Date.now() < deadline, `the call answered, but the page holds ${typed} characters, not 1000`);
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    const wait = await act({ action_type: 'wait', ms: 60000 });
    assert.equal(wait.isError, true);
    assert.equal(toolText(wait), 'ms must be between 1 and 40000');
  });
} finally {
  await client.close();
  process.kill(-browser.pid, 'SIGKILL');
  await exited;
  site.close();
  for (const d of folders) rmSync(d, { recursive: true, force: true, maxRetries: 5 });
}
finish();
