// A scripted model on 127.0.0.1 that speaks the three hosts' APIs: Anthropic
// Messages (with and without SSE streaming), Gemini generateContent and
// streamGenerateContent, and OpenAI Responses (SSE, as Codex reads it). It
// records every request. A request that offers the owl tools is a turn of the
// session's agent and takes the next reply of the script; any other request
// (titles, classifiers, token counts) gets a short answer of its own and
// leaves the script alone.
import http from 'node:http';

// The tool names a request offers, whatever the host's layout:
// Anthropic `tools[].name`, Gemini `tools[].functionDeclarations[].name`,
// OpenAI `tools[].name` (also inside namespaces).
export function toolNames(body) {
  const names = [];
  const walk = (value) => {
    if (Array.isArray(value)) return value.forEach(walk);
    if (value && typeof value === 'object') {
      if (typeof value.name === 'string') names.push(value.name);
      for (const key of ['functionDeclarations', 'tools', 'function']) if (key in value) walk(value[key]);
    }
  };
  walk(body?.tools ?? []);
  return names;
}

// The owl tool a host shows under `base`. Hosts prefix MCP tools with the
// server's name (`mcp__owl__send`, `mcp_owl_send`, ...): the prefix is the
// one the `send` tool carries.
export function owlTool(body, base) {
  const names = toolNames(body);
  const send = names.find((name) => name === 'send' || name.endsWith('_send'));
  if (!send) return undefined;
  const prefix = send.slice(0, -'send'.length);
  return names.find((name) => name === prefix + base);
}

const isAgentTurn = (body) => ['send', 'inbox', 'whoami'].every((base) => owlTool(body, base));

function sse(res, events) {
  res.writeHead(200, {'content-type': 'text/event-stream', 'cache-control': 'no-cache'});
  for (const [event, data] of events) {
    if (event) res.write(`event: ${event}\n`);
    res.write(`data: ${JSON.stringify(data)}\n\n`);
  }
  res.end();
}

function anthropic(res, body, reply, n) {
  const block = reply.tool
    ? {type: 'tool_use', id: `toolu_${n}`, name: reply.tool, input: {}}
    : {type: 'text', text: ''};
  const delta = reply.tool
    ? {type: 'input_json_delta', partial_json: JSON.stringify(reply.args)}
    : {type: 'text_delta', text: reply.text};
  const stop = reply.tool ? 'tool_use' : 'end_turn';
  const usage = {input_tokens: 10, output_tokens: 5, cache_creation_input_tokens: 0, cache_read_input_tokens: 0};
  const message = {id: `msg_${n}`, type: 'message', role: 'assistant', model: body.model ?? 'scripted'};
  if (!body.stream) {
    const content = reply.tool ? [{...block, input: reply.args}] : [{type: 'text', text: reply.text}];
    res.writeHead(200, {'content-type': 'application/json'});
    return res.end(JSON.stringify({...message, content, stop_reason: stop, stop_sequence: null, usage}));
  }
  sse(res, [
    ['message_start', {type: 'message_start', message: {...message, content: [], stop_reason: null, stop_sequence: null, usage}}],
    ['content_block_start', {type: 'content_block_start', index: 0, content_block: block}],
    ['content_block_delta', {type: 'content_block_delta', index: 0, delta}],
    ['content_block_stop', {type: 'content_block_stop', index: 0}],
    ['message_delta', {type: 'message_delta', delta: {stop_reason: stop, stop_sequence: null}, usage: {output_tokens: 5}}],
    ['message_stop', {type: 'message_stop'}],
  ]);
}

function gemini(res, url, body, reply) {
  if (url.includes(':countTokens')) {
    res.writeHead(200, {'content-type': 'application/json'});
    return res.end(JSON.stringify({totalTokens: 10}));
  }
  const part = reply.tool ? {functionCall: {name: reply.tool, args: reply.args}} : {text: reply.text};
  const answer = {
    candidates: [{content: {role: 'model', parts: [part]}, finishReason: 'STOP', index: 0}],
    usageMetadata: {promptTokenCount: 10, candidatesTokenCount: 5, totalTokenCount: 15},
    modelVersion: 'scripted',
  };
  if (url.includes('alt=sse')) return sse(res, [[null, answer]]);
  res.writeHead(200, {'content-type': 'application/json'});
  res.end(JSON.stringify(answer));
}

// The namespace a Responses request puts a tool in (Codex offers each MCP
// server's tools as a namespace, `mcp__owl`), which the call names again.
function namespaceOf(body, tool) {
  const space = (body?.tools ?? []).find((entry) => entry.type === 'namespace' && entry.tools?.some((t) => t.name === tool));
  return space ? {namespace: space.name} : {};
}

function responses(res, body, reply, n) {
  const item = reply.tool
    ? {type: 'function_call', id: `fc_${n}`, call_id: `call_${n}`, name: reply.tool, ...namespaceOf(body, reply.tool),
      arguments: JSON.stringify(reply.args)}
    : {type: 'message', id: `msg_${n}`, role: 'assistant', content: [{type: 'output_text', text: reply.text, annotations: []}]};
  const response = {id: `resp_${n}`, object: 'response', status: 'in_progress', model: body.model ?? 'scripted', output: []};
  const usage = {input_tokens: 10, input_tokens_details: {cached_tokens: 0}, output_tokens: 5,
    output_tokens_details: {reasoning_tokens: 0}, total_tokens: 15};
  sse(res, [
    ['response.created', {type: 'response.created', response}],
    ['response.output_item.added', {type: 'response.output_item.added', output_index: 0, item}],
    ['response.output_item.done', {type: 'response.output_item.done', output_index: 0, item}],
    ['response.completed', {type: 'response.completed', response: {...response, status: 'completed', output: [item], usage}}],
  ]);
}

// A side request's answer: plain text, or a JSON object where one is asked
// for (Gemini's classifiers ask for JSON by schema).
function sideReply(body) {
  const config = body?.generationConfig ?? {};
  if (config.responseMimeType === 'application/json' || config.responseSchema || config.responseJsonSchema) {
    return {text: JSON.stringify({reasoning: 'scripted', next_speaker: 'user', model_choice: 'pro'})};
  }
  return {text: 'ok'};
}

export class ScriptedModel {
  constructor() {
    this.requests = []; // every request: {method, url, headers, body}
    this.turns = []; // the agent's turns among them
    this.script = [];
    this.waiters = [];
    this.server = http.createServer((req, res) => this.#serve(req, res));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    this.url = `http://127.0.0.1:${this.port}`;
  }

  stop() {
    this.server.closeAllConnections();
    return new Promise((resolve) => this.server.close(resolve));
  }

  // Replies for the agent's next turns, in order; each is {text}, {tool, args}
  // or a function of the request's body that returns one (possibly later).
  play(...replies) {
    this.script.push(...replies);
  }

  // Resolves with the agent's turn number `count` (1-based, over the model's
  // life) once it arrives.
  turn(count) {
    if (this.turns.length >= count) return Promise.resolve(this.turns[count - 1]);
    return new Promise((resolve) => this.waiters.push({count, resolve}));
  }

  async #serve(req, res) {
    let raw = '';
    for await (const chunk of req) raw += chunk;
    let body = null;
    try {
      body = raw ? JSON.parse(raw) : null;
    } catch {
      body = raw;
    }
    const request = {method: req.method, url: req.url, headers: req.headers, body};
    this.requests.push(request);
    const kind = req.url.includes('/messages')
      ? 'anthropic'
      : req.url.includes('/responses')
        ? 'responses'
        : req.url.includes(':generateContent') || req.url.includes(':streamGenerateContent') || req.url.includes(':countTokens')
          ? 'gemini'
          : null;
    if (!kind || req.method !== 'POST' || req.url.includes('count_tokens')) {
      res.writeHead(kind ? 200 : 404, {'content-type': 'application/json'});
      return res.end(kind ? JSON.stringify({input_tokens: 10}) : '{}');
    }
    let reply = sideReply(body);
    if (isAgentTurn(body) && !req.url.includes(':countTokens')) {
      this.turns.push(request);
      const count = this.turns.length;
      for (const waiter of this.waiters.filter((w) => w.count === count)) waiter.resolve(request);
      const next = this.script.shift() ?? {text: 'Done.'};
      reply = typeof next === 'function' ? await next(body) : next;
    }
    // A host killed while its turn was held is gone: nothing to answer.
    if (res.destroyed) return;
    const n = this.requests.length;
    if (kind === 'anthropic') anthropic(res, body, reply, n);
    else if (kind === 'gemini') gemini(res, req.url, body, reply);
    else responses(res, body, reply, n);
  }
}
