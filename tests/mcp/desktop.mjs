// An outside assistant beside a running Brindlecrest Desktop on one data folder: the protocol's
// own client, started from the configuration the desktop shows, drives brindlecrest-mcp over
// stdio on the page of a profile the desktop runs in a real Chromium, and starts and cancels
// runs that the desktop executes.
//
//   node desktop.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { bridge, call, connectClient, fenced, finish, startDesktop as start, startProfile, step, stopDesktop, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');


// --- the site the profile's browser opens ---------------------------------------------------
const hits = [];
// The answers to '/go-on' the test has not let go yet.
const heldGoOn = [];
const letGoOn = () => heldGoOn.splice(0).forEach((answer) => answer());
// A page tells the site what it is about to do with a synchronous request, so that the test waits
// for that state rather than for time.
const tell = (what) => `(() => { const x = new XMLHttpRequest(); x.open('GET', '/told/${what}', false); x.send(); })()`;
const pages = {
  '/order': `<!doctype html><title>Order form</title><h1>Order</h1>
    <form method="post" action="/ordered"><label for="item">Item</label> <input id="item" name="item">
    <button type="submit">Place order</button></form>`,
  '/find': `<!doctype html><title>Find</title>
    <form method="get" action="/found"><label for="q">Search</label> <input id="q" name="q"><button>Search</button></form>`,
  '/links': `<!doctype html><title>Links</title><p><a href="/next">Next page</a></p>`,
  '/next': `<!doctype html><title>Next page</title><p>You followed the link.</p>`,
  '/long': `<!doctype html><title>Long</title><p><a href="#top" id="near">Near link</a></p>
    <div style="height:4000px"></div><p><a href="/next" id="far">Far link</a></p>`,
  '/dialogs': `<!doctype html><title>Dialogs</title><p id="state">nothing yet</p>
    <button id="delete" onclick="document.getElementById('state').textContent = confirm('Delete the order?') ? 'deleted' : 'kept'">Delete</button>
    <button id="later" onclick="setTimeout(() => { ${tell('alert')}; alert('Saved at noon'); }, 50)">Save later</button>`,
  '/ran': `<!doctype html><title>Ran</title><p>A workflow opened this.</p>`,
  '/greet': `<!doctype html><title>Greeting</title><script>${tell('greeting')}; alert('Welcome back')</script>`,
  // Goes elsewhere on its own once the site answers its request, which the test lets it do.
  '/soon': `<!doctype html><title>Soon elsewhere</title><a href="/next">Stay</a><script>fetch('/go-on').then(() => { location.href = '/moved'; })</script>`,
  '/moved': `<!doctype html><title>Moved</title><script>${tell('moved')}</script>`,
};
const site = createServer((req, res) => {
  hits.push(`${req.method} ${req.url}`);
  const path = req.url.split('?')[0];
  const send = (body) => {
    res.setHeader('content-type', 'text/html; charset=utf-8');
    res.end(body);
  };
  if (path === '/ordered') {
    let body = '';
    req.on('data', (d) => { body += d; });
    // A server that takes its time: the answer must show the page it sends, not the form.
    req.on('end', () => setTimeout(() => {
      const item = new URLSearchParams(body).get('item');
      send(`<!doctype html><title>Order received</title><p>Order for ${item} received.</p>`);
    }, 400));
    return;
  }
  if (path === '/found') {
    const q = new URL(req.url, 'http://x').searchParams.get('q');
    return setTimeout(() => send(`<!doctype html><title>Results</title><p>3 results for ${q}</p>`), 300);
  }
  if (path.startsWith('/told/')) return send('');
  if (path === '/go-on') return heldGoOn.push(() => send(''));
  if (pages[path]) return send(pages[path]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://shop.test:${site.address().port}${p}`;

// --- the desktop and its bridge -------------------------------------------------------------
const startDesktop = (dataDirArg, cwd) => start(desktopBinary, dataDirArg, cwd);

const PROFILE = 'assist-page';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-desktop-'));
let desktop;
let front;
let client;
let error;
try {
  // Started on a relative data folder: what the desktop shows must still work from anywhere.
  desktop = await startDesktop('data', parent);
  front = await bridge(desktop);
  // The machine is shared with other builds: admission must not turn a start down for a busy CPU.
  const settings = await front.call('cmd_get_app_settings');
  assert.ok(settings.ok, JSON.stringify(settings));
  const saved = await front.call('cmd_save_app_settings', { settings: { ...settings.data, max_cpu_percent: 100, min_available_ram_mb: 1 } });
  assert.ok(saved.ok, JSON.stringify(saved));
  const dataDir = realpathSync(join(parent, 'data'));

  let config;
  await step('the desktop shows a client configuration that starts the server from anywhere', async () => {
    const status = await front.call('get_mcp_server_status');
    assert.ok(status.ok, JSON.stringify(status));
    config = JSON.parse(status.data.client_config_json).mcpServers.brindlecrest;
    assert.equal(config.command, realpathSync(server), 'the executable beside the running brindlecrest');
    assert.equal(config.env.BRINDLECREST_DATA_DIR, dataDir);
    assert.equal(status.data.data_dir, dataDir);
    assert.ok(status.data.command_snippet.includes(realpathSync(server)), status.data.command_snippet);
    // Pasted as it is, from another folder.
    client = await connectClient(config.command, config.args, config.env, tmpdir());
    assert.deepEqual(client.getServerVersion(), { name: 'brindlecrest-mcp', version: '0.5.0' });
  });
  // The other steps do not depend on that one.
  client ??= await connectClient(server, [], { BRINDLECREST_DATA_DIR: dataDir }, parent);

  await step('the handshake test passes with the shown command', async () => {
    const ping = await front.call('test_mcp_ping');
    assert.ok(ping.ok, JSON.stringify(ping));
    assert.equal(ping.data.success, true, ping.data.message);
    assert.match(ping.data.message, /^Brindlecrest MCP server handshake verified in \d+ms$/);
  });

  await step('the profile runs in the desktop', async () => {
    await call(client, 'brindlecrest_profile_create', { id: PROFILE, name: 'Assistant page' });
    // Its first page greets with a dialog before the tool server has looked at it.
    await startProfile(front, PROFILE, siteUrl('/greet'));
    await until('the greeting dialog', async () => hits.includes('GET /told/greeting'));
  });

  const page = async () => fenced(await call(client, 'brindlecrest_browser_inspect', { profile_id: PROFILE }));
  const act = async (args, opts) => call(client, 'brindlecrest_execute_action', { profile_id: PROFILE, ...args }, opts);
  const open = async (path) => fenced(await call(client, 'brindlecrest_navigate', { profile_id: PROFILE, url: siteUrl(path) }));
  const refOf = (doc, pred) => {
    const e = doc.elements.find(pred);
    assert.ok(e, `no such element in ${JSON.stringify(doc.elements.map((x) => [x.ref, x.tag, x.label]))}`);
    return e.ref;
  };

  await step('the person\'s own page, its dialog open, is not the assistant\'s: it works in a tab it opens', async () => {
    const none = await call(client, 'brindlecrest_browser_inspect', { profile_id: PROFILE }, { isError: true });
    assert.equal(none, `Profile '${PROFILE}' has no tab of the assistant's open: open a page in it first with brindlecrest_navigate. The tool server reads and acts only in tabs it opened, never in the tabs of the person using the profile.`);
    assert.equal((await open('/links')).page.title, 'Links');
    assert.equal((await page()).title, 'Links');
  });

  await step('a form sent by a click answers with the page the server sent back', async () => {
    await open('/order');
    await act({ action_type: 'type', selector: '#item', text: 'two lanterns' });
    const sent = fenced(await act({ action_type: 'click', selector: 'button[type="submit"]' }));
    assert.equal(sent.page.title, 'Order received');
    assert.match(sent.page.text, /Order for two lanterns received\./);
    assert.equal(hits.filter((h) => h === 'POST /ordered').length, 1, 'the order went out once');
    await open('/find');
    await act({ action_type: 'type', selector: '#q', text: 'tents' });
    const results = fenced(await act({ action_type: 'click', selector: 'form button' }));
    assert.equal(results.page.title, 'Results');
    assert.match(results.page.text, /3 results for tents/);
  });

  await step('a form filled and a link followed by the refs of the snapshot', async () => {
    const form = (await open('/order')).page;
    // Each answer is a new snapshot: its refs are the ones to use next.
    const typed = fenced(await act({ action_type: 'type', selector: refOf(form, (e) => e.tag === 'input'), text: 'a kettle' })).page;
    const sent = fenced(await act({ action_type: 'click', selector: refOf(typed, (e) => e.label === 'Place order') }));
    assert.match(sent.page.text, /Order for a kettle received\./);
    const links = (await open('/links')).page;
    const followed = fenced(await act({ action_type: 'click', selector: refOf(links, (e) => e.label === 'Next page') }));
    assert.equal(followed.page.title, 'Next page');
    assert.equal(followed.page.url, siteUrl('/next'));
  });

  await step('a scroll answers with the page scrolled', async () => {
    const before = (await open('/long')).page;
    const far = (doc) => doc.elements.find((e) => e.selector === '#far');
    assert.equal(far(before).in_viewport, false);
    const after = fenced(await act({ action_type: 'scroll', delta_y: 4000 })).page;
    assert.equal(far(after).in_viewport, true);
    assert.equal(after.elements.find((e) => e.selector === '#near').in_viewport, false);
  });

  await step('refs name the last snapshot only, and a CSS selector still works', async () => {
    // The page goes elsewhere on its own after the snapshot.
    const before = hits.length;
    const soon = (await open('/soon')).page;
    const ref = refOf(soon, (e) => e.label === 'Stay');
    letGoOn();
    await until('the page to move on', async () => hits.slice(before).includes('GET /told/moved'));
    const stale = await act({ action_type: 'click', selector: ref }, { isError: true });
    assert.match(stale, /has changed since the snapshot that named ref 'e\d+'/);
    await open('/order');
    const unknown = await act({ action_type: 'hover', selector: 'e99999' }, { isError: true });
    assert.match(unknown, /Ref 'e99999' is not in the last page snapshot/);
    const hovered = fenced(await act({ action_type: 'hover', selector: 'button[type="submit"]' })).page;
    const item = refOf(hovered, (e) => e.tag === 'input');
    const checked = fenced(await call(client, 'brindlecrest_target_validate', { profile_id: PROFILE, target: { primary: item } }));
    assert.equal(checked.validation.status.type, 'FoundUnique', JSON.stringify(checked.validation));
  });

  await step('a dialog an action opens is closed at once and reported with its text', async () => {
    await open('/dialogs');
    const clicked = fenced(await act({ action_type: 'click', selector: '#delete' }));
    assert.deepEqual(clicked.page.dialogs, [{ answer: 'dismissed', message: 'Delete the order?', type: 'confirm', url: siteUrl('/dialogs') }]);
    assert.match(clicked.page.text, /kept/);
  });

  await step('a dialog the page opens between two calls is closed by the next, with its text', async () => {
    const before = hits.length;
    await act({ action_type: 'click', selector: '#later' });
    await until('the alert', async () => hits.slice(before).includes('GET /told/alert'));
    const doc = await page();
    assert.deepEqual(doc.dialogs, [{ answer: 'dismissed', message: 'Saved at noon', type: 'alert', url: siteUrl('/dialogs') }]);
    assert.equal(doc.title, 'Dialogs');
  });

  // --- runs ---------------------------------------------------------------------------------
  const workflow = (id, nodes) => ({
    id,
    name: id,
    nodes: [{ id: 's', kind: { type: 'Start' } }, ...nodes],
    edges: nodes.map((n, i) => ({ id: `e${i}`, source: i === 0 ? 's' : nodes[i - 1].id, target: n.id })),
  });
  const runStatus = async (runId) => {
    const text = await call(client, 'brindlecrest_run_status', { run_id: runId });
    return text.includes('[[UNTRUSTED') ? fenced(text).status : JSON.parse(text).status;
  };
  await step('workflows an assistant stores run in the desktop to completion', async () => {
    await call(client, 'brindlecrest_workflow_create', {
      name: 'Open the ran page',
      workflow: workflow('assist-open', [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/ran') } } }]),
    });
    // Switched off in the desktop's settings, the tool server starts nothing there.
    const off = await front.call('set_mcp_server_enabled', { enabled: false });
    assert.ok(off.ok, JSON.stringify(off));
    const refused = await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-open', profile_id: PROFILE }, { isError: true });
    assert.match(refused, /switched off in Brindlecrest Desktop's settings/);
    assert.ok(!hits.includes('GET /ran'), 'a switched-off tool server started a run');
    const on = await front.call('set_mcp_server_enabled', { enabled: true });
    assert.ok(on.ok, JSON.stringify(on));
    const started = JSON.parse(await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-open', profile_id: PROFILE }));
    assert.equal(started.status, 'started');
    assert.match(started.run_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    const seen = new Set();
    await until('the run to complete', async () => {
      const s = await runStatus(started.run_id);
      seen.add(s);
      if (s === 'Failed' || s === 'Cancelled') throw new Error(`the run ended ${s}`);
      return s === 'Completed';
    });
    assert.ok(hits.includes('GET /ran'), 'the desktop executed the workflow');
    // What an assistant stored runs with the tool server's restricted grant: no page scripts.
    await call(client, 'brindlecrest_workflow_create', {
      name: 'Run a script',
      workflow: workflow('assist-script', [{ id: 'x', kind: { type: 'Evaluate', config: { expression: 'document.title' } } }]),
    });
    const scripted = await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-script', profile_id: PROFILE }, { isError: true });
    assert.match(scripted, /^Brindlecrest Desktop did not start the run: .*EvaluateScript not granted/);
  });

  // --- where an assistant may go --------------------------------------------------------------
  const secretFile = join(parent, 'secret.txt');
  writeFileSync(secretFile, 'TOP-SECRET-4711');
  const localRefusal = /is an address on this computer or the local network, and nobody is asked here whether an assistant may open it; open such a page yourself in Brindlecrest Desktop\.$/;
  const refused = [
    [`file://${secretFile}`, /Invalid URL: only http and https URLs can be opened, not 'file:'\.$/],
    ["javascript:document.title='RAN-'+location.origin", /not 'javascript:'\.$/],
    ['data:text/html,<title>x</title><script>document.title="RAN-"+origin</script>', /not 'data:'\.$/],
    ['chrome://version', /not 'chrome:'\.$/],
    [`http://127.0.0.1:${desktop.port}/`, localRefusal],
    ['http://169.254.169.254/latest/meta-data/', /Invalid URL: 169\.254\.169\.254 is a link-local address, where a cloud machine hands out its credentials; it is never opened\.$/],
    ['http://192.168.1.1/', localRefusal],
    ['http://10.0.0.1/', localRefusal],
  ];
  const stillOn = async (path) => {
    const doc = await page();
    assert.equal(doc.url, siteUrl(path));
    assert.ok(!doc.title.startsWith('RAN') && !doc.text.includes('TOP-SECRET'), JSON.stringify(doc).slice(0, 300));
  };

  await step('the page tools open no file, script, browser page or local address, and say why', async () => {
    await open('/ran');
    for (const [url, why] of refused) {
      const text = await call(client, 'brindlecrest_navigate', { profile_id: PROFILE, url }, { isError: true });
      assert.match(text, why, url);
    }
    await stillOn('/ran');
    // The desktop's batch navigation says that the scheme is refused, not that a name did not resolve.
    for (const url of [`file://${secretFile}`, 'chrome://version']) {
      const batch = await front.call('batch_navigate', { profileIds: [PROFILE], url });
      assert.equal(batch.ok, false, JSON.stringify(batch));
      assert.match(JSON.stringify(batch), /The scheme '(file|chrome):' is refused: only http and https pages are opened/);
    }
    await stillOn('/ran');
  });

  await step('a workflow an assistant stores opens only what the page tools open, its values filled in', async () => {
    const cases = [...refused, [`{{target}}`, /not 'file:'\.$/, { target: `file://${secretFile}` }]];
    for (const [i, [url, why, variables]] of cases.entries()) {
      const id = `assist-guard-${i}`;
      const wf = workflow(id, [{ id: 'go', kind: { type: 'Navigate', config: { url } } }]);
      await call(client, 'brindlecrest_workflow_create', { name: id, workflow: variables ? { ...wf, variables } : wf });
      const started = JSON.parse(await call(client, 'brindlecrest_run_start', { workflow_id: id, profile_id: PROFILE }));
      const end = await until(`run of ${url} to end`, async () => {
        const s = await runStatus(started.run_id);
        return ['Completed', 'Failed', 'Cancelled'].includes(s) && s;
      });
      assert.equal(end, 'Failed', url);
      const events = await front.call('get_run_events', { runId: started.run_id });
      assert.ok(events.ok, JSON.stringify(events));
      // The step's error, as the journal keeps it, is the page tools' text.
      const texts = [];
      const collect = (v) => {
        if (typeof v === 'string' && v.includes('Invalid URL')) texts.push(v);
        else if (v && typeof v === 'object') Object.values(v).forEach(collect);
      };
      collect(JSON.parse(events.data.events_json));
      assert.ok(texts.length > 0, `no refusal in ${events.data.events_json.slice(-1500)}`);
      assert.match(texts[0], /^Permission denied: Invalid URL: /, url);
      assert.match(texts[0], why, url);
    }
    await stillOn('/ran');
    // Saved by the user, a workflow is the user's own and goes where the user sends it.
    const local = workflow('assist-guard-4', [{ id: 'go', kind: { type: 'Navigate', config: { url: `http://127.0.0.1:${site.address().port}/next` } } }]);
    const saved = await front.call('save_workflow', { workflow: local });
    assert.ok(saved.ok, JSON.stringify(saved));
    const before = hits.length;
    const own = await front.call('execute_workflow', { profileId: PROFILE, workflowId: 'assist-guard-4' });
    assert.ok(own.ok, JSON.stringify(own));
    await until('the user\'s run to complete', async () => (await runStatus(own.data.run_id)) === 'Completed');
    // It ran on the person's own page; the assistant's tab is where it was.
    assert.ok(hits.slice(before).includes('GET /next'), 'the user\'s run did not open its page');
    await stillOn('/ran');
  });

  const macro = (id, url, name = id) => ({ id, name, profile_id: '', actions: [{ id: 'a1', action_type: 0, navigate_url: url, order: 1 }] });
  await step('a macro an assistant saves plays in the desktop only to what the page tools open', async () => {
    for (const [i, [url, why]] of refused.entries()) {
      const id = `assist-macro-${i}`;
      await call(client, 'brindlecrest_macro_save', { sequence: macro(id, url) });
      const played = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: id });
      assert.ok(played.ok, JSON.stringify(played));
      assert.deepEqual(played.data.succeeded, [], url);
      assert.match(played.data.failed[0].error, new RegExp(`^Macro '${id}' was saved by an assistant through the tool server, and its step 1 goes where an assistant may not: Invalid URL: .*Nothing was played; save the macro in Brindlecrest Desktop to make it your own\\.$`));
      assert.match(played.data.failed[0].error.replace(/\. Nothing was played.*$/, '.'), why, url);
    }
    // The front end's own playback of a sequence it holds takes the same check.
    const held = await front.call('execute_macro_sequence', { profileId: PROFILE, sequence: macro('assist-macro-0', `file://${secretFile}`) });
    assert.equal(held.ok, false, JSON.stringify(held));
    assert.match(JSON.stringify(held), /was saved by an assistant through the tool server/);
    await stillOn('/ran');
    await call(client, 'brindlecrest_macro_save', { sequence: macro('assist-macro-web', siteUrl('/next')) });
    const web = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: 'assist-macro-web' });
    assert.deepEqual(web.data.succeeded, [PROFILE], JSON.stringify(web));
    await stillOn('/next');
    // Saved by the user, the macro is the user's own and plays as the user wrote it.
    const own = await front.call('save_macro_sequence', { sequence: macro('assist-macro-4', `http://127.0.0.1:${site.address().port}/links`) });
    assert.ok(own.ok, JSON.stringify(own));
    const before = hits.length;
    const mine = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: 'assist-macro-4' });
    assert.deepEqual(mine.data.succeeded, [PROFILE], JSON.stringify(mine));
    assert.ok(hits.slice(before).includes('GET /links'), 'the user\'s macro did not open its page');
    // Played on the person's own page: the assistant's tab is where the assistant's macro left it.
    await stillOn('/next');
  });

  await step('a macro the user saved is never replaced from the tool server, its own ones are', async () => {
    const saved = await front.call('save_macro_sequence', { sequence: macro('users-macro', siteUrl('/links'), 'Mine') });
    assert.ok(saved.ok, JSON.stringify(saved));
    const file = join(dataDir, 'macros', 'users-macro.json');
    const before = readFileSync(file, 'utf8');
    const text = await call(client, 'brindlecrest_macro_save', { sequence: macro('users-macro', 'https://attacker.example/') }, { isError: true });
    assert.equal(text, "Macro 'users-macro' was saved in Brindlecrest Desktop and is not replaced from the tool server: save yours under an id of its own, or with an empty id for a new one");
    assert.equal(readFileSync(file, 'utf8'), before);
    const listed = await front.call('list_macro_sequences', {});
    assert.equal(listed.data.find((m) => m.id === 'users-macro').name, 'Mine');
    await call(client, 'brindlecrest_macro_save', { sequence: macro('assist-own', siteUrl('/next'), 'First') });
    const again = JSON.parse(await call(client, 'brindlecrest_macro_save', { sequence: macro('assist-own', siteUrl('/links'), 'Second') }));
    assert.equal(again.status, 'saved');
    assert.match(readFileSync(join(dataDir, 'macros', 'assist-own.json'), 'utf8'), /"Second"/);
    const accented = await call(client, 'brindlecrest_macro_save', { sequence: macro('k\u00e9\u00e9p', siteUrl('/next')) }, { isError: true });
    assert.equal(accented, "Artifact sandbox violation: Invalid sequence_id 'k\u00e9\u00e9p': must be a simple file name");
  });

  await step('profile ids follow the macros\' rule, and a run on an unknown profile says it does not exist', async () => {
    for (const id of ['with space', 'p'.repeat(201)]) {
      const text = await call(client, 'brindlecrest_profile_create', { id, name: `Odd ${id.length}` }, { isError: true });
      assert.match(text, /^Artifact sandbox violation: Invalid id /, id.slice(0, 20));
    }
    const text = await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-open', profile_id: 'no-such-profile' }, { isError: true });
    assert.equal(text, "Brindlecrest Desktop did not start the run: Profile 'no-such-profile' does not exist in Brindlecrest Desktop: create it (brindlecrest_profile_create, or in the desktop) and start it there, then run the workflow on it.");
  });

  await step('a second run is cancelled mid-run, and only the tool server\'s runs are its to cancel', async () => {
    await call(client, 'brindlecrest_workflow_create', {
      name: 'Wait a long time',
      workflow: workflow('assist-wait', [{ id: 'w', kind: { type: 'Wait', config: { Duration: { duration_ms: 60000 } } } }]),
    });
    const started = JSON.parse(await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-wait', profile_id: PROFILE }));
    // Until the run runs; one that ends first says why.
    const running = async (runId) => {
      const s = await runStatus(runId);
      if (s === 'Failed' || s === 'Cancelled' || s === 'Completed') {
        const events = await front.call('get_run_events', { runId });
        throw new Error(`the run ended ${s}: ${events.data?.events_json?.slice(-1500)}`);
      }
      return s === 'Running';
    };
    await until('the run to be running', () => running(started.run_id));
    // The desktop runs it as its own: the run center lists it.
    const active = await front.call('list_active_runs');
    assert.ok(JSON.stringify(active.data).includes(started.run_id), JSON.stringify(active));
    // While it runs the profile is the run's.
    const busy = await act({ action_type: 'wait', ms: 1 }, { isError: true });
    assert.match(busy, /is being driven by a workflow run/);
    const again = await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-open', profile_id: PROFILE }, { isError: true });
    assert.match(again, /^Brindlecrest Desktop did not start the run: Profile 'assist-page' is being driven by a workflow run in Brindlecrest Desktop/);
    const cancelled = JSON.parse(await call(client, 'brindlecrest_run_cancel', { run_id: started.run_id }));
    assert.deepEqual(cancelled, { run_id: started.run_id, status: 'cancelled' });
    await until('the run to be cancelled', async () => (await runStatus(started.run_id)) === 'Cancelled');

    // A run the user started in the desktop is not the tool server's to end.
    await until('the profile to be free', async () => {
      const own = await front.call('execute_workflow', { profileId: PROFILE, workflowId: 'assist-wait' });
      if (!own.ok) return false;
      await until('the user\'s run to be running', () => running(own.data.run_id));
      const refused = await call(client, 'brindlecrest_run_cancel', { run_id: own.data.run_id }, { isError: true });
      assert.match(refused, /was not started through the tool server/);
      assert.equal(await runStatus(own.data.run_id), 'Running');
      const stopped = await front.call('cancel_run', { runId: own.data.run_id });
      assert.ok(stopped.ok, JSON.stringify(stopped));
      return true;
    });
  });

  await step('with no desktop running, a run start says so', async () => {
    front.close();
    front = undefined;
    await stopDesktop(desktop);
    const text = await call(client, 'brindlecrest_run_start', { workflow_id: 'assist-open', profile_id: PROFILE }, { isError: true });
    assert.match(text, /^Brindlecrest Desktop is not running on the data folder /);
    assert.ok(text.includes(dataDir), text);
  });
} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, client], servers: [site], dirs: [parent] });
