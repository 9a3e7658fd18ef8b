// Codex: `codex exec` against the scripted model as a provider of its own
// (`[model_providers]`, Responses wire API), with update checks and analytics
// off in config.toml. The native program is started directly (the npm
// package's `codex` is a Node wrapper that starts it), so the process killed
// is the host the owl is tied to. `--dangerously-bypass-hook-trust` stands for
// the user's approval of the hooks in Codex's /hooks.
import fs from 'node:fs';
import path from 'node:path';

const triples = {x64: 'x86_64-unknown-linux-musl', arm64: 'aarch64-unknown-linux-musl'};

export default {
  name: 'codex',
  program: (modules) => path.join(modules, `@openai/codex-linux-${process.arch}/vendor/${triples[process.arch]}/bin/codex`),
  environment: () => ({SCRIPTED_MODEL_KEY: 'scripted-model-key'}),
  prepare(home, model) {
    const dir = path.join(home, '.codex');
    fs.mkdirSync(dir, {recursive: true});
    fs.writeFileSync(path.join(dir, 'config.toml'), [
      '# The user\'s own comment, which owl setup keeps.',
      'model = "scripted"',
      'model_provider = "scripted"',
      'check_for_update_on_startup = false',
      '',
      '[model_providers.scripted]',
      'name = "scripted model"',
      `base_url = "${model.url}/v1"`,
      'env_key = "SCRIPTED_MODEL_KEY"',
      'wire_api = "responses"',
      '',
      '[analytics]',
      'enabled = false',
      '',
      '[features]',
      '# The user\'s own note on features, under which owl setup adds its switch.',
      '',
    ].join('\n'));
  },
  // The hooks file `owl setup` merges its hooks into, with a hook of the
  // user's own; config.toml (above) gets owl's server and feature switch.
  userSettings: (home, userHook) => ({
    file: path.join(home, '.codex', 'hooks.json'),
    text: JSON.stringify({hooks: {UserPromptSubmit: [{hooks: [{type: 'command', command: userHook, timeout: 10}]}]}}, null, 2) + '\n',
    alsoKept: path.join(home, '.codex', 'config.toml'),
  }),
  session: () => ({}),
  run: (prompt, session, {resume} = {}) => [
    'exec', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox', '--dangerously-bypass-hook-trust',
    ...(resume ? ['resume', '--last'] : []), prompt,
  ],
  // `codex mcp list` lists the configured servers; it does not connect to them.
  healthCheck: {args: ['mcp', 'list'], listed: /^owl\s/m},
};
