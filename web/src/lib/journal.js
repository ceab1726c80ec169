// Folding a runner instance's journal into chat items.
//
// Items are plain objects that the folder changes in place; every change raises the item's `v`
// so that the view redraws only what changed.

export const SERVICE_CARDS = ['slack', 'claude', 'codex', 'antigravity', 'grok', 'github', 'gitlab', 'cloudflare'];

export function randomId() {
  return Math.random().toString(36).slice(2, 10) + Date.now().toString(36);
}

// The text of ACP content (a text, a block, a diff, a list of them).
export function contentText(c) {
  if (c == null) return '';
  if (typeof c === 'string') return c;
  if (Array.isArray(c)) return c.map(contentText).join('\n');
  if (typeof c !== 'object') return '';
  if (c.type === 'text') return c.text ?? '';
  if (c.type === 'diff') return [c.path || 'Changed file', c.oldText ?? '', '→', c.newText ?? ''].join('\n');
  if (c.type === 'content') return contentText(c.content);
  return '';
}

// The runner's key of a JSON-RPC id: a string as it is, a number in its shortest form with an
// exponent from one million on.
export function requestKey(id) {
  if (typeof id === 'string') return id;
  if (typeof id === 'number') {
    if (Math.abs(id) < 1e6 && (id === 0 || Math.abs(id) >= 1e-4)) return String(id);
    const [m, e] = id.toExponential().split('e');
    const exp = Number(e);
    return `${m}e${exp < 0 ? '-' : '+'}${String(Math.abs(exp)).padStart(2, '0')}`;
  }
  return id === undefined ? '' : JSON.stringify(id);
}

const IMAGE_LINE = /^\[image: (.*)[\\/]attachments[\\/]([^\\/]+)[\\/]([0-9a-f]{32}\.(?:png|jpg|gif|webp))\]$/;

// Splits the "[image: …]" lines of a message from its text: { text, images }.
export function splitImages(body, crew) {
  const images = [];
  const lines = [];
  for (const line of (body ?? '').split('\n')) {
    const m = IMAGE_LINE.exec(line);
    if (m && m[2] === crew) images.push(`/v1/crews/${encodeURIComponent(crew)}/attachments/${m[3]}`);
    else lines.push(line);
  }
  return { text: lines.join('\n').replace(/\n+$/, ''), images };
}

function isText(v) {
  return typeof v === 'string';
}

function slackChannel(c) {
  return /^[CGD][A-Z0-9]{8,}$/.test(c) || c.startsWith('#') ? c : '#' + c;
}

// The tool's output as JSON, wherever the agent put it.
function outputJSON(update) {
  const candidates = [update.rawOutput, contentText(update.content)];
  for (const c of candidates) {
    if (c && typeof c === 'object' && !Array.isArray(c)) return c;
    const s = typeof c === 'string' ? c : Array.isArray(c) ? contentText(c) : '';
    if (!s) continue;
    try {
      const v = JSON.parse(s);
      if (v && typeof v === 'object') return v;
    } catch {
      // not JSON
    }
  }
  return null;
}

function outputText(update) {
  const t = contentText(update.content);
  if (t) return t;
  if (update.rawOutput === undefined) return '';
  return typeof update.rawOutput === 'string' ? update.rawOutput : JSON.stringify(update.rawOutput, null, 2);
}

export class Folder {
  // bot: the bot whose journal this is (sender of its mail); bots: its crew's bot names.
  constructor({ bot = '', crew = '', newId = randomId } = {}) {
    this.bot = bot;
    this.crew = crew;
    this.newId = newId;
    this.items = [];
    this.byId = new Map();
    this.turns = new Set();
    this.turn = ''; // the running turn
  }

  get(id) {
    return this.byId.get(id);
  }

  add(item) {
    item.v = 0;
    this.items.push(item);
    this.byId.set(item.id, item);
    if (item.turnId) this.turns.add(item.turnId);
    return item;
  }

  change(item, fields) {
    Object.assign(item, fields);
    item.v++;
    if (item.turnId) this.turns.add(item.turnId);
  }

  remove(id) {
    const item = this.byId.get(id);
    if (!item) return;
    this.byId.delete(id);
    this.items = this.items.filter((i) => i !== item);
  }

  // The item shown while sending, once the base has stored the message as id: it becomes that
  // message, or goes when the journal brought the message as an item of its own. A folder built
  // again meanwhile (its follow started over) does not hold the item, so nothing is touched:
  // the journal brings the message itself.
  settleSent(item, id) {
    if (this.byId.get(item.id) !== item) return;
    const stored = this.byId.get('mail-' + id);
    if (stored && stored !== item) {
      this.remove(item.id);
      return;
    }
    this.rename(item, 'mail-' + id);
    this.change(item, { pending: false });
  }

  // The item shown while sending, when the message was not stored.
  dropSent(item) {
    if (this.byId.get(item.id) === item) this.remove(item.id);
  }

  rename(item, id) {
    this.byId.delete(item.id);
    const other = this.byId.get(id);
    if (other && other !== item) this.remove(id);
    item.id = id;
    item.v++;
    this.byId.set(id, item);
  }

  closeThoughts() {
    for (const i of this.items) {
      if (i.toolKind === 'thinking' && i.toolStatus === 'in_progress') this.change(i, { toolStatus: 'completed' });
    }
  }

  failTools() {
    for (const i of this.items) {
      if ('title' in i && (i.toolStatus === 'pending' || i.toolStatus === 'in_progress')) this.change(i, { toolStatus: 'failed' });
    }
  }

  // The snapshot said the turn is idle.
  settle() {
    for (const i of this.items) {
      if ((i.toolKind === 'thinking' || i.toolKind === 'plan') && i.toolStatus === 'in_progress') {
        this.change(i, { toolStatus: 'completed' });
      }
    }
  }

  // Drops permission items whose request is no longer among the pending keys.
  keepPermissions(keys) {
    for (const i of [...this.items]) {
      if (i.role === 'permission' && !keys.has(i.id.slice('permission-'.length))) this.remove(i.id);
    }
  }

  note(text, turnId) {
    this.add({ id: this.newId(), role: 'system', note: true, text, turnId });
  }

  fold(payload) {
    if (!payload || typeof payload !== 'object') return;
    const method = payload.method;
    const params = payload.params && typeof payload.params === 'object' ? payload.params : {};
    if (method === 'vantrel/request') {
      if (params.state === 'answered') this.remove('permission-' + requestKey(params.id));
    } else if (method === 'vantrel/queue') {
      if (params.action === 'enqueued' && params.turnId) this.enqueued(params.turnId, params.params ?? {});
    } else if (method === 'vantrel/turn') {
      if (params.state === 'running') this.turn = params.turnId ?? '';
      if (params.state === 'failed' && params.message) {
        this.failTools();
        const id = 'failed-' + params.turnId;
        if (!this.byId.has(id)) this.add({ id, role: 'system', text: params.message, turnId: params.turnId });
      }
    } else if (method === 'session/update') {
      const update = params.update && typeof params.update === 'object' ? params.update : params;
      this.update(update);
    } else if (method === 'session/request_permission' && payload.id !== undefined && payload.id !== null) {
      const id = 'permission-' + requestKey(payload.id);
      const fields = {
        role: 'permission',
        text: params.toolCall?.title || 'The agent is requesting permission.',
        options: Array.isArray(params.options) ? params.options : [],
        requestId: payload.id,
        turnId: this.turn || undefined,
      };
      const held = this.byId.get(id);
      if (held) this.change(held, fields);
      else this.add({ id, ...fields });
    }
    if (payload.error && typeof payload.error.message === 'string') {
      this.add({ id: this.newId(), role: 'system', text: payload.error.message });
    }
  }

  enqueued(turnId, turn) {
    if (this.turns.has(turnId)) return;
    const meta = turn._meta?.qorvBase;
    if (!meta || typeof meta !== 'object') {
      const text = (Array.isArray(turn.prompt) ? turn.prompt : [])
        .filter((b) => b && b.type === 'text')
        .map((b) => b.text ?? '')
        .join('\n');
      if (text) this.add({ id: 'turn-' + turnId, role: 'user', text, turnId });
      return;
    }
    if (meta.reset) return this.note('Saving what it should remember before the session is reset.', turnId);
    if (meta.retry) return this.note('The answer was thin, so the same request went again on the larger model.', turnId);
    const messages = Array.isArray(meta.messages) ? meta.messages : [];
    if (!messages.length) return this.note('Started. The bot was briefed on its role and crew.', turnId);
    for (const m of messages) {
      const id = 'mail-' + m.id;
      const held = this.byId.get(id);
      if (held) {
        this.change(held, { turnId });
        continue;
      }
      if (m.from === 'operator') {
        const typed = splitImages(m.body, this.crew).text.trim();
        let sent = null;
        for (let k = this.items.length - 1; k >= 0; k--) {
          const i = this.items[k];
          if (i.role === 'user' && !i.turnId && i.text.trim() === typed) {
            sent = i;
            break;
          }
        }
        if (sent) {
          this.rename(sent, id);
          this.change(sent, { turnId, pending: false });
        } else {
          this.add({ id, role: 'user', text: m.body ?? '', turnId });
        }
      } else {
        this.add({ id, role: 'agent', text: m.body ?? '', turnId, mail: { from: m.from, to: meta.agent || this.bot }, at: m.createdAt });
      }
    }
  }

  update(u) {
    const kind = u.sessionUpdate;
    if (kind === 'tool_call' || kind === 'tool_call_update') {
      this.closeThoughts();
      this.toolCall(u);
    } else if (kind === 'plan') {
      this.closeThoughts();
      const lines = (Array.isArray(u.entries) ? u.entries : []).map(
        (e) => `${e.status === 'completed' ? '✓' : e.status === 'in_progress' ? '●' : '○'} ${e.content ?? ''}`,
      );
      this.remove('acp-plan');
      this.add({ id: 'acp-plan', role: 'tool', text: 'Plan', toolKind: 'plan', toolStatus: 'in_progress', details: lines.join('\n'), turnId: this.turn || undefined });
    } else if (kind === 'agent_message_chunk' || kind === 'agent_thought_chunk') {
      const thought = kind === 'agent_thought_chunk';
      const text = contentText(u.content) || (isText(u.text) ? u.text : '');
      if (!text) return;
      if (!thought) this.closeThoughts();
      const streamId = u.messageId || kind;
      const role = thought ? 'tool' : 'agent';
      const last = this.items[this.items.length - 1];
      if (last && last.streamId === streamId && last.role === role && (!thought || last.toolStatus === 'in_progress')) {
        last.text += text;
        last.v++;
        return;
      }
      const item = { id: this.newId(), role, text, streamId, turnId: this.turn || undefined };
      if (thought) Object.assign(item, { toolKind: 'thinking', toolStatus: 'in_progress' });
      this.add(item);
    }
  }

  toolCall(u) {
    const id = u.toolCallId || this.newId();
    const held = this.byId.get(id);
    const title = u.title || held?.title || '';
    const input = u.rawInput && typeof u.rawInput === 'object' ? u.rawInput : held?.input ?? {};
    const status = u.status || held?.toolStatus || 'pending';
    const details = outputText(u) || held?.details || '';
    const base = { title, input, toolStatus: status, details, turnId: held?.turnId ?? (this.turn || undefined) };
    let fields;
    const slack = held?.mail?.to === 'slack' || (title.includes('qorv_base_slack_post') && isText(input.text) && isText(input.channel));
    const send = held?.mail || (title.includes('qorv_base_send') && isText(input.to) && isText(input.body));
    const service = isText(input.service) ? input.service.trim().toLowerCase() : '';
    if (slack) {
      const out = outputJSON(u);
      let where;
      if (out && isText(out.where)) where = out.where;
      else {
        where = [input.workspace, isText(input.channel) ? slackChannel(input.channel) : ''].filter(Boolean).join(' ');
        if (input.thread) where += ' (thread)';
      }
      const text = isText(input.text) ? `[Slack] ${where}\n\n${input.text}` : held?.text ?? '';
      fields = { role: 'agent', text, mail: { from: this.bot, to: 'slack' } };
    } else if (send) {
      fields = { role: 'agent', text: isText(input.body) ? input.body : held.text, mail: { from: this.bot, to: isText(input.to) ? input.to : held.mail.to } };
    } else if (title.includes('qorv_base_connect') && input.check !== true && input.check !== 'true' && SERVICE_CARDS.includes(service)) {
      fields = { role: 'agent', text: '', connect: service };
    } else if (title.includes('qorv_base_login_request') && isText(input.site)) {
      const out = outputText(u);
      const m = /\blr_[0-9a-f]{16}\b/.exec(out);
      const login = { site: input.site, reason: isText(input.reason) ? input.reason : '', request: m ? m[0] : '' };
      if (!m && status === 'failed') login.failure = out;
      fields = { role: 'agent', text: '', login };
    } else if (
      title.includes('qorv_base_update_bot') &&
      isText(input.displayName) &&
      input.displayName.trim() &&
      (!isText(input.id) || !input.id.trim() || input.id.trim() === this.bot)
    ) {
      fields = { role: 'system', note: true, text: '✎ Renamed to ' + input.displayName.trim() };
    } else {
      fields = { role: 'tool', text: title || 'Agent tool', toolKind: u.kind || held?.toolKind || 'tool' };
    }
    if (held) {
      // A replaced item takes the new shape whole.
      for (const k of ['mail', 'connect', 'login', 'note', 'toolKind']) delete held[k];
      this.change(held, { ...base, ...fields });
    } else {
      this.add({ id, ...base, ...fields });
    }
  }
}

// Folds a list of journal events from the start.
export function foldAll(events, opts) {
  const f = new Folder(opts);
  for (const e of events) f.fold(e.payload);
  return f;
}

// One NDJSON line of a journal answer: { sequence, payload } or null.
export function parseLine(line) {
  if (!line.trim()) return null;
  let v;
  try {
    v = JSON.parse(line);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  return { sequence: typeof v.sequence === 'number' ? v.sequence : 0, payload: v.payload };
}
