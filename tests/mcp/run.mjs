// An outside assistant's view of brindlecrest-mcp: the protocol's own client connects over
// stdio, lists the tools, resources and prompts, calls store tools and reads a resource; then
// raw lines that are not requests are fed in and each must be answered while the server goes on.
//
//   node run.mjs --server <path to brindlecrest-mcp> --fixture <path to bc_mcp_store_fixture>

import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const server = arg('--server');
const fixture = arg('--fixture');
if (!server || !fixture) throw new Error('--server and --fixture are required');

const failures = [];
async function step(name, fn) {
  try {
    await fn();
    console.log(`ok   ${name}`);
  } catch (e) {
    failures.push(`${name}: ${e.message}`);
    console.log(`FAIL ${name}: ${e.message}`);
  }
}

// The fenced document inside a tool or resource text.
function fenced(text) {
  const open = text.indexOf(']]\n', text.indexOf('source='));
  const close = text.lastIndexOf('\n[[/UNTRUSTED');
  assert.ok(open > 0 && close > open, `no fenced block in ${text.slice(0, 200)}`);
  return JSON.parse(text.slice(open + 3, close));
}

async function withClient(dataDir) {
  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { ...process.env, BRINDLECREST_DATA_DIR: dataDir, BRINDLECREST_LOG: 'warn' },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'brindlecrest-test-assistant', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

async function sdkSession(dataDir) {
  const client = await withClient(dataDir);
  try {
    await step('handshake names the server', async () => {
      assert.deepEqual(client.getServerVersion(), { name: 'brindlecrest-mcp', version: '0.5.0' });
      assert.ok(client.getServerCapabilities().tools);
    });
    await step('lists 23 tools, 6 resource templates, 3 prompts', async () => {
      const { tools } = await client.listTools();
      assert.equal(tools.length, 23);
      assert.equal(tools[0].name, 'brindlecrest_profile_list');
      const { resourceTemplates } = await client.listResourceTemplates();
      assert.equal(resourceTemplates.length, 6);
      const { prompts } = await client.listPrompts();
      assert.deepEqual(prompts.map((p) => p.name), [
        'brindlecrest_workflow_authoring', 'brindlecrest_selector_guidelines', 'brindlecrest_automation_planner',
      ]);
      const filled = await client.getPrompt({ name: 'brindlecrest_workflow_authoring', arguments: { intent: 'log in' } });
      assert.ok(filled.messages[0].content.text.includes('\nGoal: log in\n'));
    });
    await step('creates and lists a profile in the store', async () => {
      const created = await client.callTool({ name: 'brindlecrest_profile_create', arguments: { id: 'assist-1', name: 'Assistant <b>one</b>' } });
      assert.equal(created.isError, false, created.content[0].text);
      assert.deepEqual(JSON.parse(created.content[0].text), { profile_id: 'assist-1', status: 'created' });
      const listed = await client.callTool({ name: 'brindlecrest_profile_list', arguments: {} });
      assert.equal(listed.isError, false);
      assert.deepEqual(fenced(listed.content[0].text).profiles, [
        { group_id: 'default', id: 'assist-1', name: 'Assistant <b>one</b>', tags: [] },
      ]);
      const again = await client.callTool({ name: 'brindlecrest_profile_create', arguments: { id: 'assist-1', name: 'x' } });
      assert.equal(again.isError, true);
    });
    await step('reads the profile resource', async () => {
      const read = await client.readResource({ uri: 'profile://assist-1' });
      const doc = fenced(read.contents[0].text);
      assert.equal(doc.id, 'assist-1');
      assert.equal(doc.proxy, null);
      await assert.rejects(client.readResource({ uri: 'profile://../etc' }), /Artifact sandbox violation/);
    });
    await step('a page tool on a profile the desktop has not started says so', async () => {
      const r = await client.callTool({ name: 'brindlecrest_browser_inspect', arguments: { profile_id: 'assist-1' } });
      assert.equal(r.isError, true);
      assert.match(r.content[0].text, /^Profile 'assist-1' is not running in Brindlecrest Desktop/);
    });
    await step('ping', async () => {
      assert.deepEqual(await client.ping(), {});
    });
  } finally {
    await client.close();
  }
}

// Raw lines straight onto the server's standard input.
async function garbage(dataDir) {
  const child = spawn(server, [], {
    env: { ...process.env, BRINDLECREST_DATA_DIR: dataDir, BRINDLECREST_LOG: 'warn' },
    stdio: ['pipe', 'pipe', 'ignore'],
  });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const ended = new Promise((resolve) => child.on('close', resolve));
  const lines = [
    'this is not json',
    '[{"jsonrpc":"2.0","id":1,"method":"ping"}]',
    '{"jsonrpc":"2.0","id":"u","method":"no/such/method"}',
    '{"jsonrpc":"2.0","id":"big","method":"ping","params":{"pad":"' + 'x'.repeat(10 * 1024 * 1024) + '"}}',
    '{"jsonrpc":"2.0","id":"last","method":"ping"}',
  ];
  child.stdin.end(lines.join('\n') + '\n');
  await ended;
  await step('every stdout line is one JSON reply', async () => {
    const replies = out.trimEnd().split('\n').map((l) => JSON.parse(l));
    assert.equal(replies.length, 5, out.slice(0, 500));
    const codes = replies.filter((r) => r.error).map((r) => r.error.code).sort();
    assert.deepEqual(codes, [-32700, -32601, -32600, -32600].sort());
    assert.ok(replies.some((r) => r.error?.code === -32601 && r.id === 'u'));
    assert.ok(replies.some((r) => r.error?.code === -32600 && /too large/.test(r.error.message)));
    assert.ok(replies.some((r) => r.id === 'last' && r.result && Object.keys(r.result).length === 0));
  });
}

const dataDir = mkdtempSync(join(tmpdir(), 'bc-mcp-'));
execFileSync(fixture, ['store', dataDir]);
try {
  await sdkSession(dataDir);
  await garbage(dataDir);
} finally {
  rmSync(dataDir, { recursive: true, force: true });
}
if (failures.length) {
  console.log(`${failures.length} step(s) failed:\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('all steps passed');
