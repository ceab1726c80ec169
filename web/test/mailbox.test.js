import { describe, expect, it } from 'vitest';
import { mailItem, mergeEarlier, mergeNewest } from '../src/lib/mailbox.js';
import { plan, limitNote } from '../src/lib/images.js';
import { agentOptions, optionsSummary } from '../src/lib/options.js';

const m = (id) => ({ id: 'msg-' + id, from: 'operator', to: 'core', body: 'b' + id });
const ids = (l) => l.map((x) => Number(x.id.slice(4)));

describe('mailbox pages', () => {
  it('replaces from the newest page on, or starts again when it does not meet', () => {
    const held = [1, 2, 3, 4, 5].map(m);
    expect(ids(mergeNewest(held, [4, 5, 6].map(m)))).toEqual([1, 2, 3, 4, 5, 6]);
    expect(ids(mergeNewest(held, [9, 10].map(m)))).toEqual([9, 10]);
    expect(ids(mergeNewest(held, []))).toEqual([]);
    expect(ids(mergeEarlier([4, 5].map(m), [2, 3, 4].map(m)))).toEqual([2, 3, 4, 5]);
  });

  it('shows each message by who it is from and to', () => {
    expect(mailItem({ id: 'msg-1', from: 'operator', to: 'core', body: 'hi' }, 'main')).toMatchObject({ id: 'mail-msg-1', role: 'user', text: 'hi' });
    expect(mailItem({ id: 'msg-2', from: 'core', to: 'operator', body: 'yo' }, 'main')).toMatchObject({ role: 'agent', text: 'yo' });
    expect(mailItem({ id: 'msg-3', from: 'core', to: 'rev', body: 'go', createdAt: 't' }, 'main')).toMatchObject({ role: 'agent', mail: { from: 'core', to: 'rev' }, at: 't' });
  });
});

describe('images', () => {
  it.each([
    ['image/gif', 5e6, 4000, 3000, 'a.gif', { asIs: true }],
    ['image/png', 899999, 1568, 100, 'a.png', { asIs: true }],
    ['image/png', 900000, 100, 100, 'a.png', { asIs: false, width: 100, height: 100, name: 'a.jpg' }],
    ['image/webp', 1000, 3136, 1000, 'shot.WEBP', { asIs: false, width: 1568, height: 500, name: 'shot.jpg' }],
    ['image/jpeg', 1000, 2000, 1, 'b.jpeg', { asIs: false, width: 1568, height: 1, name: 'b.jpeg' }],
    ['image/bmp', 10, 10, 10, 'c.bmp', { asIs: false, width: 10, height: 10, name: 'c.bmp' }],
  ])('%s of %d bytes, %dx%d', (type, size, w, h, name, want) => {
    expect(plan(type, size, w, h, name)).toEqual(want);
  });
  it('notes the limit past six', () => {
    expect(limitNote(6)).toBe('');
    expect(limitNote(7)).toBe('At most 6 images go with one message.');
  });
});

describe('agent options', () => {
  it('shows config options, swapping an off/on pair, or the modes', () => {
    const snap = {
      configOptions: [
        { id: 'model', name: 'Model', type: 'select', currentValue: 'large', options: [{ value: 'small', name: 'Small' }, { value: 'large', name: 'Large' }] },
        { id: 'fast', name: 'Fast', type: 'select', currentValue: 'off', options: [{ value: 'on', name: 'On' }, { value: 'off', name: 'Off' }] },
        { id: 'web', name: 'Web', type: 'boolean', currentValue: true },
      ],
    };
    const opts = agentOptions(snap);
    expect(opts.map((o) => o.choices.map((c) => c.name))).toEqual([['Small', 'Large'], ['Off', 'On'], ['Off', 'On']]);
    expect(optionsSummary(opts)).toBe('Large · Off');
    const modes = agentOptions({ modes: { currentModeId: 'plan', availableModes: [{ id: 'default', name: 'Default' }, { id: 'plan', name: 'Plan' }] } });
    expect(modes).toMatchObject([{ id: 'mode', name: 'Mode', current: 'plan' }]);
    expect(agentOptions({})).toEqual([]);
  });
});
