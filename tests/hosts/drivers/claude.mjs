// Claude Code: `claude -p` against the scripted model through
// ANTHROPIC_BASE_URL, with the traffic it does not need, its telemetry, error
// reports and updater switched off by its documented variables.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

export default {
  name: 'claude',
  // The npm package's `claude`, the native program its install step put in place.
  program: (modules) => path.join(modules, '@anthropic-ai/claude-code/bin/claude.exe'),
  environment: (model) => ({
    ANTHROPIC_BASE_URL: model.url,
    ANTHROPIC_API_KEY: 'scripted-model-key',
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_ERROR_REPORTING: '1',
    DISABLE_AUTOUPDATER: '1',
    // MCP tools in the request itself, not behind a tool search.
    ENABLE_TOOL_SEARCH: 'false',
  }),
  // The user's own steps in the host: the project folder trusted (the dialog
  // of a first interactive start), without which Claude Code starts no MCP
  // server there.
  prepare(home, model, project) {
    const state = {hasCompletedOnboarding: true, projects: {[project]: {hasTrustDialogAccepted: true}}};
    fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify(state, null, 2) + '\n');
  },
  // The file `owl setup` merges its hooks into, as a user already has it.
  userSettings: (home, userHook) => ({
    file: path.join(home, '.claude', 'settings.json'),
    text: JSON.stringify({
      env: {USERS_OWN_SETTING: 'kept'},
      hooks: {UserPromptSubmit: [{hooks: [{type: 'command', command: userHook, timeout: 10}]}]},
    }, null, 2) + '\n',
  }),
  session: () => ({id: crypto.randomUUID()}),
  // The owl tools are allowed as a user allows them; nothing else is.
  run: (prompt, session, {resume} = {}) => [
    '-p', prompt, resume ? '--resume' : '--session-id', session.id, '--allowedTools', 'mcp__owl',
  ],
  healthCheck: {args: ['mcp', 'list'], connected: /^owl: .*Connected/m},
};
