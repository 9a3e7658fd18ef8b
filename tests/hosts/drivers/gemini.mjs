// Gemini CLI: `gemini -p` against the scripted model through
// GOOGLE_GEMINI_BASE_URL with an API key, usage statistics, telemetry and
// updates switched off in its user settings, the workspace trusted as a user
// trusts it (GEMINI_CLI_TRUST_WORKSPACE). It runs in one process
// (GEMINI_CLI_NO_RELAUNCH), so the process started is the host the owl is
// tied to.
import fs from 'node:fs';
import path from 'node:path';

export default {
  name: 'gemini',
  program: () => process.execPath,
  programArguments: (modules) => [path.join(modules, '@google/gemini-cli/bundle/gemini.js')],
  environment: (model) => ({
    GEMINI_API_KEY: 'scripted-model-key',
    GOOGLE_GEMINI_BASE_URL: model.url,
    GEMINI_CLI_NO_RELAUNCH: 'true',
    GEMINI_CLI_TRUST_WORKSPACE: 'true',
  }),
  prepare(home) {
    const dir = path.join(home, '.gemini');
    fs.mkdirSync(dir, {recursive: true});
    const settings = {
      security: {auth: {selectedType: 'gemini-api-key'}},
      general: {enableAutoUpdate: false, enableAutoUpdateNotification: false},
      privacy: {usageStatisticsEnabled: false},
      telemetry: {enabled: false},
    };
    fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify(settings, null, 2) + '\n');
  },
  // The file `owl setup` merges its hooks and server into: the settings
  // above with a hook of the user's own.
  userSettings(home, userHook) {
    const file = path.join(home, '.gemini', 'settings.json');
    const settings = JSON.parse(fs.readFileSync(file, 'utf8'));
    settings.hooks = {BeforeAgent: [{hooks: [{type: 'command', name: 'users-own', command: userHook, timeout: 10000}]}]};
    return {file, text: JSON.stringify(settings, null, 2) + '\n'};
  },
  session: () => ({}),
  run: (prompt, session, {resume} = {}) => [
    '-p', prompt, '--approval-mode', 'yolo', '--model', 'gemini-2.5-pro', ...(resume ? ['--resume', 'latest'] : []),
  ],
  healthCheck: {args: ['mcp', 'list'], connected: /owl.*Connected/},
};
