// `owl mcp` driven as a host drives it, through the MCP TypeScript SDK's own
// client: the handshake, every tool end to end between two owls, the errors,
// and --listen keeping an owl online. Protocol errors the SDK cannot produce
// are written with a plain child process.

import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const owlProgram = process.env.OWL_PROGRAM;
const homesRoot = process.env.QOV_TEST_HOMES;
assert.ok(owlProgram && homesRoot, 'OWL_PROGRAM and QOV_TEST_HOMES are set by CTest');

const homes = [];
after(() => homes.forEach(home => rmSync(home, { recursive: true, force: true })));

function freshHome() {
  mkdirSync(homesRoot, { recursive: true });
  const home = mkdtempSync(join(homesRoot, 'home-'));
  homes.push(home);
  return home;
}

function environment(home, owl) {
  const env = { ...process.env, QOV_HOME: home };
  delete env.OWL;
  delete env.OWL_SESSION;
  if (owl !== undefined) env.OWL = owl;
  return env;
}

// The command line beside the host, as a person or a script uses it.
function owlCommand(home, args) {
  return JSON.parse(execFileSync(owlProgram, ['--json', ...args], { env: environment(home), encoding: 'utf8' }));
}

const onlineIds = home => owlCommand(home, ['list', '--online']).online.map(row => row.id);

// Polls; no fixed sleeps.
async function eventually(check, what, limitMs = 8000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise(resolve => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting until ${what}`);
}

// The SDK's client always asks for its newest revision; this transport asks
// for another one in `initialize` and keeps the revision the server agreed.
class RevisionTransport {
  constructor(inner, revision) {
    this.inner = inner;
    this.revision = revision;
  }
  async start() {
    this.inner.onmessage = message => {
      if (message.id === this.initializeId && message.result) this.agreed = message.result.protocolVersion;
      this.onmessage?.(message);
    };
    this.inner.onerror = error => this.onerror?.(error);
    this.inner.onclose = () => this.onclose?.();
    return this.inner.start();
  }
  send(message, options) {
    if (message.method === 'initialize') {
      this.initializeId = message.id;
      message = { ...message, params: { ...message.params, protocolVersion: this.revision } };
    }
    return this.inner.send(message, options);
  }
  close() {
    return this.inner.close();
  }
}

// A connected client. Anything on the server's standard output that is not
// a protocol message would reach `errors`.
async function connect(home, { owl, args = [], revision } = {}) {
  const stdio = new StdioClientTransport({
    command: owlProgram,
    args: ['mcp', ...args],
    env: environment(home, owl),
    stderr: 'inherit',
  });
  const transport = revision ? new RevisionTransport(stdio, revision) : stdio;
  const client = new Client({ name: 'owl-test', version: '1.0.0' });
  const errors = [];
  client.onerror = error => errors.push(error);
  await client.connect(transport);
  await client.listTools(); // from here on the client checks each result against its outputSchema
  return { client, transport, errors };
}

// A successful result: its text is the outcome's compact JSON, the same as
// its structuredContent.
async function outcome(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, false, result.content?.[0]?.text);
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
  return result.structuredContent;
}

async function failure(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  assert.equal(result.isError, true);
  assert.equal(result.structuredContent, undefined);
  return result.content[0].text;
}

// A server on plain pipes: every line written, standard input closed, every
// line it answered, and its exit status.
function rawSession(home, lines, { owl = 'alice', args = [] } = {}) {
  const server = spawn(owlProgram, ['mcp', ...args], { env: environment(home, owl), stdio: ['pipe', 'pipe', 'inherit'] });
  const answers = [];
  createInterface({ input: server.stdout }).on('line', line => answers.push(JSON.parse(line)));
  const ended = new Promise(resolve => server.on('close', status => resolve({ answers, status })));
  server.stdin.end(lines.map(line => line + '\n').join(''));
  return ended;
}

// An owl with a perch and no listener: a server with --listen had it online.
async function offlineOwl(home, id) {
  const { client } = await connect(home, { args: ['--id', id, '--listen'] });
  await eventually(() => onlineIds(home).includes(id), `${id} is online`);
  await client.close();
  await eventually(() => !onlineIds(home).includes(id), `${id} is offline`);
}

const request = (id, method, params) => JSON.stringify({ jsonrpc: '2.0', id, method, ...(params && { params }) });

describe('handshake', () => {
  const home = freshHome();

  for (const revision of ['2025-11-25', '2025-06-18']) {
    test(`a client asking for ${revision} gets ${revision}`, async () => {
      const { client, transport } = await connect(home, { owl: 'alice', revision });
      assert.equal(transport.agreed, revision);
      assert.equal(client.getServerVersion().name, 'owl');
      assert.match(client.getInstructions(), /"alice"/);
      await client.ping();
      await client.close();
    });
  }

  test('the tools are the commands, each with a closed input schema and an output schema', async () => {
    const { client } = await connect(home, { owl: 'alice' });
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map(tool => tool.name), ['whoami', 'list', 'send', 'inbox', 'ack', 'reply', 'ring']);
    for (const tool of tools) {
      assert.ok(tool.description.length <= 80, `${tool.name}: a short description`);
      assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
      assert.equal(tool.outputSchema.type, 'object', tool.name);
    }
    await client.close();
  });

  test('a revision it does not know is answered with its newest; one left out is invalid params', async () => {
    const { answers, status } = await rawSession(freshHome(), [
      request(1, 'initialize', { protocolVersion: '1999-01-01', capabilities: {}, clientInfo: { name: 'x', version: '1' } }),
      request(2, 'initialize', { capabilities: {} }),
    ]);
    assert.equal(status, 0);
    assert.equal(answers[0].result.protocolVersion, '2025-11-25');
    assert.equal(answers[1].error.code, -32602);
  });
});

describe('every tool between two owls', () => {
  const home = freshHome();
  let alice;
  let bob;
  let carol; // no owl id

  before(async () => {
    [alice, bob, carol] = await Promise.all([
      connect(home, { owl: 'alice', args: ['--listen'] }),
      connect(home, { args: ['--id', 'bob', '--listen'] }),
      connect(home),
    ]);
    await eventually(() => ['alice', 'bob'].every(id => onlineIds(home).includes(id)), 'alice and bob are online');
  });
  after(() => Promise.all([alice, bob, carol].map(side => side?.client.close())));

  test('whoami and list', async () => {
    assert.deepEqual(await outcome(alice.client, 'whoami'), { owl_id: 'alice', is_live: false });
    const listed = await outcome(carol.client, 'list', { online: true });
    assert.deepEqual(listed.online.map(row => row.id).sort(), ['alice', 'bob']);
    assert.deepEqual(listed.offline, []);
  });

  test('send, inbox without and with ack, then ack by id, again, and all', async () => {
    assert.deepEqual(await outcome(alice.client, 'send', { to: 'bob', body: 'one' }), {
      target: 'bob', status: 'sent', queued: false,
    });
    const [first] = (await outcome(bob.client, 'inbox')).messages;
    assert.deepEqual([first.from, first.body], ['alice', 'one']);
    // Read without ack, the message still waits; with ack it is taken.
    assert.equal((await outcome(bob.client, 'inbox')).messages.length, 1);
    assert.deepEqual((await outcome(bob.client, 'inbox', { ack: true })).messages, [first]);
    assert.deepEqual((await outcome(bob.client, 'inbox')).messages, []);

    await outcome(alice.client, 'send', { to: 'bob', body: 'two' });
    await outcome(alice.client, 'send', { to: 'bob', body: 'three' });
    const [two, three] = (await outcome(bob.client, 'inbox', { after: first.id, limit: 5 })).messages;
    assert.deepEqual((await outcome(bob.client, 'inbox', { limit: 1 })).messages, [two]);
    assert.deepEqual(await outcome(bob.client, 'ack', { ids: [two.id] }), { owl_id: 'bob', acked: [two.id], already: [] });
    assert.deepEqual(await outcome(bob.client, 'ack', { ids: [two.id] }), { owl_id: 'bob', acked: [], already: [two.id] });
    assert.deepEqual(await outcome(bob.client, 'ack', { all: true }), { owl_id: 'bob', acked: [three.id], already: [] });
    assert.match(await failure(bob.client, 'ack', { ids: [three.id + 1000] }), /^error: /);
  });

  test('send without an owl id, and to an owl with no perch', async () => {
    assert.equal((await outcome(carol.client, 'send', { to: 'alice', body: 'anonymous' })).status, 'sent');
    assert.deepEqual((await outcome(alice.client, 'inbox', { ack: true })).messages.map(m => [m.from, m.body]), [
      ['', 'anonymous'],
    ]);
    for (const to of ['nobody', 'not/an/id', '']) {
      assert.equal((await outcome(alice.client, 'send', { to, body: 'x' })).status, 'no_perch', to);
    }
  });

  test('reply answers the sender and takes the message', async () => {
    await outcome(alice.client, 'send', { to: 'bob', body: 'question' });
    const [asked] = (await outcome(bob.client, 'inbox')).messages;
    assert.equal((await outcome(bob.client, 'reply', { id: asked.id, body: 'answer' })).status, 'sent');
    assert.deepEqual((await outcome(bob.client, 'inbox')).messages, []);
    const [answer] = (await outcome(alice.client, 'inbox', { ack: true })).messages;
    assert.deepEqual([answer.from, answer.body], ['bob', 'answer']);
    assert.match(await failure(bob.client, 'reply', { id: asked.id + 1000, body: 'x' }), /^error: /);
  });

  test('ring is answered by the other owl, while the ringing server still answers ping', async () => {
    let rung = false;
    const ringing = outcome(alice.client, 'ring', { to: 'bob', body: 'ding?', timeout_seconds: 20 }).finally(() => {
      rung = true;
    });
    await alice.client.ping();
    assert.equal(rung, false, 'ping was answered while the ring waited');
    const [asked] = (await outcome(bob.client, 'inbox', { ack: true, wait_seconds: 20 })).messages;
    assert.equal(asked.body, 'ding?');
    await outcome(bob.client, 'reply', { id: asked.id, body: 'dong' });
    assert.deepEqual(await ringing, { target: 'bob', status: 'sent_and_replied', reply: 'dong' });
  });

  test('ring without an answer in time, and to an owl with no perch', async () => {
    const unanswered = await outcome(alice.client, 'ring', { to: 'bob', body: 'anyone?', timeout_seconds: 0.2 });
    assert.equal(unanswered.reply, null);
    await outcome(bob.client, 'ack', { all: true });
    assert.equal((await outcome(alice.client, 'ring', { to: 'nobody', body: 'x' })).status, 'no_perch');
  });

  test('an inbox wait ends when a message arrives', async () => {
    const waiting = outcome(bob.client, 'inbox', { wait_seconds: 20, ack: true });
    await outcome(alice.client, 'send', { to: 'bob', body: 'wake up' });
    assert.deepEqual((await waiting).messages.map(m => m.body), ['wake up']);
  });

  test('a server without an owl id fails the tools that need one', async () => {
    for (const [name, args] of [
      ['whoami', {}],
      ['inbox', {}],
      ['ack', { all: true }],
      ['reply', { id: 1, body: 'x' }],
      ['ring', { to: 'bob', body: 'x' }],
    ]) {
      // Two owls here (alice's and bob's servers) are tied to the same host
      // as carol, so hers cannot be told apart: she has none.
      assert.match(
        await failure(carol.client, name, args),
        /^error: no owl id: give --id ID or set OWL \(no owl of this session's host is online\)$/,
        name,
      );
    }
  });

  test("a server told no id acts as the owl its host's session brought online", async () => {
    const home = freshHome();
    // As a session-start hook does: the owl's listener tied to the host,
    // here this test's process, which also starts the server.
    owlCommand(home, ['listen', 'dora', '--detach', '--parent', String(process.pid)]);
    const dora = await connect(home);
    assert.deepEqual(await outcome(dora.client, 'whoami'), { owl_id: 'dora', is_live: false });
    assert.equal((await outcome(dora.client, 'send', { to: 'dora', body: 'note to self' })).status, 'sent');
    const inbox = await outcome(dora.client, 'inbox');
    assert.deepEqual(inbox.messages.map(message => [message.from, message.body]), [['dora', 'note to self']]);
    await dora.client.close();
    owlCommand(home, ['stop', 'dora']);
  });

  test('no line but protocol messages reached the clients', () => {
    for (const side of [alice, bob, carol]) assert.deepEqual(side.errors, []);
  });
});

describe('invalid params', () => {
  const home = freshHome();
  let side;
  before(async () => {
    side = await connect(home, { owl: 'alice' });
  });
  after(() => side.client.close());

  const tooLong = 'o'.repeat(201);
  const cases = [
    ['nosuch', {}, 'unknown tool "nosuch"'],
    ['list', { verbose: true }, 'unknown argument "verbose"'],
    ['list', { online: 'yes' }, 'online: must be true or false'],
    ['send', { to: 'bob' }, 'missing argument "body"'],
    ['send', { to: 5, body: 'x' }, 'to: must be text'],
    ['send', { to: tooLong, body: 'x' }, 'to is too long for an owl id'],
    ['inbox', { wait_seconds: 61 }, 'wait_seconds: "61" is not a number of seconds from 0 to 60'],
    ['inbox', { wait_seconds: -1 }, 'wait_seconds: "-1" is not a number of seconds'],
    ['inbox', { wait_seconds: '5' }, 'wait_seconds: must be a number of seconds'],
    ['inbox', { limit: 0 }, 'limit: "0" is not a whole number from 1'],
    ['inbox', { after: -1 }, 'after: "-1" is not a whole number from 0'],
    ['inbox', { after: 1.5 }, 'after: "1.5" is not a whole number'],
    ['inbox', { after: 2 ** 63 }, 'is not a whole number from 0 to 9223372036854775807'],
    ['ack', {}, 'ack takes ids, through or all (one of them)'],
    ['ack', { ids: [1], all: true }, 'one of them'],
    ['ack', { ids: [] }, 'one of them'],
    ['ack', { ids: ['1'] }, 'ids: must be a whole number'],
    ['ack', { ids: 1 }, 'ids: must be a list of whole numbers'],
    ['reply', { id: 1 }, 'missing argument "body"'],
    ['ring', { to: 'bob', body: 'x', timeout_seconds: 121 }, 'from 0 to 120'],
    ['ring', { to: tooLong, body: 'x' }, 'to is too long for an owl id'],
  ];
  for (const [name, args, expected] of cases) {
    test(`${name} ${JSON.stringify(args).slice(0, 60)}`, async () => {
      await assert.rejects(side.client.callTool({ name, arguments: args }), error => {
        assert.equal(error.code, -32602);
        assert.ok(error.message.includes(expected), error.message);
        return true;
      });
    });
  }
});

describe('raw protocol', () => {
  test('each malformed line has its error, notifications and responses no answer, and the server lives on', async () => {
    // [line, the answer's id and error code]; none: no answer.
    const cases = [
      ['not json', null, -32700],
      [JSON.stringify([{ jsonrpc: '2.0', id: 1, method: 'ping' }]), null, -32600],
      ['5', null, -32600],
      ['{"jsonrpc":"1.0","id":2,"method":"ping"}', 2, -32600],
      ['{"id":3,"method":"ping"}', 3, -32600],
      ['{"jsonrpc":"2.0","id":null,"method":"ping"}', null, -32600],
      ['{"jsonrpc":"2.0","id":1.5,"method":"ping"}', null, -32600],
      ['{"jsonrpc":"2.0","id":true,"method":"ping"}', null, -32600],
      ['{"jsonrpc":"2.0","id":4}', 4, -32600],
      ['{"jsonrpc":"2.0","id":5,"method":7}', 5, -32600],
      ['{"jsonrpc":"2.0","id":6,"method":"ping","params":[1]}', 6, -32600],
      [request(7, 'resources/list'), 7, -32601],
      // The newest revision's discovery request is a modern server's; left
      // unknown, a client that probes with it falls back to initialize.
      [request(8, 'server/discover'), 8, -32601],
      [request(9, 'tools/call', { arguments: {} }), 9, -32602],
      ['{"jsonrpc":"2.0","method":"notifications/unheard-of"}'],
      ['{"jsonrpc":"2.0","method":"notifications/initialized"}'],
      ['{"jsonrpc":"2.0","id":10,"result":{}}'],
      [''],
      // Past the bounds: a line longer than 4 MiB, and a document nested
      // 100,000 deep (once a crash); each is answered and the server goes on.
      ['x'.repeat(5 << 20), null, -32600],
      [`{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"whoami","arguments":{"a":${'['.repeat(100000)}${']'.repeat(100000)}}}}`, null, -32600],
      [request(13, 'tools/call', { name: 'send', arguments: { to: 'bob', body: 'y'.repeat(3 << 20) } }), 13],
      [request('text-id', 'ping'), 'text-id'],
      [request(11, 'ping') + '\r', 11],
    ];
    const { answers, status } = await rawSession(freshHome(), cases.map(([line]) => line));
    assert.equal(status, 0);
    const expected = cases.filter(entry => entry.length > 1);
    assert.equal(answers.length, expected.length);
    // A tool call is answered on a thread of its own, so answers are matched
    // by id; those to a message without a usable id come in order.
    const unnamed = answers.filter(answer => answer.id === null);
    expected.forEach(([line, id, code]) => {
      const answer = id === null ? unnamed.shift() : answers.find(candidate => candidate.id === id);
      assert.ok(answer, line);
      assert.equal(answer.jsonrpc, '2.0', line);
      if (code !== undefined) assert.equal(answer.error.code, code, line.slice(0, 200));
      else if (id === 13) assert.ok(answer.result.structuredContent, line.slice(0, 200));
      else assert.deepEqual(answer.result, {}, line);
    });
  });

  test('past 64 calls under way, a call is answered -32000 at once and the server goes on', async () => {
    const home = freshHome();
    await offlineOwl(home, 'alice');
    const server = spawn(owlProgram, ['mcp'], { env: environment(home, 'alice'), stdio: ['pipe', 'pipe', 'inherit'] });
    const answers = [];
    createInterface({ input: server.stdout }).on('line', line => answers.push(JSON.parse(line)));
    const ended = new Promise(resolve => server.on('close', resolve));
    const waits = Array.from({ length: 70 }, (_, i) =>
      request(i + 1, 'tools/call', { name: 'inbox', arguments: { wait_seconds: 60 } }));
    server.stdin.write([...waits, request(100, 'ping')].map(line => line + '\n').join(''));
    const busy = () => answers.filter(answer => answer.error?.code === -32000);
    await eventually(() => busy().length === 6 && answers.some(answer => answer.id === 100), 'six calls refused');
    assert.match(busy()[0].error.message, /64 tool calls are under way/);
    assert.deepEqual(busy().map(answer => answer.id), [65, 66, 67, 68, 69, 70]);
    // A message ends every wait under way; each is answered with it.
    owlCommand(home, ['send', 'alice', 'wake up']);
    await eventually(() => answers.filter(answer => answer.result).length === 65, 'the waits answered');
    server.stdin.end();
    assert.equal(await ended, 0);
  });

  test('a call under way when the input ends is answered before the server ends', async () => {
    const home = freshHome();
    await offlineOwl(home, 'alice'); // its inbox wait runs out
    const { answers, status } = await rawSession(home, [
      request(1, 'tools/call', { name: 'inbox', arguments: { wait_seconds: 0.3 } }),
    ]);
    assert.equal(status, 0);
    assert.deepEqual(answers[0].result.structuredContent, { owl_id: 'alice', messages: [] });
  });

  test('inbox with ack leaves the messages waiting when its answer cannot be written', async () => {
    const home = freshHome();
    await offlineOwl(home, 'bob');
    assert.equal(owlCommand(home, ['send', 'bob', 'keep me']).status, 'queued');

    const server = spawn(owlProgram, ['mcp', '--id', 'bob'], { env: environment(home), stdio: ['pipe', 'pipe', 'ignore'] });
    server.stdout.destroy(); // the reader is gone before the answer is written
    const ended = new Promise(resolve => server.on('close', resolve));
    server.stdin.end(request(1, 'tools/call', { name: 'inbox', arguments: { ack: true } }) + '\n');
    assert.equal(await ended, 0);
    const waiting = owlCommand(home, ['inbox', '--id', 'bob']).messages;
    assert.deepEqual(waiting.map(message => message.body), ['keep me']);
  });
});

describe('--listen', () => {
  test('online while connected, reached over TCP, offline once the client closes', async () => {
    const home = freshHome();
    const { client, errors } = await connect(home, { args: ['--id', 'dave', '--listen'] });
    await eventually(() => onlineIds(home).includes('dave'), 'dave is online');
    assert.equal(owlCommand(home, ['send', 'dave', 'over tcp']).status, 'sent');
    assert.deepEqual((await outcome(client, 'inbox', { ack: true })).messages.map(m => m.body), ['over tcp']);

    // A second server for the same owl cannot take the perch; it serves
    // without it, and its end leaves the first one's listener alone.
    const second = await connect(home, { args: ['--id', 'dave', '--listen'] });
    assert.equal((await outcome(second.client, 'whoami')).owl_id, 'dave');
    await second.client.close();
    assert.ok(onlineIds(home).includes('dave'));

    await client.close();
    await eventually(() => !onlineIds(home).includes('dave'), 'dave is offline');
    assert.deepEqual(errors, []);
  });

  test('a stop signal ends the server and takes the owl offline', async () => {
    const home = freshHome();
    const server = spawn(owlProgram, ['mcp', '--id', 'erin', '--listen'], {
      env: environment(home),
      stdio: ['pipe', 'ignore', 'inherit'],
    });
    const ended = new Promise(resolve => server.on('exit', (status, signal) => resolve({ status, signal })));
    await eventually(() => onlineIds(home).includes('erin'), 'erin is online');
    server.kill('SIGTERM');
    assert.deepEqual(await ended, { status: 0, signal: null });
    assert.ok(!onlineIds(home).includes('erin'));
  });

  test('the end of the host ends the server and takes the owl offline', async () => {
    const home = freshHome();
    // The shell is the host; the server's input stays open in this process.
    const host = spawn('sh', ['-c', '"$0" mcp --id fred --listen <&3 & wait', owlProgram], {
      env: environment(home),
      stdio: ['ignore', 'pipe', 'inherit', 'pipe'],
    });
    const outputClosed = new Promise(resolve => host.stdout.on('close', resolve).resume());
    await eventually(() => onlineIds(home).includes('fred'), 'fred is online');
    host.kill('SIGKILL');
    await outputClosed; // the server, which shared the host's output, has ended
    assert.ok(!onlineIds(home).includes('fred'));
    host.stdio[3].destroy();
  });
});
