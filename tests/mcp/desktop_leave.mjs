// A page that asks "leave this page?" before it is left (a beforeunload handler), on a profile a
// real `brindlecrest --headless` runs in Chromium: a workflow and a macro of the desktop send its
// form and go on, brindlecrest-mcp's navigate, execute_action and inspect do too, and a dialog of
// it that nothing of Brindlecrest's saw open is told with advice that works.
//
//   node desktop_leave.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { call, connectClient, fenced, finish, openDesktop, personAt, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');

// --- the site -------------------------------------------------------------------------------
const hits = [];
// What the page tells the site just before its dialog opens.
const told = [];
const pages = {
  '/leave': `<!doctype html><title>Leave</title>
    <form method="post" action="/sent"><input id="who" name="who"> <button id="send" type="submit">Send</button></form>
    <script>addEventListener('beforeunload', (e) => { navigator.sendBeacon('/told/leave'); e.preventDefault(); e.returnValue = ''; });</script>`,
  '/alerting': `<!doctype html><title>Alerting</title><button id="send" onclick="navigator.sendBeacon('/told/alert'); alert('Saved')">Save</button>`,
  '/plain': '<!doctype html><title>Plain</title><p>plain</p>',
};
const site = createServer((req, res) => {
  const path = req.url.split('?')[0];
  res.setHeader('content-type', 'text/html; charset=utf-8');
  if (path.startsWith('/told/')) {
    told.push(path.slice(6));
    return res.end();
  }
  if (req.method === 'POST' && path === '/sent') {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', () => {
      hits.push(`POST /sent ${body}`);
      res.end(`<!doctype html><title>Sent</title><p>Thanks, ${new URLSearchParams(body).get('who')}.</p>`);
    });
    return;
  }
  hits.push(`${req.method} ${path}`);
  if (pages[path]) return res.end(pages[path]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://leave.test:${site.address().port}${p}`;
// What the site was asked since `mark`, without the browser's icon requests.
const since = (mark) => hits.slice(mark).filter((h) => !h.includes('favicon'));

const P = 'leaving';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-leave-'));
let desktop;
let front;
let client;
let person;
let error;
try {
  let dataDir;
  ({ desktop, front, dataDir } = await openDesktop(desktopBinary, parent));
  const env = { BRINDLECREST_DATA_DIR: dataDir };
  // The desktop's own automation runs with no assistant about, whose page would answer dialogs.
  const creator = await connectClient(server, [], env, parent);
  await call(creator, 'brindlecrest_profile_create', { id: P, name: P });
  await creator.close();
  const start = () => startProfile(front, P, siteUrl('/plain'));
  await start();

  await step('a workflow of the desktop sends the form of a page that asks before it is left, and its next Navigate works', async () => {
    const nodes = [
      { id: 'open', kind: { type: 'Navigate', config: { url: siteUrl('/leave') } } },
      { id: 'name', kind: { type: 'TypeText', config: { selector: { primary: '#who' }, text: 'Ada' } } },
      { id: 'send', kind: { type: 'Click', config: { selector: { primary: '#send' }, click_type: 'SINGLE', mouse_button: 'left' } } },
      { id: 'away', kind: { type: 'Navigate', config: { url: siteUrl('/plain') } } },
    ];
    const flow = {
      id: 'leave-flow', name: 'leave-flow', description: '', version: 1, metadata: null,
      nodes: [{ id: 's', kind: { type: 'Start' } }, ...nodes],
      edges: nodes.map((n, i) => ({ id: `e${i}`, source: i === 0 ? 's' : nodes[i - 1].id, target: n.id })),
    };
    const savedFlow = await front.call('save_workflow', { workflow: flow });
    assert.ok(savedFlow.ok, JSON.stringify(savedFlow));
    const mark = hits.length;
    const run = await front.call('execute_workflow', { profileId: P, workflowId: 'leave-flow' });
    assert.ok(run.ok, JSON.stringify(run));
    const events = async () => (await front.call('get_run_events', { runId: run.data.run_id })).data?.events_json ?? '';
    const end = await until('the run to end', async () => (await events()).match(/"type":"Run(Completed|Failed|Canceled)"/)?.[1], 180000);
    assert.equal(end, 'Completed', (await events()).slice(-1500));
    assert.deepEqual(since(mark), ['GET /leave', 'POST /sent who=Ada', 'GET /plain']);
  });

  await step('a macro of the desktop does the same', async () => {
    const sequence = { id: 'leave-macro', name: 'leave-macro', profile_id: '', actions: [
      { id: 'a1', action_type: 0, navigate_url: siteUrl('/leave'), order: 1 },
      { id: 'a2', action_type: 4, target_element: { primary_selector: '#who', fallback_xpath: '' }, text_value: 'Bo', order: 2 },
      { id: 'a3', action_type: 1, target_element: { primary_selector: '#send', fallback_xpath: '' }, order: 3 },
      { id: 'a4', action_type: 0, navigate_url: siteUrl('/plain'), order: 4 },
    ] };
    const mark = hits.length;
    const played = await front.call('execute_macro_sequence', { profileId: P, sequence });
    assert.ok(played.ok, JSON.stringify(played));
    assert.equal(played.data.failed_steps, 0, JSON.stringify(played.data).slice(0, 1500));
    assert.deepEqual(since(mark), ['GET /leave', 'POST /sent who=Bo', 'GET /plain']);
  });

  await step('the tool server sends the form and leaves such a page, and says it was asked', async () => {
    client = await connectClient(server, [], env, parent);
    const leaveAsked = (page) => assert.ok((page.dialogs ?? []).some((d) => d.type === 'beforeunload' && d.answer === 'accepted'), JSON.stringify(page.dialogs));
    let mark = hits.length;
    assert.equal(fenced(await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/leave') })).page.title, 'Leave');
    await call(client, 'brindlecrest_execute_action', { profile_id: P, action_type: 'type', selector: '#who', text: 'Cy' });
    const sent = fenced(await call(client, 'brindlecrest_execute_action', { profile_id: P, action_type: 'click', selector: '#send' })).page;
    leaveAsked(sent);
    assert.equal(sent.title, 'Sent');
    assert.deepEqual(since(mark), ['GET /leave', 'POST /sent who=Cy']);
    // Left by another address once a person's input has touched it.
    await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/leave') });
    await call(client, 'brindlecrest_execute_action', { profile_id: P, action_type: 'type', selector: '#who', text: 'Di' });
    mark = hits.length;
    const away = fenced(await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') })).page;
    leaveAsked(away);
    assert.equal(away.title, 'Plain');
    assert.deepEqual(since(mark), ['GET /plain']);
    assert.equal(fenced(await call(client, 'brindlecrest_browser_inspect', { profile_id: P })).title, 'Plain');
    await client.close();
    client = undefined;
  });

  // The person at the browser presses a button of `path` themselves; its dialog waits for their
  // answer, and no assistant is about to see it open.
  const personPresses = async (path, tells) => {
    const before = told.length;
    person = await personAt(dataDir);
    const { targetInfos } = await person.send('Target.getTargets');
    const tab = await person.tabAt(targetInfos.find((t) => t.type === 'page' && t.url.startsWith(siteUrl('/'))).url);
    await person.send('Page.navigate', { url: siteUrl(path) }, tab.session);
    await until(`the page ${path}`, async () => (await person.evaluate(tab, 'location.pathname')) === path);
    const box = await person.evaluate(tab, '(() => { const r = document.getElementById("send").getBoundingClientRect(); return [r.x + 4, r.y + 4]; })()');
    for (const type of ['mousePressed', 'mouseReleased']) {
      person.send('Input.dispatchMouseEvent', { type, x: box[0], y: box[1], button: 'left', clickCount: 1 }, tab.session).catch(() => {});
    }
    await until(`the page to ask (${tells})`, async () => told.slice(before).includes(tells));
    person.close();
    person = undefined;
  };
  const advice = 'Answer it in the browser window, or stop the profile and start it again in Brindlecrest Desktop';

  await step('an alert that nothing of Brindlecrest saw open is closed by the next navigation', async () => {
    await personPresses('/alerting', 'alert');
    client = await connectClient(server, [], env, parent);
    const page = fenced(await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') })).page;
    assert.equal(page.title, 'Plain');
    assert.deepEqual(page.dialogs?.map((d) => d.type), ['unknown'], JSON.stringify(page.dialogs));
    await client.close();
    client = undefined;
  });

  await step('a "leave this page?" dialog that nothing of Brindlecrest saw open is told with advice that works', async () => {
    const mark = hits.length;
    await personPresses('/leave', 'leave');
    client = await connectClient(server, [], env, parent);
    const held = await call(client, 'brindlecrest_browser_inspect', { profile_id: P }, { isError: true });
    assert.ok(held.includes(advice), held);
    assert.ok(!held.includes('another address'), held);
    const navigated = await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') }, { isError: true });
    assert.ok(navigated.includes(advice), navigated);
    assert.deepEqual(since(mark), ['GET /leave'], 'the form was sent without the person\'s answer');
    // The advice, followed.
    const stopped = await front.call('stop_profile', { profileId: P });
    assert.ok(stopped.ok, JSON.stringify(stopped));
    await start();
    assert.equal(fenced(await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/plain') })).page.title, 'Plain');
  });
} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, person, client], servers: [site], dirs: [parent] });
