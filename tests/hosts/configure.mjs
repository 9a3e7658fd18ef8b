// Wires owl into a host in the test's HOME, as a user does: `owl setup --host H
// --scope user` where the built owl has it. Until then, what
// `owl hook config --host H` prints, merged into the user's files it names
// (JSON merged key by key, TOML appended; Claude Code's user-scope MCP servers
// live in ~/.claude.json).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function configureOwl(host, {owl, env, home}) {
  const run = (args) => spawnSync(owl, args, {env, encoding: 'utf8'});
  if (/^\s+setup\s/m.test(run(['help']).stdout)) {
    const result = run(['setup', '--host', host, '--scope', 'user']);
    assert.equal(result.status, 0, `owl setup --host ${host} --scope user: ${result.stdout}${result.stderr}`);
    return;
  }
  const result = run(['hook', 'config', '--host', host]);
  assert.equal(result.status, 0, `owl hook config --host ${host}: ${result.stderr}`);
  for (const {file, text} of sections(result.stdout)) {
    const target = file === '.mcp.json' ? path.join(home, '.claude.json') : path.join(home, file.replace(/^~\//, ''));
    fs.mkdirSync(path.dirname(target), {recursive: true});
    if (target.endsWith('.toml')) {
      fs.appendFileSync(target, `\n${text}`);
    } else {
      const current = fs.existsSync(target) ? JSON.parse(fs.readFileSync(target, 'utf8')) : {};
      fs.writeFileSync(target, JSON.stringify(merge(current, JSON.parse(text)), null, 2) + '\n');
    }
  }
}

// The printed blocks: each starts with a line `# FILE ...` naming its file.
function sections(printed) {
  const found = [];
  for (const line of printed.split('\n')) {
    const heading = line.match(/^# (\S+?):?\s/);
    if (heading) found.push({file: heading[1], text: ''});
    else if (found.length) found.at(-1).text += `${line}\n`;
  }
  return found;
}

function merge(into, from) {
  for (const [key, value] of Object.entries(from)) {
    const both = into[key] && typeof into[key] === 'object' && !Array.isArray(into[key]) && typeof value === 'object';
    into[key] = both ? merge(into[key], value) : value;
  }
  return into;
}
