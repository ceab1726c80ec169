import { describe, expect, it } from 'vitest';
import { Folder, contentText, foldAll, parseLine, requestKey, splitImages } from '../src/lib/journal.js';

let n = 0;
const newId = () => `r${++n}`;
const folder = () => {
  n = 0;
  return new Folder({ bot: 'rev', crew: 'main', newId });
};
const upd = (update) => ({ jsonrpc: '2.0', method: 'session/update', params: { sessionId: 's', update } });
const chunk = (text, messageId = 'm1') => upd({ sessionUpdate: 'agent_message_chunk', messageId, content: { type: 'text', text } });
const thought = (text) => upd({ sessionUpdate: 'agent_thought_chunk', content: { type: 'text', text } });
const queue = (turnId, params) => ({ jsonrpc: '2.0', method: 'vantrel/queue', params: { action: 'enqueued', turnId, params } });
const wake = (fields) => ({ prompt: [{ type: 'text', text: 'wake' }], _meta: { qorvBase: { wake: 'wake-1', crew: 'main', agent: 'rev', messages: [], ...fields } } });
const tool = (fields) => upd({ sessionUpdate: 'tool_call', toolCallId: 't1', status: 'pending', ...fields });
const shape = (f) => f.items.map(({ v, input, ...i }) => i);

describe('folding the journal', () => {
  it('joins a streamed answer into one item and closes the thought before it', () => {
    const f = folder();
    f.fold(thought('let me '));
    f.fold(thought('think'));
    for (const t of ['Hel', 'lo ', 'world']) f.fold(chunk(t));
    f.fold(chunk('', 'm1'));
    f.fold(chunk('second', 'm2'));
    expect(f.items.map((i) => [i.role, i.text, i.toolKind, i.toolStatus])).toEqual([
      ['tool', 'let me think', 'thinking', 'completed'],
      ['agent', 'Hello world', undefined, undefined],
      ['agent', 'second', undefined, undefined],
    ]);
  });

  it('turns queued turns into prompts, notes and delivered mail', () => {
    const f = folder();
    f.fold(queue('turn-1', { prompt: [{ type: 'text', text: 'plain prompt' }] }));
    f.fold(queue('turn-1', { prompt: [{ type: 'text', text: 'again' }] }));
    f.fold(queue('turn-2', wake({ intro: true })));
    f.fold(queue('turn-3', wake({ reset: true })));
    f.fold(queue('turn-4', wake({ retry: true })));
    f.fold(queue('turn-5', wake({ messages: [{ id: 'msg-7', from: 'core', body: 'review this', createdAt: '2026-01-02T03:04:05Z' }] })));
    expect(shape(f)).toEqual([
      { id: 'turn-turn-1', role: 'user', text: 'plain prompt', turnId: 'turn-1' },
      { id: 'r1', role: 'system', note: true, text: 'Started. The bot was briefed on its role and crew.', turnId: 'turn-2' },
      { id: 'r2', role: 'system', note: true, text: 'Saving what it should remember before the session is reset.', turnId: 'turn-3' },
      { id: 'r3', role: 'system', note: true, text: 'The answer was thin, so the same request went again on the larger model.', turnId: 'turn-4' },
      { id: 'mail-msg-7', role: 'agent', text: 'review this', turnId: 'turn-5', mail: { from: 'core', to: 'rev' }, at: '2026-01-02T03:04:05Z' },
    ]);
  });

  it('lets a delivered operator message take over the item shown while sending', () => {
    const f = folder();
    f.add({ id: 'pending-x', role: 'user', text: 'look at this', images: ['data:x'], pending: true });
    const body = 'look at this\n[image: /home/me/.qorv/attachments/main/' + 'a'.repeat(32) + '.png]';
    f.fold(queue('turn-9', wake({ messages: [{ id: 'msg-3', from: 'operator', body }] })));
    expect(f.items).toHaveLength(1);
    expect(f.items[0]).toMatchObject({ id: 'mail-msg-3', turnId: 'turn-9', pending: false });
    expect(f.get('pending-x')).toBeUndefined();
    // Already renamed by the send answer: only the turn is added.
    const g = folder();
    g.add({ id: 'mail-msg-4', role: 'user', text: 'hi' });
    g.fold(queue('turn-10', wake({ messages: [{ id: 'msg-4', from: 'operator', body: 'hi' }] })));
    expect(shape(g)).toEqual([{ id: 'mail-msg-4', role: 'user', text: 'hi', turnId: 'turn-10' }]);
  });

  it('keeps the item of the journal when the send answer comes after the follow started over', () => {
    const sent = (f) => f.add({ id: 'pending-x', role: 'user', text: 'hi', pending: true });
    const delivered = queue('turn-9', wake({ messages: [{ id: 'msg-3', from: 'operator', body: 'hi' }] }));
    // The journal took the shown item over, then the follow started over with a new folder.
    const old = folder();
    const shown = sent(old);
    old.fold(delivered);
    const again = folder();
    again.fold(delivered);
    again.settleSent(shown, 'msg-3');
    expect(shape(again)).toEqual([{ id: 'mail-msg-3', role: 'user', text: 'hi', turnId: 'turn-9' }]);
    // The answer came before the new folder had read the journal.
    const early = folder();
    early.settleSent(sent(folder()), 'msg-3');
    early.fold(delivered);
    expect(shape(early)).toEqual([{ id: 'mail-msg-3', role: 'user', text: 'hi', turnId: 'turn-9' }]);
    // In the same folder the answer settles the shown item, and a refusal takes it away.
    const same = folder();
    const mine = sent(same);
    same.settleSent(mine, 'msg-4');
    expect(shape(same)).toEqual([{ id: 'mail-msg-4', role: 'user', text: 'hi', pending: false }]);
    const refused = folder();
    refused.dropSent(sent(refused));
    expect(refused.items).toEqual([]);
  });

  it('shows the base tools as mail, cards, notes or plain tools', () => {
    const cases = [
      [{ title: 'mcp__qorv-base__qorv_base_send', rawInput: { to: 'core', body: 'done' } }, { role: 'agent', text: 'done', mail: { from: 'rev', to: 'core' } }],
      [
        { title: 'qorv_base_slack_post', rawInput: { text: 'shipped', channel: 'general', workspace: 'acme', thread: '1.2' } },
        { role: 'agent', text: '[Slack] acme #general (thread)\n\nshipped', mail: { from: 'rev', to: 'slack' } },
      ],
      [{ title: 'qorv_base_slack_post', rawInput: { text: 'x', channel: 'C01234ABCD' } }, { text: '[Slack] C01234ABCD\n\nx' }],
      [
        { title: 'qorv_base_slack_post', rawInput: { text: 'x', channel: 'general' }, rawOutput: { where: 'Acme #general' } },
        { text: '[Slack] Acme #general\n\nx' },
      ],
      [{ title: 'qorv_base_connect', rawInput: { service: ' GitHub ' } }, { connect: 'github' }],
      [{ title: 'qorv_base_connect', rawInput: { service: 'github', check: true } }, { role: 'tool', text: 'qorv_base_connect', toolKind: 'tool' }],
      [{ title: 'qorv_base_connect', rawInput: { service: 'myspace' } }, { role: 'tool' }],
      [
        { title: 'qorv_base_login_request', rawInput: { site: 'https://x.test', reason: 'deploy' }, content: [{ type: 'content', content: { type: 'text', text: 'card lr_0123456789abcdef opened' } }] },
        { login: { site: 'https://x.test', reason: 'deploy', request: 'lr_0123456789abcdef' } },
      ],
      [
        { title: 'qorv_base_login_request', status: 'failed', rawInput: { site: 'x.test' }, rawOutput: 'vault is locked' },
        { login: { site: 'x.test', reason: '', request: '', failure: 'vault is locked' } },
      ],
      [{ title: 'qorv_base_update_bot', rawInput: { displayName: '  Reviewer  ' } }, { role: 'system', note: true, text: '✎ Renamed to Reviewer' }],
      [{ title: 'qorv_base_update_bot', rawInput: { id: 'other', displayName: 'X' } }, { role: 'tool' }],
      [{ title: '', kind: 'edit', content: [{ type: 'diff', path: '/a.txt', oldText: 'a', newText: 'b' }] }, { role: 'tool', text: 'Agent tool', toolKind: 'edit', details: '/a.txt\na\n→\nb' }],
    ];
    for (const [fields, want] of cases) {
      const f = folder();
      f.fold(tool(fields));
      expect(f.items, JSON.stringify(fields)).toHaveLength(1);
      expect(f.items[0], JSON.stringify(fields)).toMatchObject(want);
    }
  });

  it('updates a tool call in place and fails open tools with the turn', () => {
    const f = folder();
    f.fold(tool({ title: 'Read file', kind: 'read' }));
    f.fold(upd({ sessionUpdate: 'tool_call_update', toolCallId: 't1', status: 'in_progress', rawOutput: { lines: 3 } }));
    expect(f.items).toHaveLength(1);
    expect(f.items[0]).toMatchObject({ text: 'Read file', toolKind: 'read', toolStatus: 'in_progress', details: '{\n  "lines": 3\n}' });
    f.fold({ jsonrpc: '2.0', method: 'vantrel/turn', params: { state: 'failed', turnId: 'turn-1', message: 'agent crashed' } });
    f.fold({ jsonrpc: '2.0', method: 'vantrel/turn', params: { state: 'failed', turnId: 'turn-1', message: 'agent crashed' } });
    expect(f.items.map((i) => [i.id, i.toolStatus ?? i.text])).toEqual([
      ['t1', 'failed'],
      ['failed-turn-1', 'agent crashed'],
    ]);
  });

  it('keeps one plan at the end and answers permission requests away', () => {
    const f = folder();
    const plan = (s) => upd({ sessionUpdate: 'plan', entries: [{ content: 'read', status: 'completed' }, { content: 'write', status: s }, { content: 'test', status: 'pending' }] });
    f.fold(plan('pending'));
    f.fold(chunk('working'));
    f.fold(plan('in_progress'));
    expect(f.items.map((i) => i.id)).toEqual(['r1', 'acp-plan']);
    expect(f.get('acp-plan').details).toBe('✓ read\n● write\n○ test');
    f.fold({ jsonrpc: '2.0', id: 7, method: 'session/request_permission', params: { toolCall: { title: 'Run rm' }, options: [{ optionId: 'ok', name: 'OK', kind: 'allow_once' }] } });
    f.fold({ jsonrpc: '2.0', id: 'abc', method: 'session/request_permission', params: {} });
    expect(f.get('permission-7')).toMatchObject({ role: 'permission', text: 'Run rm', requestId: 7 });
    expect(f.get('permission-abc').text).toBe('The agent is requesting permission.');
    f.fold({ jsonrpc: '2.0', method: 'vantrel/request', params: { state: 'answered', id: '7' } });
    expect(f.get('permission-7')).toBeUndefined();
    f.keepPermissions(new Set());
    expect(f.get('permission-abc')).toBeUndefined();
    f.settle();
    expect(f.get('acp-plan').toolStatus).toBe('completed');
    f.fold({ jsonrpc: '2.0', id: 3, error: { code: -32603, message: 'model overloaded' } });
    expect(f.items.at(-1)).toMatchObject({ role: 'system', text: 'model overloaded' });
  });

  it('reads the text of content, ids as the runner keys them, lines and image lines', () => {
    expect(contentText([{ type: 'text', text: 'a' }, { type: 'content', content: { type: 'text', text: 'b' } }, { type: 'diff', newText: 'n' }])).toBe(
      'a\nb\nChanged file\n\n→\nn',
    );
    expect([requestKey(7), requestKey('x'), requestKey(999999), requestKey(1000000), requestKey(15000000), requestKey(1.5)]).toEqual([
      '7', 'x', '999999', '1e+06', '1.5e+07', '1.5',
    ]);
    expect(parseLine('{"sequence":4,"payload":{"method":"x"}}')).toEqual({ sequence: 4, payload: { method: 'x' } });
    expect(parseLine('{"payload":{}}')).toEqual({ sequence: 0, payload: {} });
    expect(parseLine('   ')).toBeNull();
    expect(parseLine('not json')).toBeNull();
    const hex = 'f'.repeat(32);
    expect(splitImages(`see\n[image: C:\\q\\attachments\\main\\${hex}.webp]\n[image: /q/attachments/other/${hex}.png]`, 'main')).toEqual({
      text: `see\n[image: /q/attachments/other/${hex}.png]`,
      images: [`/v1/crews/main/attachments/${hex}.webp`],
    });
  });

  it('folds five thousand events quickly enough to redraw', () => {
    const events = [];
    for (let i = 0; i < 5000; i++) {
      const m = i % 10;
      events.push({ sequence: i + 1, payload: m === 0 ? tool({ toolCallId: 't' + i, title: 'Tool ' + i }) : chunk('word ', 'm' + Math.floor(i / 10)) });
    }
    const f = foldAll(events, { bot: 'rev', crew: 'main' });
    expect(f.items).toHaveLength(1000);
  });
});
