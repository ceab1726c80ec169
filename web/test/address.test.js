import { describe, expect, it } from 'vitest';
import { parseAddress, workAddress } from '../src/lib/address.js';

describe('page addresses', () => {
  it.each([
    ['/', '', { view: 'work', crew: '', bot: '' }],
    ['/work', '', { view: 'work', crew: '', bot: '' }],
    ['/work/', '', { view: 'work', crew: '', bot: '' }],
    ['/work/main', '', { view: 'work', crew: 'main', bot: '' }],
    ['/work/main/core', '', { view: 'work', crew: 'main', bot: 'core' }],
    ['/work/my%20crew/b%C3%BC', '', { view: 'work', crew: 'my crew', bot: 'bü' }],
    ['/work/%E0%A4%A/x', '', { view: 'work', crew: '%E0%A4%A', bot: 'x' }],
    ['/browse', '', { view: 'browse', path: '', edit: '', hidden: false }],
    ['/browse/home/me/a%20b', '?edit=notes.md&hidden=1', { view: 'browse', path: '/home/me/a b', edit: 'notes.md', hidden: true }],
    ['/shell', '', { view: 'shell' }],
    ['/shell/anything/below', '', { view: 'shell' }],
    ['/settings/general', '', { view: 'settings', tab: 'general' }],
    ['/settings', '', { view: 'settings', tab: 'general' }],
    ['/settings/connectors', '', { view: 'settings', tab: 'connectors' }],
    ['/elsewhere', '', { view: 'work', crew: '', bot: '' }],
  ])('%s%s', (path, search, want) => {
    expect(parseAddress(path, search)).toEqual(want);
  });

  it('encodes crew and bot as path elements', () => {
    expect(workAddress('my crew', 'a/b')).toBe('/work/my%20crew/a%2Fb');
    expect(workAddress('main', '')).toBe('/work/main');
    expect(workAddress('', '')).toBe('/work');
    const back = parseAddress(workAddress('a/b c', 'bü'));
    expect([back.crew, back.bot]).toEqual(['a/b c', 'bü']);
  });
});
