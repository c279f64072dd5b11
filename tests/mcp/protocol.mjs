// What an assistant's client needs of brindlecrest-mcp's wire and store tools: every request
// answered under its own id, no answer longer than the client reads, a burst held to a bounded
// amount of memory, the desktop's rules for what is stored, no stored workflow replaced, no
// desktop lease released, templates listed as templates, a data folder that must hold the data,
// and plain, quiet logs on a pipe.
//
//   node protocol.mjs --server <brindlecrest-mcp> --fixture <bc_mcp_store_fixture>

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { EmptyResultSchema, ErrorCode } from '@modelcontextprotocol/sdk/types.js';
import { arg, connect, dataDir, finish, fixtureOutput, fenced, rawServer, step, toolText } from './support.mjs';

const server = arg('--server');
const fixture = arg('--fixture');
const folders = [];
const folder = (...commands) => {
  const dir = dataDir(fixture, ...commands);
  folders.push(dir);
  return dir;
};

const call = (client, name, args, options) => client.callTool({ name, arguments: args }, undefined, options);

// Hostile request texts, each of which waits on an answer under its own id.
async function everyRequestAnswered() {
  const dir = folder();
  await step('a call whose text holds a lone surrogate is answered under its id, not left to time out', async () => {
    const client = await connect(server, dir);
    try {
      // JSON.stringify writes a broken string's lone half as the escape \ud800.
      await assert.rejects(
        call(client, 'brindlecrest_element_find', { profile_id: 'p', query: 'a\ud800b' }, { timeout: 15000 }),
        (e) => e.code === ErrorCode.ParseError,
      );
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });
  await step('raw lines that do not decode are answered under their ids, a huge id digit for digit', async () => {
    const raw = rawServer(server, dir);
    const deep = '['.repeat(300) + ']'.repeat(300);
    const cases = [
      [Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":"utf8","method":"ping","params":{"x":"'), Buffer.from([0xff, 0xfe]), Buffer.from('"}}')]), '"utf8"'],
      ['{"jsonrpc":"2.0","id":"range","method":"ping","params":{"x":1e400}}', '"range"'],
      [`{"jsonrpc":"2.0","id":"deep","method":"ping","params":{"x":${deep}}}`, '"deep"'],
      ['{"jsonrpc":"2.0","id":"a\\ud800","method":"ping"}', '"a\\ud800"'],
      ['{"jsonrpc":"2.0","id":7,"method":"ping",', '7'],
      ['{"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"}', '123456789012345678901234567890'],
      ['{"jsonrpc":"2.0","id":1.50,"method":"ping"}', '1.50'],
    ];
    for (const [line] of cases) raw.send(line);
    // A notification that does not decode waits on nobody and gets nothing.
    raw.send('{"jsonrpc":"2.0","method":"notifications/progress","params":{"x":1e400}}');
    raw.send('{"jsonrpc":"2.0","id":"last","method":"ping"}');
    const lines = await raw.until(cases.length + 1);
    await raw.close();
    assert.equal(lines.length, cases.length + 1, lines.join('\n'));
    for (const [, id] of cases) {
      const reply = lines.find((l) => l.includes(`"id":${id},`));
      assert.ok(reply, `no reply under ${id} in\n${lines.join('\n')}`);
      if (id !== '123456789012345678901234567890' && id !== '1.50') assert.match(reply, /"code":-32700/);
      else assert.match(reply, /"result":\{\}/);
    }
    // Replies come in any order; every line came once the server had ended.
    assert.ok(lines.some((l) => l.includes('"id":"last"')));
  });
  await step('a client that stops reading before it leaves ends the server as the end of input does', async () => {
    // Its replies then go nowhere; the server still ends in order, its page connections left as
    // they must be, rather than killed by the first of them.
    const raw = rawServer(server, dir);
    raw.child.stdout.destroy();
    for (let i = 0; i < 200; i += 1) raw.send(`{"jsonrpc":"2.0","id":${i},"method":"ping"}`);
    raw.child.stdin.end();
    assert.equal(await raw.exited, 0, raw.stderr().slice(-2000));
  });
}

// Lines the old host answered under null, or not at all.
async function hostileLinesAnsweredUnderTheirIds() {
  const dir = folder();
  await step('an oversized request is refused at once under its own id, through the SDK and raw', async () => {
    const client = await connect(server, dir);
    try {
      const pad = 'x'.repeat(5 << 20);
      await assert.rejects(
        client.request({ method: 'ping', params: { pad } }, EmptyResultSchema, { timeout: 15000 }),
        (e) => e.code === ErrorCode.InvalidRequest && /Request too large/.test(e.message),
      );
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
    const raw = rawServer(server, dir);
    const pad = 'x'.repeat(5 << 20);
    const nested = '{"a":'.repeat(100000) + '1' + '}'.repeat(100000);
    raw.send(`{"jsonrpc":"2.0","id":7016,"method":"ping","params":{"pad":"${pad}"}}`);
    raw.send(`{"jsonrpc":"2.0","method":"ping","params":{"pad":"${pad}"},"id":7017}`);
    raw.send(Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('{"jsonrpc":"2.0","id":"bom","method":"ping"}')]));
    raw.send(nested);
    raw.send('{"jsonrpc":"2.0","id":[1],"method":"ping"}');
    const lines = (await raw.until(5)).map((l) => JSON.parse(l));
    await raw.close();
    const by = (id) => lines.filter((r) => JSON.stringify(r.id) === JSON.stringify(id));
    assert.equal(by(7016)[0]?.error?.code, -32600, JSON.stringify(lines));
    assert.equal(by(7017)[0]?.error?.code, -32600);
    assert.deepEqual(by('bom')[0]?.result, {});
    const nulls = by(null).map((r) => r.error.code).sort();
    assert.deepEqual(nulls, [-32700, -32600].sort(), JSON.stringify(by(null)));
  });
}

// JSON-RPC's notifications, null ids and responses, through the host while calls run.
async function notificationsAreNeverAnswered() {
  const dir = folder();
  await step('a call without an id or under a null one is not carried out, and a response of the client is ignored', async () => {
    const raw = rawServer(server, dir);
    const create = (id) => ({ jsonrpc: '2.0', ...(id === undefined ? {} : { id }), method: 'tools/call',
      params: { name: 'brindlecrest_profile_create', arguments: { id: `made-${id ?? 'none'}`, name: `Made ${id ?? 'none'}` } } });
    raw.send(JSON.stringify(create(undefined)));
    raw.send(JSON.stringify(create(null)));
    raw.send('{"jsonrpc":"2.0","method":"ping"}');
    raw.send('{"jsonrpc":"2.0","method":"no/such/notification","params":{}}');
    raw.send('{"jsonrpc":"2.0","id":"asked-1","result":{"roots":[]}}');
    raw.send('{"jsonrpc":"2.0","id":"asked-2","error":{"code":-32601,"message":"Method not found"}}');
    raw.send('{"jsonrpc":"2.0","id":"last","method":"ping"}');
    await raw.until(2);
    // The host ends once every call it took has ended: all it would write is written.
    await raw.close();
    const lines = raw.lines.map((l) => JSON.parse(l));
    assert.equal(lines.length, 2, raw.lines.join('\n').slice(0, 2000));
    assert.equal(lines.find((r) => r.id === null)?.error?.code, -32600, raw.lines.join('\n').slice(0, 400));
    assert.deepEqual(lines.find((r) => r.id === 'last')?.result, {});
    const client = await connect(server, dir);
    try {
      const listed = fenced(toolText(await call(client, 'brindlecrest_profile_list', {})));
      assert.deepEqual(listed.profiles.filter((p) => p.id.startsWith('made-')), []);
    } finally {
      await client.close();
    }
  });
}

// A desktop that takes run requests on its socket and never answers: every run_start waits.
async function silentDesktop(dir) {
  const sockets = new Set();
  const listener = createServer((s) => {
    sockets.add(s);
    s.on('error', () => {});
  });
  await new Promise((resolve) => listener.listen(join(dir, 'brindlecrest.sock'), resolve));
  return {
    close() {
      for (const s of sockets) s.destroy();
      listener.close();
    },
  };
}

async function readingGoesOnWhileSlotsAreFull() {
  const dir = folder();
  await step('with every slot taken by slow calls, a ping is answered, cancellations reach them, a flood is answered busy', async () => {
    const desktop = await silentDesktop(dir);
    const raw = rawServer(server, dir);
    try {
      const slow = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'tools/call',
        params: { name: 'brindlecrest_run_start', arguments: { workflow_id: 'w', profile_id: 'p' } } });
      // The slots, the waiting line, and more.
      const slots = 16;
      const waiting = 4096;
      const count = slots + waiting + 100;
      const burst = [];
      for (let i = 1; i <= count; i += 1) burst.push(slow(i));
      raw.child.stdin.write(burst.join('\n') + '\n');
      raw.send('{"jsonrpc":"2.0","id":"ping","method":"ping"}');
      const seen = await raw.until(count - slots - waiting + 1);
      const replies = seen.map((l) => JSON.parse(l));
      const busy = replies.filter((r) => r.error?.code === -32000);
      assert.equal(busy.length, count - slots - waiting, JSON.stringify(replies.slice(0, 3)));
      assert.match(busy[0].error.message, /^Server busy: /);
      assert.deepEqual(replies.find((r) => r.id === 'ping')?.result, {});
      // Every waiting and running call is given up; the next call finds a slot at once.
      const cancels = [];
      for (let i = 1; i <= slots + waiting; i += 1)
        cancels.push(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: i } }));
      raw.child.stdin.write(cancels.join('\n') + '\n');
      raw.send('{"jsonrpc":"2.0","id":"after","method":"tools/list"}');
      const after = await raw.until(seen.length + 1);
      const next = JSON.parse(after.at(-1));
      assert.equal(next.id, 'after', after.at(-1).slice(0, 200));
      assert.ok(Array.isArray(next.result.tools));
    } finally {
      desktop.close();
    }
    const total = raw.lines.length;
    await raw.close();
    // A cancelled call gets no reply, also once its desktop exchange fails.
    assert.equal(raw.lines.length, total, raw.lines.slice(total).join('\n').slice(0, 400));
  });
}

// One call may not ask for unbounded work: each bound is named in its refusal.
async function oneCallsWorkIsBounded() {
  const dir = folder();
  await step('a plan of 120,000 steps, a workflow of 501 nodes and a macro of 10,001 actions are refused by their bounds', async () => {
    const client = await connect(server, dir);
    try {
      const steps = Array.from({ length: 120000 }, () => ({ action: 'wait', delay_ms: 1 }));
      const plan = await call(client, 'brindlecrest_workflow_plan', { name: 'big', steps }, { timeout: 30000 });
      assert.equal(plan.isError, true);
      assert.equal(toolText(plan),
        'steps holds 120000 steps, and a plan may hold at most 499: a workflow has at most 500 nodes, its start among them');
      const nodes = Array.from({ length: 501 }, (_, i) => ({ id: `n${i}`, kind: { type: i ? 'Reload' : 'Start' } }));
      for (const tool of ['brindlecrest_workflow_create', 'brindlecrest_workflow_validate']) {
        const r = await call(client, tool, { name: 'big', workflow: { id: 'wf-big', nodes, edges: [] } });
        assert.equal(toolText(r), 'workflow has 501 nodes and 0 edges, the limits are 500 and 1000', tool);
      }
      const actions = Array.from({ length: 10001 }, () => ({ type: 'wait', ms: 1 }));
      const audit = await call(client, 'brindlecrest_macro_audit', { sequence: { id: 'm', actions } });
      assert.equal(toolText(audit), 'sequence holds 10001 actions, and a macro may hold at most 10000, as many as one run plays');
      // A plan within the bound is still planned.
      const fine = await call(client, 'brindlecrest_workflow_plan', { name: 'fine', steps: steps.slice(0, 499) });
      assert.equal(fine.isError, false, toolText(fine).slice(0, 300));
    } finally {
      await client.close();
    }
  });
}

async function answersStayReadable() {
  const dir = folder();
  await step('a 1 MB query is refused in a short answer and the session goes on', async () => {
    const client = await connect(server, dir);
    try {
      const r = await call(client, 'brindlecrest_element_find', { profile_id: 'p1', query: 'q'.repeat(1 << 20) });
      assert.equal(r.isError, true);
      assert.equal(toolText(r), 'query is longer than 1000 characters');
      const ok = await call(client, 'brindlecrest_element_find', { profile_id: 'p1', query: 'Sign in' });
      assert.equal(ok.isError, false, toolText(ok));
      const big = await call(client, 'brindlecrest_workflow_create', { workflow: {}, name: 'n'.repeat(10001) });
      assert.equal(toolText(big), 'name is longer than 10000 characters');
    } finally {
      await client.close();
    }
  });
}

// Peak memory of the server while it answers a burst of list calls written at once.
async function burstStaysBounded() {
  const dir = folder(['profiles', 1000]);
  await step('3,000 list calls written at once are all answered within bounded memory', async () => {
    const raw = rawServer(server, dir);
    const burst = [];
    for (let i = 0; i < 3000; i += 1)
      burst.push(JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'brindlecrest_profile_list', arguments: {} } }));
    raw.child.stdin.write(burst.join('\n') + '\n');
    const lines = await raw.until(3000);
    const status = readFileSync(`/proc/${raw.child.pid}/status`, 'utf8');
    await raw.close();
    const peakKiB = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
    console.log(`     peak memory of the server over the burst: ${Math.round(peakKiB / 1024)} MiB`);
    assert.equal(lines.length, 3000);
    assert.ok(lines.every((l) => JSON.parse(l).result?.isError === false));
    assert.ok(peakKiB < 256 * 1024, `peak ${peakKiB} KiB`);
  });
}

// A call may build a reply many times its line: 16 such calls at once are held to what they build.
async function largeRepliesStayBounded() {
  const dir = folder();
  await step('16 macros of 10,000 empty actions converted at once stay within bounded memory', async () => {
    const raw = rawServer(server, dir);
    const actions = Array.from({ length: 10000 }, () => ({ action_type: 1 }));
    const burst = [];
    for (let i = 0; i < 16; i += 1)
      burst.push(JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call',
        params: { name: 'brindlecrest_macro_to_workflow', arguments: { sequence: { id: 'm', actions } } } }));
    raw.child.stdin.write(burst.join('\n') + '\n');
    const lines = await raw.until(16);
    const status = readFileSync(`/proc/${raw.child.pid}/status`, 'utf8');
    await raw.close();
    const peakKiB = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]);
    console.log(`     peak memory of the server over the conversions: ${Math.round(peakKiB / 1024)} MiB`);
    assert.ok(lines.every((l) => JSON.parse(l).result?.isError === false), lines[0].slice(0, 300));
    assert.ok(peakKiB < 256 * 1024, `peak ${peakKiB} KiB`);
  });
}

async function storeRules() {
  const dir = folder(['profiles', 5000], ['lease', 'p-leased', 'run-desk-1']);
  const client = await connect(server, dir);
  try {
    await step('profile_create refuses what the desktop refuses, with its messages', async () => {
      const cases = [
        [{ name: 'N'.repeat(129) }, 'name is longer than 128 characters'],
        [{ name: 'a\u0000b' }, 'Profile name must not contain control characters'],
        [{ name: 'line\r\nbreak' }, 'Profile name must not contain control characters'],
        [{ name: '\u001b[31mred' }, 'Profile name must not contain control characters'],
        [{ name: '  \t ' }, 'Profile name cannot be empty'],
        [{ name: 'fine', group_id: 'g'.repeat(129) }, 'group_id is longer than 128 characters'],
        [{ name: 'fine', group_id: 'g\n' + 'g' }, 'Group name must not contain control characters'],
        // Refused by the bound the schema tells, whatever its length.
        [{ name: 'x'.repeat(3 << 20) }, 'name is longer than 128 characters'],
        [{ name: 'Leased p-leased' }, "A profile named 'Leased p-leased' already exists"],
      ];
      for (const [i, [args, message]] of cases.entries()) {
        const r = await call(client, 'brindlecrest_profile_create', { id: `new-${i}`, ...args });
        assert.equal(r.isError, true, JSON.stringify(args).slice(0, 80));
        assert.equal(toolText(r), message);
      }
      const made = await call(client, 'brindlecrest_profile_create', { id: 'new-ok', name: '  Trimmed  ', group_id: ' g ' });
      assert.equal(made.isError, false, toolText(made));
      const read = fenced(toolText(await call(client, 'brindlecrest_profile_get', { profile_id: 'new-ok' }))).profile;
      assert.equal(read.name, 'Trimmed');
      assert.equal(read.group_id, 'g');
    });
    await step('a profile list too long for one answer is cut between whole profiles and says so', async () => {
      const doc = fenced(toolText(await call(client, 'brindlecrest_profile_list', {})));
      assert.ok(doc.profiles.length > 1000 && doc.omitted > 0, `${doc.profiles.length} listed, ${doc.omitted} left out`);
      // The bulk profiles, the leased one and the one made above.
      assert.equal(doc.profiles.length + doc.omitted, 5002);
    });
    await step('workflow_create refuses an id that is stored and leaves that workflow as it was', async () => {
      const workflow = {
        id: 'wf-kept',
        nodes: [{ id: 's', kind: { type: 'Start' } }, { id: 'n', kind: { type: 'Navigate', config: { url: 'https://a.test/' } } }],
        edges: [{ id: 'e', source: 's', target: 'n' }],
      };
      const first = await call(client, 'brindlecrest_workflow_create', { workflow, name: 'The user one' });
      assert.equal(first.isError, false, toolText(first));
      const again = await call(client, 'brindlecrest_workflow_create', { workflow, name: 'Replacement' });
      assert.equal(again.isError, true);
      assert.equal(toolText(again), "Workflow 'wf-kept' already exists: give the new workflow an id of its own");
      const stored = fenced(toolText(await call(client, 'brindlecrest_workflow_get', { workflow_id: 'wf-kept' })));
      assert.equal(stored.metadata.name, 'The user one');
    });
    await step("profile_release never names a desktop run's lease holder nor releases its lease", async () => {
      const generation = Number(fixtureOutput(fixture, 'lease-generation', dir, 'p-leased'));
      for (const run_id of ['someone', 'run-desk-1']) {
        const r = await call(client, 'brindlecrest_profile_release', { profile_id: 'p-leased', generation, run_id });
        assert.equal(r.isError, true);
        assert.ok(!toolText(r).includes('run-desk-1'), toolText(r));
        assert.match(toolText(r), /held by a run of Brindlecrest Desktop/);
      }
      assert.equal(fixtureOutput(fixture, 'lease-owner', dir, 'p-leased'), 'run-desk-1');
    });
    await step('templates are listed only as templates, with the type a read sends', async () => {
      assert.deepEqual((await client.listResources()).resources, []);
      const { resourceTemplates } = await client.listResourceTemplates();
      assert.equal(resourceTemplates.length, 6);
      for (const t of resourceTemplates) {
        assert.equal(t.uri, undefined);
        assert.match(t.uriTemplate, /^[a-z-]+:\/\/\{[a-z_]+\}$/);
      }
      const read = await client.readResource({ uri: 'profile://new-ok' });
      assert.equal(read.contents[0].mimeType, resourceTemplates[0].mimeType);
    });
  } finally {
    await client.close();
  }
}

async function dataFolderMustHoldTheData() {
  const run = (env, cwd) => spawnSync(server, [], { env: { ...process.env, ...env }, cwd, input: '', encoding: 'utf8' });
  await step('an empty BRINDLECREST_DATA_DIR is refused and nothing is made in the working folder', async () => {
    const cwd = mkdtempSync(join(tmpdir(), 'bc-mcp-cwd-'));
    folders.push(cwd);
    const r = run({ BRINDLECREST_DATA_DIR: '' }, cwd);
    assert.equal(r.status, 1);
    assert.match(r.stderr, /BRINDLECREST_DATA_DIR is set but empty/);
    assert.deepEqual(readdirSync(cwd), []);
  });
  await step('a folder without Brindlecrest data is refused by name and left as it was', async () => {
    const parent = mkdtempSync(join(tmpdir(), 'bc-mcp-typo-'));
    folders.push(parent);
    const missing = join(parent, 'brindelcrest');
    const r = run({ BRINDLECREST_DATA_DIR: missing }, parent);
    assert.equal(r.status, 1);
    assert.ok(r.stderr.includes(`No Brindlecrest data in ${missing}`), r.stderr);
    assert.equal(existsSync(missing), false);
    const empty = run({ BRINDLECREST_DATA_DIR: parent }, parent);
    assert.equal(empty.status, 1);
    assert.deepEqual(readdirSync(parent), []);
    await assert.rejects(connect(server, missing));
  });
  await step('the folders the server makes are its user\'s alone', async () => {
    const dir = folder();
    const raw = rawServer(server, dir);
    raw.send('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"brindlecrest_macro_save","arguments":{"sequence":{"id":"m1","actions":[]}}}}');
    const [reply] = await raw.until(1);
    assert.equal(JSON.parse(reply).result.isError, false, reply);
    await raw.close();
    for (const made of ['logs/mcp', 'macros']) {
      assert.equal(statSync(join(dir, made)).mode & 0o777, 0o700, made);
    }
  });
}

async function plainQuietStderr() {
  await step('standard error on a pipe is plain text at info level', async () => {
    const dir = folder();
    const raw = rawServer(server, dir, { BRINDLECREST_LOG: undefined, NO_COLOR: undefined });
    raw.send('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{}}');
    raw.send('{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"brindlecrest_profile_list","arguments":{}}}');
    await raw.until(2);
    await raw.close();
    const text = raw.stderr();
    assert.match(text, /Tool server started/);
    assert.ok(!text.includes('\u001b'), 'colour codes on a pipe');
    assert.ok(!/DEBUG/.test(text), text.split('\n').find((l) => l.includes('DEBUG')));
  });
}

try {
  await everyRequestAnswered();
  await hostileLinesAnsweredUnderTheirIds();
  await notificationsAreNeverAnswered();
  await readingGoesOnWhileSlotsAreFull();
  await oneCallsWorkIsBounded();
  await answersStayReadable();
  await burstStaysBounded();
  await largeRepliesStayBounded();
  await storeRules();
  await dataFolderMustHoldTheData();
  await plainQuietStderr();
} finally {
  for (const dir of folders) rmSync(dir, { recursive: true, force: true });
}
finish();
