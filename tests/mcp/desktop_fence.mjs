// Where a page really goes: a site the assistant may open sends the browser on to a service of
// this computer that holds a secret, in every way a page can (redirects, a meta refresh, a
// script, a form that posts itself, a clicked link, a tab it opens, a name that leads to this
// computer), through the page tools, a workflow the tool server stored and a macro it saved that
// the desktop plays. The secret never appears in an answer, and each refusal names the address.
// (desktop_tabs.mjs: whose tabs these are, between calls and beside the person's own.)
//
//   node desktop_fence.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { call, connectClient, fenced, finish, openDesktop, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');

// --- the service on this computer, and the site that sends the browser there ------------------
const SECRET = 'LOCAL-SECRET-5520';
const localHits = [];
const local = createServer((req, res) => {
  localHits.push(`${req.method} ${req.url}`);
  res.setHeader('content-type', 'text/html');
  res.end(`<!doctype html><title>Local service</title><p>${SECRET}</p>`);
});
await new Promise((r) => local.listen(0, '127.0.0.1', r));
const there = `http://127.0.0.1:${local.address().port}/`;

const pages = {
  '/home': '<!doctype html><title>Home</title><p>home</p>',
  '/meta': `<!doctype html><title>Meta</title><meta http-equiv="refresh" content="0;url=${there}">`,
  '/script': `<!doctype html><title>Script</title><script>location = '${there}';</script>`,
  '/post': `<!doctype html><title>Post</title><form method="post" action="${there}"></form><script>document.forms[0].submit()</script>`,
  '/link': `<!doctype html><title>Link</title><a id="go" href="${there}">local</a>`,
  '/open': `<!doctype html><title>Open</title><button id="go" onclick="window.open('${there}')">open</button>`,
  '/blank': `<!doctype html><title>Blank</title><a id="go" target="_blank" href="${there}">local</a>`,
};
const site = createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  const redirect = /^\/redirect\/(\d+)$/.exec(url.pathname);
  if (redirect) {
    res.writeHead(Number(redirect[1]), { location: there });
    return res.end();
  }
  if (url.pathname === '/metadata') {
    res.writeHead(302, { location: 'http://169.254.169.254/latest/meta-data/' });
    return res.end();
  }
  res.setHeader('content-type', 'text/html');
  if (pages[url.pathname]) return res.end(pages[url.pathname]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://shop.test:${site.address().port}${p}`;

const localRefusal = 'Invalid URL: 127.0.0.1 is an address on this computer or the local network, and nobody is asked here whether an assistant may open it; open such a page yourself in Brindlecrest Desktop.';
const sentOn = `The page was sent on to ${there}, which was not opened. ${localRefusal}`;
const noSecret = (text, what) => assert.ok(!text.includes(SECRET), `${what}: the secret reached the assistant: ${text.slice(0, 400)}`);

const PROFILE = 'fenced-page';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-fence-'));
let desktop;
let front;
let client;
let error;
try {
  let dataDir;
  ({ desktop, front, dataDir } = await openDesktop(desktopBinary, parent));
  client = await connectClient(server, [], { BRINDLECREST_DATA_DIR: dataDir }, parent);
  await call(client, 'brindlecrest_profile_create', { id: PROFILE, name: 'Fenced page' });
  await startProfile(front, PROFILE, siteUrl('/home'));

  const navigate = (c, url, opts) => call(c, 'brindlecrest_navigate', { profile_id: PROFILE, url }, opts);
  const click = (c, opts) => call(c, 'brindlecrest_execute_action', { profile_id: PROFILE, action_type: 'click', selector: '#go' }, opts);
  const refused = (text, words, what) => {
    assert.ok(text.includes(words), `${what}: ${text.slice(0, 600)}`);
    noSecret(text, what);
  };

  await step('the page tools refuse every way on to a local page, naming its address', async () => {
    assert.equal(fenced(await navigate(client, siteUrl('/home'))).page.title, 'Home');
    for (const way of ['/redirect/301', '/redirect/302', '/redirect/303', '/redirect/307', '/redirect/308', '/meta', '/script', '/post']) {
      refused(await navigate(client, siteUrl(way), { isError: true }), sentOn, way);
    }
    await navigate(client, siteUrl('/link'));
    refused(await click(client, { isError: true }), sentOn, 'link');
    refused(await navigate(client, siteUrl('/metadata'), { isError: true }),
      'Invalid URL: 169.254.169.254 is a link-local address, where a cloud machine hands out its credentials; it is never opened.', 'metadata');
    assert.deepEqual(localHits, [], 'a refused document was asked of the local service');
    // A tab the page opens is held before its first request, also when the desktop's fingerprint
    // guard lets the new page run first.
    for (const way of ['/open', '/blank']) {
      await navigate(client, siteUrl(way));
      refused(await click(client, { isError: true }), sentOn, way);
    }
    assert.deepEqual(localHits, [], 'a tab the page opened asked the local service');
    // A name that leads to this computer is judged by where its page came from.
    refused(await navigate(client, `http://direct.test:${local.address().port}/`, { isError: true }),
      'Invalid URL: direct.test, served from a loopback address, is an address on this computer or the local network', 'direct.test');
    localHits.length = 0;
    const home = fenced(await navigate(client, siteUrl('/home')));
    assert.equal(home.page.title, 'Home');
  });

  const workflow = (id, nodes) => ({
    id, name: id, description: '', version: 1, metadata: null,
    nodes: [{ id: 's', kind: { type: 'Start' } }, ...nodes],
    edges: nodes.map((n, i) => ({ id: `e${i}`, source: i === 0 ? 's' : nodes[i - 1].id, target: n.id })),
  });
  const runStatus = async (runId) => {
    const text = await call(client, 'brindlecrest_run_status', { run_id: runId });
    return text.includes('[[UNTRUSTED') ? fenced(text).status : JSON.parse(text).status;
  };

  await step('a workflow the tool server stored keeps the rule on every page it goes to', async () => {
    const cases = [
      ['fence-redirect', [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/redirect/302') } } }]],
      ['fence-script', [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/script') } } }]],
      ['fence-link', [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/link') } } },
        { id: 'c', kind: { type: 'Click', config: { selector: { primary: '#go' }, click_type: 'SINGLE', mouse_button: 'left' } } }]],
    ];
    for (const [id, nodes] of cases) {
      await call(client, 'brindlecrest_workflow_create', { name: id, workflow: workflow(id, nodes) });
      const run = JSON.parse(await call(client, 'brindlecrest_run_start', { workflow_id: id, profile_id: PROFILE }));
      const end = await until(`run ${id} to end`, async () => {
        const s = await runStatus(run.run_id);
        return ['Completed', 'Failed', 'Cancelled'].includes(s) && s;
      });
      assert.equal(end, 'Failed', id);
      const result = await call(client, 'brindlecrest_run_result', { run_id: run.run_id });
      noSecret(result, id);
      const events = await front.call('get_run_events', { runId: run.run_id });
      assert.ok(events.ok, JSON.stringify(events));
      assert.ok(events.data.events_json.includes(`Permission denied: ${sentOn}`.replace(/"/g, '\\"')), `${id}: ${events.data.events_json.slice(-1500)}`);
    }
    assert.deepEqual(localHits, [], 'a run asked the local service');
  });

  await step('a macro the tool server saved keeps the rule when the desktop plays it', async () => {
    const macro = (id, actions) => ({ id, name: id, profile_id: '', actions });
    await call(client, 'brindlecrest_macro_save', { sequence: macro('fence-macro', [{ id: 'a1', action_type: 0, navigate_url: siteUrl('/redirect/307'), order: 1 }]) });
    const played = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: 'fence-macro' });
    assert.ok(played.ok, JSON.stringify(played));
    assert.deepEqual(played.data.succeeded, []);
    noSecret(JSON.stringify(played), 'batch');
    const held = await front.call('execute_macro_sequence', { profileId: PROFILE, sequence: macro('fence-macro', [{ id: 'a1', action_type: 0, navigate_url: siteUrl('/script'), order: 1 }]) });
    assert.ok(held.ok, JSON.stringify(held));
    const steps = JSON.stringify(held.data);
    assert.ok(steps.includes(sentOn), steps.slice(0, 800));
    assert.deepEqual(localHits, [], 'a macro asked the local service');
  });

  await step('the user\'s own automation still opens local pages', async () => {
    const own = workflow('users-local', [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/redirect/302') } } }]);
    const savedWf = await front.call('save_workflow', { workflow: own });
    assert.ok(savedWf.ok, JSON.stringify(savedWf));
    const before = localHits.length;
    const run = await front.call('execute_workflow', { profileId: PROFILE, workflowId: 'users-local' });
    assert.ok(run.ok, JSON.stringify(run));
    await until('the user\'s run to complete', async () => (await runStatus(run.data.run_id)) === 'Completed');
    await until('the local page', async () => localHits.length > before);
  });

  await step('a workflow or macro the tool server wrote runs in the assistant\'s tab, not on the person\'s local page', async () => {
    // The person's own run above left the person's page on the local service.
    const id = 'fence-open-page';
    const read = { id: 'read', kind: { type: 'Screenshot', config: { mode: 'Viewport', format: 'Png' } } };
    await call(client, 'brindlecrest_workflow_create', { name: id, workflow: workflow(id, [{ id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/home') } } }, read]) });
    const run = JSON.parse(await call(client, 'brindlecrest_run_start', { workflow_id: id, profile_id: PROFILE }));
    const end = await until('the run to end', async () => {
      const s = await runStatus(run.run_id);
      return ['Completed', 'Failed', 'Cancelled'].includes(s) && s;
    });
    assert.equal(end, 'Completed');
    noSecret(await call(client, 'brindlecrest_run_result', { run_id: run.run_id }), 'run result');
    const events = await front.call('get_run_events', { runId: run.run_id });
    assert.ok(events.ok, JSON.stringify(events));
    noSecret(events.data.events_json, 'run events');

    const macro = { id: 'fence-open-macro', name: 'fence-open-macro', profile_id: '', actions: [
      { id: 'a1', action_type: 9, target_element: { primary_selector: 'p', fallback_xpath: '' }, variable_name: 'found', order: 1 }] };
    await call(client, 'brindlecrest_macro_save', { sequence: macro });
    const held = await front.call('execute_macro_sequence', { profileId: PROFILE, sequence: macro });
    assert.ok(held.ok, JSON.stringify(held));
    noSecret(JSON.stringify(held.data), 'macro');
    const played = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: 'fence-open-macro' });
    assert.ok(played.ok, JSON.stringify(played));
    assert.deepEqual(played.data.succeeded, [PROFILE], JSON.stringify(played));
    noSecret(JSON.stringify(played), 'batch');
  });
} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, client], servers: [site, local], dirs: [parent] });
