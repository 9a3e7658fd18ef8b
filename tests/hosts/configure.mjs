// Wires owl into a host in the test's HOME, as a user does: `owl setup --host H
// --scope user`, which merges owl's hooks into the host's settings and adds
// the MCP server through the host's own `mcp add` (the host is on PATH).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';

export function configureOwl(host, {owl, env}) {
  const result = spawnSync(owl, ['setup', '--host', host, '--scope', 'user'], {env, encoding: 'utf8'});
  assert.equal(result.status, 0, `owl setup --host ${host} --scope user: ${result.stdout}${result.stderr}`);
}
