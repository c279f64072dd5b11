// The assistant's tab in the background: the person at the profile's browser keeps their own tab in
// front, and the assistant acts on the tab it opened behind it through brindlecrest-mcp, on a
// profile a real `brindlecrest --headless` runs in Chromium. Every page action works there as in
// front, the page keeps seeing itself hidden, and the person's tab stays in front.
//
//   node desktop_background.mjs --server <brindlecrest-mcp> --desktop <brindlecrest>

import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { call, connectClient, fenced, finish, openDesktop, personAt, startProfile, step, until } from './desktop_support.mjs';
import { arg } from './support.mjs';

const server = arg('--server');
const desktopBinary = arg('--desktop');

// The assistant's page writes what it has been through where a snapshot reads it.
const pages = {
  '/work': `<!doctype html><title>Work</title>
    <p id="seen" style="position:fixed;top:0;margin:0"></p>
    <div style="padding-top:40px;height:5000px">
      <button id="go" onclick="clicks++; show()">Go</button>
      <span id="menu" onmouseover="hovers++; show()">Menu</span>
      <input id="who" placeholder="Your name" oninput="show()">
    </div>
    <script>
      let clicks = 0, hovers = 0;
      const changes = [];
      document.addEventListener('visibilitychange', () => { changes.push(document.visibilityState); show(); });
      addEventListener('scroll', () => show());
      function show() {
        document.getElementById('seen').textContent = 'clicks ' + clicks + ', hovers ' + hovers + ', typed ' +
          (document.getElementById('who').value || 'nothing') + ', scrolled ' + Math.round(scrollY) + ', ' +
          document.visibilityState + ' after ' + (changes.join(' ') || 'nothing');
      }
      show();
    </script>`,
  '/mine': '<!doctype html><title>Mine</title><p>The person\'s own page.</p>',
};
const site = createServer((req, res) => {
  const path = req.url.split('?')[0];
  res.setHeader('content-type', 'text/html; charset=utf-8');
  if (pages[path]) return res.end(pages[path]);
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => site.listen(0, '127.0.0.1', r));
const siteUrl = (p) => `http://work.test:${site.address().port}${p}`;

const P = 'backgrounded';
const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-background-'));
let desktop;
let front;
let client;
let person;
let error;
try {
  let dataDir;
  ({ desktop, front, dataDir } = await openDesktop(desktopBinary, parent));
  client = await connectClient(server, [], { BRINDLECREST_DATA_DIR: dataDir }, parent);
  await call(client, 'brindlecrest_profile_create', { id: P, name: P });
  await startProfile(front, P, siteUrl('/mine'));
  // The assistant's own tab, where it works.
  await until('the page', async () => !(await client.callTool({ name: 'brindlecrest_navigate', arguments: { profile_id: P, url: siteUrl('/work') } })).isError);

  const seen = (text) => {
    const doc = fenced(text);
    return (doc.page ?? doc).text;
  };
  const act = async (args) => seen(await call(client, 'brindlecrest_execute_action', { profile_id: P, ...args }));
  let mine;

  await step('the assistant works in a tab of its own, behind the person\'s', async () => {
    assert.match(seen(await call(client, 'brindlecrest_navigate', { profile_id: P, url: siteUrl('/work') })), /hidden after nothing/);
    person = await personAt(dataDir);
    mine = await person.tabAt(siteUrl('/mine'));
    assert.equal(await person.evaluate(mine, 'document.visibilityState'), 'visible');
  });

  await step('every action of the assistant works on its tab in the background', async () => {
    assert.match(await act({ action_type: 'click', selector: '#go' }), /clicks 1,/);
    assert.match(await act({ action_type: 'hover', selector: '#menu' }), /hovers 1,/);
    assert.match(await act({ action_type: 'type', selector: '#who', text: 'Ada' }), /typed Ada,/);
    const scrolled = await act({ action_type: 'scroll', delta_y: 600 });
    assert.ok(Number(/scrolled (\d+)/.exec(scrolled)?.[1]) > 0, scrolled);
    assert.match(await act({ action_type: 'wait', ms: 10 }), /clicks 1, hovers 1, typed Ada,/);
  });

  await step('the page saw itself hidden all along, and the person\'s tab stayed in front', async () => {
    assert.match(seen(await call(client, 'brindlecrest_browser_inspect', { profile_id: P })), /hidden after nothing\n/);
    assert.equal(await person.evaluate(mine, 'document.visibilityState'), 'visible');
  });

} catch (e) {
  error = e;
}
await finish({ error, desktop, clients: [front, person, client], servers: [site], dirs: [parent] });
