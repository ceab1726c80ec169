import { describe, expect, it } from 'vitest';
import { tabLabel, withModifiers } from '../src/lib/shell.js';

describe('the terminal page', () => {
  it('applies the sticky modifiers to the first character only', () => {
    const cases = [
      ['/', { ctrl: true }, '\x1f'],
      ['-', { ctrl: true }, '\x1f'],
      ['|', { ctrl: true }, '\x1c'],
      ['~', { ctrl: true }, '\x1e'],
      ['c', { ctrl: true }, '\x03'],
      ['ab', { ctrl: true }, '\x01b'],
      ['\x1b[A', { ctrl: true }, '\x1b[A'],
      ['\t', { ctrl: true }, '\t'],
      ['1', { ctrl: true }, '1'],
      ['x', { alt: true }, '\x1bx'],
      ['c', { ctrl: true, alt: true }, '\x1b\x03'],
      ['x', {}, 'x'],
    ];
    for (const [d, mods, want] of cases) expect(withModifiers(d, mods), JSON.stringify([d, mods])).toBe(want);
  });
  it('labels a tab by its folder', () => {
    expect(tabLabel('/')).toBe('~');
    expect(tabLabel('')).toBe('~');
    expect(tabLabel('/home/ops/work/')).toBe('work');
  });
});
