// A page whose alert opens just after it has loaded, opened again and again by an assistant
// through brindlecrest-mcp on a profile a real `brindlecrest --headless` runs in Chromium: every
// call answers within the time a client waits for it and says which dialog it closed, the page
// tools work after, and the browser outlives an assistant that leaves while a dialog is open.
//
//   node desktop_dialogs.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { browserPid, call, connectClient, fenced, finish, openDesktop, sleep, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');

// What a client waits for one call before it gives up (the tool server's own bound for a call).
const kClientCallMs = 60000;
const kRounds = 20;

// --- the site -------------------------------------------------------------------------------
const hits = [];
const tell = (what) => `(() => { const x = new XMLHttpRequest(); x.open('GET', '/told/' + ${what}, false); x.send(); })()`;
const pages = {
  // Its alert opens about 50 ms after the load: while the call that opened the page still reads
  // it, after that call answered, or while the next call navigates away from it (then from the
  // document being left, which the browser takes no answer for); or never, when it is left first.
  '/greet': `<!doctype html><title>Greeting</title><p>Hello</p><script>
    addEventListener('load', () => setTimeout(() => { const n = location.search.slice(3); ${tell('n')}; alert('Greeting ' + n); }, 50));
    </script>`,
  '/plain': `<!doctype html><title>Plain</title><p><a href="/next">Next page</a></p>`,
  '/next': `<!doctype html><title>Next page</title>`,
};
const site = createServer((req, res) => {
  hits.push(`${req.method} ${req.url}`);
  const path = req.url.split('?')[0];
  res.setHeader('content-type', 'text/html; charset=utf-8');
  if (path.startsWith('/told/')) return res.end('');
  if (pages[path]) return res.end(pages[path]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://greet.test:${site.address().port}${p}`;

function alive(pid) {
  try {
    return !/^\d+ \(.*\) [ZX]/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

const P = 'greeted';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-dialogs-'));
let desktop;
let front;
const clients = [];
let error;
try {
  let dataDir;
  ({ desktop, front, dataDir } = await openDesktop(desktopBinary, parent));
  const env = { BRINDLECREST_DATA_DIR: dataDir };
  const one = await connectClient(server, [], env, parent);
  clients.push(one);
  await call(one, 'brindlecrest_profile_create', { id: P, name: P });
  await startProfile(front, P, siteUrl('/plain'));
  // The assistant's own tab, where it works.
  await until('the page', async () => !(await one.callTool({ name: 'brindlecrest_navigate', arguments: { profile_id: P, url: siteUrl('/plain') } })).isError);
  const pid = browserPid(dataDir);
  assert.ok(pid, 'no browser process of the profile');

  await step('navigations in a row to a page that greets just after its load answer in time and report each greeting once', async () => {
    const reported = [];
    for (let n = 0; n <= kRounds; n += 1) {
      const t0 = Date.now();
      const r = await one.callTool({ name: 'brindlecrest_navigate', arguments: { profile_id: P, url: siteUrl(`/greet?n=${n}`) } }, undefined, { timeout: 3 * kClientCallMs });
      const took = Date.now() - t0;
      const text = r.content?.[0]?.text ?? '';
      assert.ok(took < kClientCallMs, `round ${n} took ${took} ms: ${text.slice(0, 400)}`);
      assert.ok(!r.isError, `round ${n}: ${text.slice(0, 600)}`);
      const page = fenced(text).page;
      assert.equal(page.title, 'Greeting', `round ${n}`);
      // The page's own greeting when it opened during the call, and the one of the page before
      // when it opened after that call had answered.
      const messages = (page.dialogs ?? []).map((d) => d.message);
      for (const d of page.dialogs ?? []) assert.deepEqual({ answer: d.answer, type: d.type }, { answer: 'dismissed', type: 'alert' });
      reported.push(...messages);
    }
    // The last greeting, unless its call reported it, is closed as it opens and reported next.
    await until('the last greeting', async () => hits.includes(`GET /told/${kRounds}`));
    const after = fenced(await call(one, 'brindlecrest_browser_inspect', { profile_id: P }));
    reported.push(...(after.dialogs ?? []).map((d) => d.message));
    // Each greeting once and in order, among those the page was about to open (it tells the site
    // just before; one whose document is being left may not open after all), the last among them.
    const told = hits.filter((h) => /^GET \/told\/\d+$/.test(h)).map((h) => `Greeting ${h.slice(10)}`);
    assert.deepEqual(reported, told.filter((t) => reported.includes(t)));
    assert.equal(new Set(reported).size, reported.length, JSON.stringify(reported));
    assert.equal(reported.at(-1), `Greeting ${kRounds}`);
    // A greeting that held the next navigation was closed without asking the site for that page
    // a second time.
    const asked = hits.filter((h) => h.startsWith('GET /greet?'));
    assert.equal(new Set(asked).size, asked.length, JSON.stringify(asked));
  });

  await step('the page tools work after', async () => {
    const plain = fenced(await call(one, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') })).page;
    assert.equal(plain.title, 'Plain');
    const next = fenced(await call(one, 'brindlecrest_execute_action', { profile_id: P, action_type: 'click', selector: 'a' })).page;
    assert.equal(next.title, 'Next page');
    assert.equal(next.dialogs, undefined);
  });

  await step('an assistant that leaves while a dialog is open leaves the browser running', async () => {
    const before = hits.length;
    fenced(await call(one, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/greet?n=last') }));
    // The alert opens right after the page tells the site so; the call may have closed it already.
    await until('the last greeting', async () => hits.slice(before).includes('GET /told/last'));
    const leaving = await connectClient(server, [], env, parent);
    fenced(await call(leaving, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/greet?n=left') }));
    await until('the greeting left open', async () => hits.slice(before).includes('GET /told/left'));
    await leaving.close();
    await one.close();
    clients.length = 0;
    await sleep(10000);
    assert.ok(alive(pid), 'the browser died after the assistant left');
    const next = await connectClient(server, [], env, parent);
    clients.push(next);
    const page = fenced(await call(next, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') })).page;
    assert.equal(page.title, 'Plain');
    assert.ok(alive(pid), 'the browser died');
  });
} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, ...clients], servers: [site], dirs: [parent] });
