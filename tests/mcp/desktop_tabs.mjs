// Whose tabs the fence holds: the assistant's, for as long as they live, and never the person's.
// A profile a real `brindlecrest --headless` runs in Chromium, an assistant working in it through
// brindlecrest-mcp, and the person using the same browser (its DevTools port stands for the
// person's hands on the tab strip). A service of this computer holds a secret; the sites stand
// for the web, behind a SOCKS5 proxy on the loopback (site_proxy.mjs).
//
//   node desktop_tabs.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { call, connectClient, fenced, finish, openDesktop, personBrowser, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');

// --- the service on this computer, and the sites --------------------------------------------
const SECRET = 'LOCAL-SECRET-9184';
const localHits = [];
const local = createServer((req, res) => {
  localHits.push(req.url);
  res.setHeader('content-type', 'text/html');
  res.end(`<!doctype html><title>Local service</title><p>${SECRET}</p>`);
});
await new Promise((r) => local.listen(0, '127.0.0.1', r));
const there = `http://127.0.0.1:${local.address().port}/`;
// A name that only the browser resolves to this computer (site_proxy.mjs).
const direct = `http://direct.test:${local.address().port}/`;
// What the assistant's pages ask of the service: the person's own tabs ask for named paths.
const askedByTheAssistant = () => localHits.filter((h) => h === '/');

const siteHits = [];
// A page that, a moment after its load (after the call that opened it has answered), tries to
// go to the service in one way, then asks its site for /stayed/<name> if it is still there.
const later = (name, act) => `<!doctype html><title>Later ${name}</title><p>later</p><script>
setTimeout(() => fetch('/going/${name}').then(() => { ${act}; setTimeout(() => fetch('/stayed/${name}'), 300); }), 1500);
</script>`;
const pages = {
  '/home': '<!doctype html><title>Home</title><p>home</p>',
  '/plain': '<!doctype html><title>Plain</title><p>plain</p>',
  '/later/script': later('script', `location = '${there}'`),
  '/later/post': `${later('post', 'document.forms[0].submit()')}<form method="post" action="${there}"><input name="a" value="1"></form>`,
  '/later/run': later('run', `location = '${there}'`),
  '/later/macro': later('macro', `location = '${there}'`),
  '/later/killed': later('killed', `location = '${there}'`),
  // A tab opened a moment after the click's call has answered, to a name that leads here.
  '/open-later': `<!doctype html><title>Open later</title><button id="go" onclick="setTimeout(() => window.open('${direct}'), 1500)">open</button>`,
};
const site = createServer((req, res) => {
  siteHits.push(req.url);
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/redirect') {
    res.writeHead(302, { location: `${there}redirected` });
    return res.end();
  }
  res.setHeader('content-type', 'text/html');
  if (url.pathname.startsWith('/going/') || url.pathname.startsWith('/stayed/')) return res.end('');
  if (pages[url.pathname]) return res.end(pages[url.pathname]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://shop.test:${site.address().port}${p}`;
const noSecret = (text, what) => assert.ok(!text.includes(SECRET), `${what}: the secret reached the assistant: ${text.slice(0, 400)}`);
const nothingAskedHere = (what) => assert.deepEqual(askedByTheAssistant(), [], `${what}: an assistant's page asked the local service`);

const PROFILE = 'tabs';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-tabs-'));
let desktop;
let front;
let person;
const clients = [];
let error;
try {
  let dataDir;
  ({ desktop, front, dataDir } = await openDesktop(desktopBinary, parent));
  const env = { BRINDLECREST_DATA_DIR: dataDir };
  const one = await connectClient(server, [], env, parent);
  clients.push(one);
  await call(one, 'brindlecrest_profile_create', { id: PROFILE, name: 'Tabs' });
  await startProfile(front, PROFILE, siteUrl('/home'));
  person = await personBrowser(dataDir);
  const navigate = (c, path) => call(c, 'brindlecrest_navigate', { profile_id: PROFILE, url: siteUrl(path) });
  const loaded = (id, url) => until(`the person's tab at ${url}`, async () => (await person.tabs()).get(id) === url &&
    (await person.evaluate(id, 'document.readyState')) === 'complete');

  // The assistant's tab: the one its first navigate opens, beside the person's.
  const persons = new Set((await person.tabs()).keys());
  assert.equal(fenced(await navigate(one, '/home?assistant')).page.title, 'Home');
  const opened = [...(await person.tabs()).keys()].filter((id) => !persons.has(id));
  assert.equal(opened.length, 1, 'the first navigate did not open one tab of the assistant\'s');
  let assistantTab = opened[0];

  await step('the person\'s own tabs load as they would, during a call and between calls, and no call fails because of them', async () => {
    const during = one.callTool({ name: 'brindlecrest_execute_action', arguments: { profile_id: PROFILE, action_type: 'wait', ms: 3000 } }, undefined, { timeout: 120000 });
    const straight = await person.open(`${there}straight`);
    const sent = await person.open(siteUrl('/redirect'));
    await loaded(straight, `${there}straight`);
    await loaded(sent, `${there}redirected`);
    const waited = await during;
    assert.ok(!waited.isError, waited.content[0].text.slice(0, 600));
    const between = await person.open(`${there}between`);
    await loaded(between, `${there}between`);
    for (const id of [straight, sent, between]) persons.add(id);
    assert.equal((await person.tabs()).get(assistantTab), siteUrl('/home?assistant'));
  });

  await step('what the assistant\'s tab does after a call has answered asks nothing of this computer', async () => {
    for (const way of ['script', 'post']) {
      assert.equal(fenced(await navigate(one, `/later/${way}`)).page.title, `Later ${way}`);
      await until(`the page to stay after its ${way}`, async () => siteHits.includes(`/stayed/${way}`));
    }
    nothingAskedHere('between calls');
  });

  await step('a tab the assistant\'s tab opens later goes nowhere on this computer, and a second tool-server process reads only the assistant\'s own tab', async () => {
    await navigate(one, '/open-later');
    await call(one, 'brindlecrest_execute_action', { profile_id: PROFILE, action_type: 'click', selector: '#go' });
    const popup = await until('the tab it opened', async () => [...(await person.tabs())].find(([, url]) => url === direct)?.[0]);
    // Chromium's own check stopped it before anything was sent: its error page stands there.
    await until('the opened tab to be stopped', async () => (await person.evaluate(popup, 'location.protocol')) === 'chrome-error:');
    nothingAskedHere('the opened tab');
    const second = await connectClient(server, [], env, parent);
    clients.push(second);
    const read = await call(second, 'brindlecrest_browser_inspect', { profile_id: PROFILE });
    noSecret(read, 'second process');
    assert.equal(fenced(read).url, siteUrl('/open-later'));
    // It works in the same tab of the assistant's, and opens none of its own.
    const before = new Set((await person.tabs()).keys());
    assert.equal(fenced(await navigate(second, '/plain')).page.title, 'Plain');
    const after = await person.tabs();
    assert.deepEqual([...after.keys()].filter((id) => !before.has(id)), []);
    assert.equal(after.get(assistantTab), siteUrl('/plain'));
  });

  await step('a stopped tool server holds none of the person\'s tabs', async () => {
    const pid = one.transport.pid;
    assert.ok(pid, 'no process of the tool server');
    process.kill(pid, 'SIGSTOP');
    try {
      // Loaded while it is stopped: had it held them, they would wait for it.
      const web = await person.open(siteUrl('/plain?while-stopped'));
      const here = await person.open(`${there}while-stopped`);
      await loaded(web, siteUrl('/plain?while-stopped'));
      await loaded(here, `${there}while-stopped`);
      persons.add(web);
      persons.add(here);
    } finally {
      process.kill(pid, 'SIGCONT');
    }
    assert.equal(fenced(await navigate(one, '/home?again')).page.title, 'Home');
  });

  const runStatus = async (runId) => {
    const text = await call(one, 'brindlecrest_run_status', { run_id: runId });
    return text.includes('[[UNTRUSTED') ? fenced(text).status : JSON.parse(text).status;
  };
  await step('the workflows and macros the tool server wrote run in the assistant\'s tab, and what its page does after them is fenced too', async () => {
    const before = await person.tabs();
    const wf = {
      id: 'tabs-later', name: 'tabs-later', description: '', version: 1, metadata: null,
      nodes: [{ id: 's', kind: { type: 'Start' } }, { id: 'go', kind: { type: 'Navigate', config: { url: siteUrl('/later/run') } } }],
      edges: [{ id: 'e0', source: 's', target: 'go' }],
    };
    await call(one, 'brindlecrest_workflow_create', { name: wf.id, workflow: wf });
    const run = JSON.parse(await call(one, 'brindlecrest_run_start', { workflow_id: wf.id, profile_id: PROFILE }));
    assert.equal(await until('the run to end', async () => {
      const s = await runStatus(run.run_id);
      return ['Completed', 'Failed', 'Cancelled'].includes(s) && s;
    }), 'Completed');
    await until('the run\'s page to stay', async () => siteHits.includes('/stayed/run'));
    await call(one, 'brindlecrest_macro_save', { sequence: { id: 'tabs-macro', name: 'tabs-macro', profile_id: '', actions: [{ id: 'a1', action_type: 0, navigate_url: siteUrl('/later/macro'), order: 1 }] } });
    const played = await front.call('batch_execute_macro', { profileIds: [PROFILE], sequenceId: 'tabs-macro' });
    assert.deepEqual(played.data?.succeeded, [PROFILE], JSON.stringify(played));
    await until('the macro\'s page to stay', async () => siteHits.includes('/stayed/macro'));
    nothingAskedHere('after a run and a macro');
    // The person's tabs are where they were.
    const after = await person.tabs();
    for (const id of persons) assert.equal(after.get(id), before.get(id), `the person's tab ${id} was moved`);
    assert.equal(after.get(assistantTab), siteUrl('/later/macro'));
  });

  await step('a tool server that leaves, even killed, leaves its tab fenced', async () => {
    await navigate(one, '/later/killed');
    process.kill(one.transport.pid, 'SIGKILL');
    await until('the page to stay with nobody but the desktop watching it', async () => siteHits.includes('/stayed/killed'));
    nothingAskedHere('after the tool server was killed');
  });

  await step('when the person closes the assistant\'s tab, navigate opens another and never drives one of the person\'s', async () => {
    const third = await connectClient(server, [], env, parent);
    clients.push(third);
    await person.close(assistantTab);
    await until('the tab to close', async () => !(await person.tabs()).has(assistantTab));
    const before = await person.tabs();
    assert.equal(fenced(await navigate(third, '/home?new-tab')).page.title, 'Home');
    const after = await person.tabs();
    const fresh = [...after.keys()].filter((id) => !before.has(id));
    assert.equal(fresh.length, 1, 'no new tab of the assistant\'s');
    assert.equal(after.get(fresh[0]), siteUrl('/home?new-tab'));
    for (const id of persons) assert.equal(after.get(id), before.get(id), `the person's tab ${id} was driven`);
    assistantTab = fresh[0];
  });
} catch (e) {
  error = e;
}
person?.disconnect();
await finish({ error, desktop, clients: [front, ...clients], servers: [site, local], dirs: [parent] });
