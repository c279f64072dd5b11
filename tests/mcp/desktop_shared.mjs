// Assistants and the desktop's own automation on the same profiles: page actions one at a time
// (never mixed keys), the desktop's macros, recordings and synchronizer sessions holding their
// profiles, long texts typed whole, refs of replaced snapshots refused, dialogs that name their
// page, and a run whose desktop was killed reported as interrupted. Real brindlecrest-mcp
// processes beside a real `brindlecrest --headless` and Chromium, on loopback pages.
//
//   node desktop_shared.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync, realpathSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { bridge, call, connectClient, fenced, finish, startDesktop, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');


// --- the site -------------------------------------------------------------------------------
const hits = [];
// The answers to '/slow' the site holds until the test lets them go.
const heldSlow = [];
const released = [];
const posted = [];
const tell = (what) => `(() => { const x = new XMLHttpRequest(); x.open('GET', '/told/${what}', false); x.send(); })()`;
const links = (names) => names.map((n) => `<p><a href="/went/${n}">${n}</a></p>`).join('');
const pages = {
  '/form': `<!doctype html><title>Write to us</title><form method="post" action="/sent">
    <label for="name">Name</label> <input id="name" name="name">
    <label for="message">Message</label> <textarea id="message" name="message"></textarea>
    <button type="submit">Send</button></form>`,
  '/home': `<!doctype html><title>Home</title>${links(['Catalog', 'About', 'Write to us'])}`,
  '/catalog': `<!doctype html><title>Catalog</title>${links(['Red teapot', 'Blue cup', 'Green jug', 'Grey pot', 'Tea towel', 'Kettle'])}`,
  // Its alert opens once the test lets the site answer /release: after the call that opened the page.
  '/late': `<!doctype html><title>Late greeting</title><script>fetch('/release').then(() => { ${tell('late')}; alert('Hello late'); })</script>`,
  '/links': `<!doctype html><title>Links</title><p><a href="/next">Next page</a></p>`,
  '/m1': `<!doctype html><title>Macro one</title>`,
  '/m2': `<!doctype html><title>Macro two</title>`,
  '/b': `<!doctype html><title>Other profile</title>`,
};
const site = createServer((req, res) => {
  hits.push(`${req.method} ${req.url}`);
  const path = req.url.split('?')[0];
  const send = (body) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(body);
  };
  if (path === '/sent') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      posted.push(Object.fromEntries(new URLSearchParams(body)));
      send('<!doctype html><title>Sent</title><p>Thank you.</p>');
    });
    return;
  }
  if (path === '/release') return released.push(() => send(''));
  if (path === '/slow') return heldSlow.push(() => send('<!doctype html><title>Slow</title>'));
  if (path === '/went/Catalog') return send(pages['/catalog']);
  if (path.startsWith('/went/')) return send(`<!doctype html><title>${decodeURIComponent(path.slice(6))}</title>`);
  if (path.startsWith('/told/')) return send('');
  if (pages[path]) return send(pages[path]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://shop.test:${site.address().port}${p}`;

const A = 'shared-a';
const B = 'shared-b';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-shared-'));
let desktop;
let front;
const clients = [];
let error;
try {
  desktop = await startDesktop(desktopBinary, join(parent, 'data'), parent);
  front = await bridge(desktop);
  const settings = await front.call('cmd_get_app_settings');
  const saved = await front.call('cmd_save_app_settings', { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  assert.ok(saved.ok, JSON.stringify(saved));
  const dataDir = realpathSync(join(parent, 'data'));
  const env = { BRINDLECREST_DATA_DIR: dataDir };
  const one = await connectClient(server, [], env, parent);
  const other = await connectClient(server, [], env, parent); // a second tool-server process
  clients.push(one, other);
  for (const id of [A, B]) {
    await call(one, 'brindlecrest_profile_create', { id, name: id });
    await startProfile(front, id, siteUrl('/links'));
  }
  const open = async (c, id, path, opts) => call(c, 'brindlecrest_navigate', { profile_id: id, url: siteUrl(path) }, opts);
  const act = async (c, id, args, opts) => call(c, 'brindlecrest_execute_action', { profile_id: id, ...args }, opts);
  // Each profile's tab of the assistant's, where it works.
  await until('both pages', async () => {
    for (const id of [A, B]) {
      const r = await one.callTool({ name: 'brindlecrest_navigate', arguments: { profile_id: id, url: siteUrl('/links') } });
      if (r.isError) return false;
    }
    return true;
  });
  const refOf = (doc, label) => {
    const e = doc.elements.find((x) => x.label === label);
    assert.ok(e, `no ${label} in ${JSON.stringify(doc.elements.map((x) => x.label))}`);
    return e.ref;
  };
  const send = async (c) => {
    const before = posted.length;
    fenced(await act(c, A, { action_type: 'click', selector: 'button[type="submit"]' }));
    assert.equal(posted.length, before + 1);
    return posted.at(-1);
  };

  await step('two types at once from one client are done one after the other, each into its own field', async () => {
    await open(one, A, '/form');
    const name = 'Ada Lovelace of Ockham Park';
    const message = 'please send the blue cup to the north gate';
    await Promise.all([
      act(one, A, { action_type: 'type', selector: '#name', text: name }),
      act(one, A, { action_type: 'type', selector: '#message', text: message }),
    ]);
    assert.deepEqual(await send(one), { name, message });
  });

  await step('two tool servers at once: one types, the other is refused as busy, and nothing is mixed', async () => {
    await open(one, A, '/form');
    const texts = ['first assistant writes here', 'second assistant writes there'];
    const outcomes = await Promise.all([
      one.callTool({ name: 'brindlecrest_execute_action', arguments: { profile_id: A, action_type: 'type', selector: '#name', text: texts[0] } }),
      other.callTool({ name: 'brindlecrest_execute_action', arguments: { profile_id: A, action_type: 'type', selector: '#message', text: texts[1] } }),
    ]);
    // The second to claim the page is refused; only one that came after the other had ended both type.
    const refused = outcomes.filter((r) => r.isError);
    assert.ok(refused.length <= 1, JSON.stringify(outcomes.map((r) => r.content[0].text.slice(0, 200))));
    for (const r of refused) assert.match(r.content[0].text, /^Profile 'shared-a' is in the middle of another page action of an AI assistant/);
    const typed = outcomes.map((r, i) => (r.isError ? '' : texts[i]));
    assert.deepEqual(await send(one), { name: typed[0], message: typed[1] });
  });

  await step('the desktop does not start a workflow on a page an assistant is acting on', async () => {
    await call(one, 'brindlecrest_workflow_create', {
      name: 'Open m1',
      workflow: { id: 'shared-open', name: 'shared-open', nodes: [{ id: 's', kind: { type: 'Start' } }, { id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/m1') } } }], edges: [{ id: 'e0', source: 's', target: 'go' }] },
    });
    // The page answers slowly: while the site holds its answer, the assistant's call holds the page.
    const before = hits.length;
    const opening = open(other, A, '/slow');
    await until('the slow page to be asked for', async () => hits.slice(before).includes('GET /slow'));
    let refused;
    try {
      refused = await front.call('execute_workflow', { profileId: A, workflowId: 'shared-open' });
    } finally {
      heldSlow.splice(0).forEach((answer) => answer());
    }
    assert.equal(refused.ok, false, JSON.stringify(refused));
    assert.match(JSON.stringify(refused), /in the middle of a page action of an AI assistant/);
    assert.equal(fenced(await opening).page.title, 'Slow');
    assert.ok(!hits.includes('GET /m1'), 'the workflow ran');
  });

  await step('a text longer than a person types within the call is entered whole', async () => {
    await open(one, A, '/form');
    const long = Array.from({ length: 120 }, (_, i) => `line ${i} of the note`).join(' ').slice(0, 2500);
    fenced(await act(one, A, { action_type: 'type', selector: '#message', text: long }));
    assert.equal((await send(one)).message, long);
    const over = await act(one, A, { action_type: 'type', selector: '#message', text: 'x'.repeat(10001) }, { isError: true });
    assert.match(over, /replaces what the field holds/);
  });

  await step('a ref of a snapshot that a later answer replaced is refused', async () => {
    const home = fenced(await open(one, A, '/home')).page;
    const catalog = fenced(await act(one, A, { action_type: 'click', selector: refOf(home, 'Catalog') })).page;
    assert.equal(catalog.title, 'Catalog');
    const before = hits.length;
    const stale = await act(one, A, { action_type: 'click', selector: refOf(home, 'Write to us') }, { isError: true });
    assert.match(stale, /take a new snapshot/);
    assert.deepEqual(hits.slice(before).filter((h) => h.startsWith('GET /went/')), [], 'a stale ref clicked something');
    const fresh = fenced(await act(one, A, { action_type: 'click', selector: refOf(catalog, 'Red teapot') })).page;
    assert.equal(fresh.title, 'Red teapot');
  });

  await step('a dialog the page opened between two calls names the page it came from', async () => {
    const before = hits.length;
    assert.equal(fenced(await open(one, A, '/late')).page.dialogs, undefined);
    await until('the page to wait for its alert', async () => released.length > 0);
    released.shift()();
    await until('the late alert', async () => hits.slice(before).includes('GET /told/late'));
    const next = fenced(await open(one, A, '/links')).page;
    assert.equal(next.url, siteUrl('/links'));
    assert.deepEqual(next.dialogs, [{ answer: 'dismissed', message: 'Hello late', type: 'alert', url: siteUrl('/late') }]);
  });

  await step('a macro the desktop plays holds its profile', async () => {
    const sequence = {
      id: 'shared-macro', name: 'Two pages', profile_id: '',
      actions: [
        { id: 'a1', action_type: 0, navigate_url: siteUrl('/m1'), order: 1 },
        { id: 'a2', action_type: 7, sleep_min_ms: 4000, sleep_max_ms: 4000, order: 2 },
        { id: 'a3', action_type: 0, navigate_url: siteUrl('/m2'), order: 3 },
      ],
    };
    const stored = await front.call('save_macro_sequence', { sequence });
    assert.ok(stored.ok, JSON.stringify(stored));
    const before = hits.length;
    const playing = front.call('batch_execute_macro', { profileIds: [A], sequenceId: 'shared-macro' });
    await until('the macro to play', async () => hits.slice(before).includes('GET /m1'));
    const busy = await open(one, A, '/links', { isError: true });
    assert.match(busy, /is being driven by a macro that is playing/);
    const played = await playing;
    assert.ok(played.ok, JSON.stringify(played));
    assert.equal(played.data.reports[A].successful_steps, 3, JSON.stringify(played.data));
    assert.ok(!hits.slice(before).includes('GET /links'), 'the assistant navigated during the macro');
    fenced(await open(one, A, '/links'));
  });

  await step('a recording holds its profile, and a synchronizer session holds both of its profiles', async () => {
    const recording = await front.call('start_macro_recording', { profileId: A });
    assert.ok(recording.ok, JSON.stringify(recording));
    assert.match(await open(one, A, '/m1', { isError: true }), /is being driven by a macro recording/);
    assert.ok((await front.call('cancel_macro_recording', { profileId: A })).ok);
    const sync = await front.call('start_synchronizer', { masterProfileId: A, slaveProfileIds: [B], inputMode: 'Text' });
    assert.ok(sync.ok, JSON.stringify(sync));
    for (const id of [A, B]) assert.match(await open(other, id, '/b', { isError: true }), /is being driven by a synchronizer session/);
    assert.ok((await front.call('stop_synchronizer', {})).ok);
    for (const id of [A, B]) fenced(await open(other, id, '/b'));
  });

  await step('after the desktop is killed, a run it was executing reads as interrupted', async () => {
    await call(one, 'brindlecrest_workflow_create', {
      name: 'Wait',
      workflow: { id: 'shared-wait', name: 'shared-wait', nodes: [{ id: 's', kind: { type: 'Start' } }, { id: 'w', kind: { type: 'Wait', config: { Duration: { duration_ms: 60000 } } } }], edges: [{ id: 'e0', source: 's', target: 'w' }] },
    });
    const started = JSON.parse(await call(one, 'brindlecrest_run_start', { workflow_id: 'shared-wait', profile_id: B }));
    const status = async () => JSON.parse(await call(one, 'brindlecrest_run_status', { run_id: started.run_id }));
    await until('the run to be running', async () => (await status()).status === 'Running');
    // A second run on the profile is refused in words, not with the front end's code.
    const second = await call(one, 'brindlecrest_run_start', { workflow_id: 'shared-wait', profile_id: B }, { isError: true });
    assert.equal(second, "Brindlecrest Desktop did not start the run: Profile 'shared-b' is being driven by a workflow run in "
      + 'Brindlecrest Desktop. Wait for it to finish, or stop it in the app.');
    front.close();
    front = undefined;
    desktop.child.kill('SIGKILL');
    await new Promise((r) => desktop.child.once('exit', r));
    const after = await status();
    assert.equal(after.status, 'Interrupted', JSON.stringify(after));
    assert.match(after.interrupted, /^Brindlecrest Desktop is not running on the data folder /);
    const result = fenced(await call(one, 'brindlecrest_run_result', { run_id: started.run_id }));
    assert.equal(result.summary.status, 'Interrupted');
  });
} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, ...clients], servers: [site], dirs: [parent] });
