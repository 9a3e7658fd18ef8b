// One real agent host (HOST: claude, gemini or codex), installed from npm at
// its pinned version, run non-interactively in a fresh HOME against the
// scripted model, with owl wired in as a user wires it. Run inside a network
// namespace of its own where only the loopback is up (in-own-network.sh).
//
// The checks follow one owl through three sessions of the project `proj-alpha`:
//   1. a first session, while another owl holds the id `proj-alpha`, so that
//      this one is `proj-alpha-2`: the MCP server answers the host's health
//      check, the session-start text and the owl tools reach the model, a tool
//      call of `send` stores a message for the owl `peer`, mail that arrives
//      mid-turn holds the stop once and reaches the model (mail that arrives
//      during the held turn does not hold it again); the end takes it offline;
//   2. the same session resumed, with mail waiting and `proj-alpha` free: the
//      same owl `proj-alpha-2` (a new session would be `proj-alpha`), the mail
//      reaches the model with the prompt and is taken, nothing holds the stop;
//   3. a new session killed with SIGKILL mid-turn: the owl goes offline.
//   4. `owl setup --remove`: the user's own settings, which held a hook of
//      their own that ran beside owl's, are as they were before `owl setup`.
// Every step that cannot set up (the packages, the namespace, a host that does
// not start) fails.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {setTimeout as sleep} from 'node:timers/promises';
import {ScriptedModel, owlTool} from './model.mjs';
import {configureOwl} from './configure.mjs';

const hostName = process.env.HOST;
const owlProgram = process.env.OWL_PROGRAM;
const modules = path.join(import.meta.dirname, 'node_modules');
const host = (await import(`./drivers/${hostName}.mjs`)).default;

// A host that hangs is stopped and the step fails; this is not a time bound
// on the host, only an end to a run that would otherwise never end.
const runLimitMs = 180_000;

const model = new ScriptedModel();
const homes = process.env.QOV_TEST_HOMES ?? os.tmpdir();
fs.mkdirSync(homes, {recursive: true});
const work = fs.mkdtempSync(path.join(homes, `${hostName}-`));
const home = path.join(work, 'home');
// The project lies outside any repository (the build tree is in one).
const projectParent = fs.mkdtempSync(path.join(os.tmpdir(), 'owl-host-project-'));
const project = path.join(projectParent, 'proj-alpha');
const session = host.session();

// The environment of everything the test starts: the fresh HOME, owl's home
// named by QOV_HOME outside it (so that a host that keeps the variable from
// its MCP server or its hooks is caught), the built owl first on PATH and
// the hosts' programs after it (as for a user who installed them, so that
// `owl setup` finds them), nothing else of the caller's.
function environment() {
  return {
    HOME: home,
    QOV_HOME: path.join(work, 'owl-home'),
    PATH: `${path.dirname(owlProgram)}:${path.join(modules, '.bin')}:/usr/local/bin:/usr/bin:/bin`,
    LANG: 'C.UTF-8',
    TERM: 'dumb',
    NO_COLOR: '1',
    ...host.environment(model),
  };
}

function owl(...args) {
  const result = spawnSync(owlProgram, [...args, '--json'], {env: environment(), encoding: 'utf8'});
  assert.equal(result.status, 0, `owl ${args.join(' ')}: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

const online = () => owl('list', '--online').online.map((entry) => entry.id);
const waiting = (id) => owl('inbox', '--id', id).messages;

// The host's program and the words before the caller's (Gemini CLI's script).
const hostCommand = (args) => [host.program(modules), [...(host.programArguments?.(modules) ?? []), ...args]];

function start(args) {
  const [program, words] = hostCommand(args);
  const child = spawn(program, words, {
    cwd: project,
    env: environment(),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const limit = setTimeout(() => child.kill('SIGKILL'), runLimitMs);
  child.done = new Promise((resolve) =>
    child.on('close', (code, signal) => {
      clearTimeout(limit);
      resolve({code, signal, output});
    }),
  );
  child.on('error', (error) => (output += `cannot start ${program}: ${error.message}\n`));
  return child;
}

let runs = 0;
async function runHost(args) {
  const result = await start(args).done;
  fs.writeFileSync(path.join(work, `run-${++runs}.log`), result.output);
  assert.equal(result.code, 0, `${hostName} ${args.join(' ')} ended with ${result.code ?? result.signal}:\n${result.output}`);
  return result;
}

// Polls what a host or a listener does on its own time (a listener noticing
// its host died); fails after a minute.
async function eventually(what, predicate) {
  for (let tries = 0; tries < 600; ++tries) {
    if (predicate()) return;
    await sleep(100);
  }
  assert.fail(`never: ${what}`);
}

const textOf = (request) => JSON.stringify(request.body);

// The user's own hook, in the file owl setup merges its hooks into: it notes
// each prompt it sees.
const userHookLog = path.join(work, 'user-hook.log');
let userSettings;
const alsoKept = {};

before(async () => {
  assert.ok(owlProgram && fs.existsSync(owlProgram), `OWL_PROGRAM is not the built owl: ${owlProgram}`);
  assert.ok(fs.existsSync(host.program(modules)), `${hostName} is not installed under ${modules}`);
  assert.deepEqual(Object.keys(os.networkInterfaces()), ['lo'], 'the test runs outside a network namespace of its own');
  fs.mkdirSync(home, {recursive: true});
  fs.mkdirSync(project, {recursive: true});
  await model.start();
  host.prepare(home, model, project);
  userSettings = host.userSettings(home, `echo prompt >> '${userHookLog}'`);
  fs.mkdirSync(path.dirname(userSettings.file), {recursive: true});
  fs.writeFileSync(userSettings.file, userSettings.text);
  if (userSettings.alsoKept) alsoKept.text = fs.readFileSync(userSettings.alsoKept, 'utf8');
  configureOwl(hostName, {owl: owlProgram, env: environment(), home, project});
  // The owl the agent writes to has a perch: it listened once and is offline.
  owl('listen', 'peer', '--detach');
  owl('stop', 'peer');
});

// Every request the model saw, for the reader of a failure.
after(async () => {
  await model.stop();
  fs.rmSync(projectParent, {recursive: true, force: true});
  fs.writeFileSync(path.join(work, 'requests.json'), JSON.stringify(model.requests, null, 2));
  console.log(`# requests recorded in ${path.join(work, 'requests.json')}`);
});

test("the host's MCP health check reaches owl mcp", () => {
  const result = spawnSync(...hostCommand(host.healthCheck.args), {
    cwd: project,
    env: environment(),
    encoding: 'utf8',
    timeout: runLimitMs,
  });
  const output = `${result.stdout}${result.stderr}`;
  assert.equal(result.status, 0, output);
  assert.match(output, host.healthCheck.connected ?? host.healthCheck.listed);
});

// The owl of the first session and of its resumption.
const id = 'proj-alpha-2';

let first;
// Mail that arrives while the held turn runs: it waits for the next prompt.
const duringHold = 'mail during the held turn 81c4';

test('a first session: start text, tools, send, one held stop, end', async (t) => {
  const midTurn = 'mid-turn mail 5c1e';
  // Another owl online as `proj-alpha` while this session starts.
  owl('listen', 'proj-alpha', '--detach', '--parent', String(process.pid));
  let seen = [];
  model.play(
    (body) => {
      seen = online();
      // Mail that arrives while the agent works.
      owl('send', id, midTurn, '--from', 'peer');
      return {tool: owlTool(body, 'send'), args: {to: 'peer', body: 'hello from alpha 9d2b'}};
    },
    {text: 'Sent.'},
    () => {
      // The other agent answers while this one works on the held turn, as two
      // agents that answer each other do: the stop is not held again for it.
      owl('send', id, duringHold, '--from', 'peer');
      return {text: 'Answered the mail.'};
    },
  );
  const turnsBefore = model.turns.length;
  first = await runHost(host.run('Say hello to peer.', session));
  const turns = model.turns.slice(turnsBefore);

  await t.test('session-start names the owl after the folder and its text reaches the model', () => {
    assert.ok(turns.length > 0, `the model saw no turn:\n${first.output}`);
    assert.ok(seen.includes(id), `online during the turn: ${seen}`);
    // The hook quotes the id; the request's text is seen JSON-encoded.
    const named = JSON.stringify(`You are owl ${JSON.stringify(id)}:`).slice(1, -1);
    assert.ok(textOf(turns[0]).includes(named));
  });
  await t.test("the user's own hook, in the file owl setup changed, ran beside owl's", () => {
    assert.ok(fs.existsSync(userHookLog), `the user's hook never ran; ${userSettings.file}:\n` +
      fs.readFileSync(userSettings.file, 'utf8'));
  });
  await t.test("the host reads owl's settings as they are, with nothing deprecated or clamped", () => {
    const warnings = first.output.split('\n').filter((line) => /deprecat|clamp/i.test(line));
    assert.deepEqual(warnings, []);
  });
  await t.test('the owl tools are in the request', () => {
    for (const base of ['whoami', 'list', 'send', 'inbox', 'ack', 'reply', 'ring']) {
      assert.ok(owlTool(turns[0].body, base), `no ${base} tool`);
    }
  });
  await t.test("a tool call of send stores the message in the other owl's spool", () => {
    const bodies = waiting('peer').map((message) => message.body);
    assert.deepEqual(bodies, ['hello from alpha 9d2b']);
  });
  await t.test('mail that arrived mid-turn holds the stop once and reaches the model', () => {
    assert.equal(turns.length, 3, 'the turns of the session (all in requests.json)');
    assert.ok(!textOf(turns[1]).includes(midTurn), 'the mail came before the stop');
    assert.ok(textOf(turns[2]).includes(midTurn), 'the held stop did not bring the mail');
    assert.deepEqual(waiting(id).map((message) => message.body), [duringHold]);
  });
  await t.test('session-end takes the owl offline', () => {
    // At once: the hook ran before the host ended, and a listener that only
    // noticed its host had gone would still be online here.
    assert.ok(!online().includes(id));
  });
});

test('the session resumed: the same owl, waiting mail with the prompt, no hold', async (t) => {
  owl('stop', 'proj-alpha');
  const before = 'mail before the prompt 3a7f';
  owl('send', id, before, '--from', 'peer');
  let seen = [];
  model.play((body) => {
    seen = online();
    return {text: 'Read it.'};
  });
  const turnsBefore = model.turns.length;
  const result = await runHost(host.run('Anything new?', session, {resume: true}));
  const turns = model.turns.slice(turnsBefore);

  await t.test('a resumed session is the same owl', () => {
    assert.ok(turns.length > 0, `the model saw no turn:\n${result.output}`);
    assert.deepEqual(seen.filter((owlId) => owlId.startsWith('proj-alpha')), [id]);
  });
  await t.test('mail waiting before the prompt reaches the model with it and is taken', () => {
    assert.ok(textOf(turns[0]).includes(duringHold));
    assert.ok(textOf(turns[0]).includes(before));
    assert.ok(textOf(turns[0]).includes('Anything new?'));
    assert.deepEqual(waiting(id), []);
  });
  await t.test('nothing waiting at the stop: no hold', () => {
    assert.equal(turns.length, 1, 'the turns of the session (all in requests.json)');
  });
  await t.test('session-end takes the owl offline', () => {
    // At once: the hook ran before the host ended, and a listener that only
    // noticed its host had gone would still be online here.
    assert.ok(!online().includes(id));
  });
});

test('the host killed with SIGKILL takes the owl offline', async () => {
  let release;
  const held = new Promise((resolve) => (release = resolve));
  // The model never answers this turn: the host is killed while it waits.
  model.play(() => held.then(() => ({text: 'late'})));
  const turnsBefore = model.turns.length;
  const child = start(host.run('Wait here.', host.session()));
  const turn = await Promise.race([model.turn(turnsBefore + 1), child.done]);
  assert.ok(turn.body, `the host ended before its turn:\n${turn.output}`);
  assert.ok(online().includes('proj-alpha'), 'the owl is not online during the turn');
  child.kill('SIGKILL');
  const result = await child.done;
  release();
  assert.equal(result.signal, 'SIGKILL');
  await eventually('proj-alpha offline after SIGKILL', () => !online().includes('proj-alpha'));
});

test("owl setup --remove leaves the user's settings as they were", () => {
  const result = spawnSync(owlProgram, ['setup', '--host', hostName, '--scope', 'user', '--remove'], {
    env: environment(),
    encoding: 'utf8',
  });
  assert.equal(result.status, 0, `${result.stdout}${result.stderr}`);
  // The host may have written its own keys in its own layout since: the
  // settings mean what the user's meant.
  assert.deepEqual(JSON.parse(fs.readFileSync(userSettings.file, 'utf8')), JSON.parse(userSettings.text));
  if (userSettings.alsoKept) assert.equal(fs.readFileSync(userSettings.alsoKept, 'utf8'), alsoKept.text);
  const listed = spawnSync(...hostCommand(host.healthCheck.args), {
    cwd: project,
    env: environment(),
    encoding: 'utf8',
    timeout: runLimitMs,
  });
  assert.doesNotMatch(`${listed.stdout}${listed.stderr}`, host.healthCheck.connected ?? host.healthCheck.listed);
});
