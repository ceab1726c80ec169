import { describe, expect, it } from 'vitest';
import { fieldInput, iosLike, keyReachesTerminal, tabLabel, withModifiers } from '../src/lib/shell.js';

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

describe('the phone text field', () => {
  it('turns each change of the field into deletes and new text', () => {
    const cases = [
      ['', 'l', 0, 'l'],
      ['ls', 'ls ', 0, ' '],
      ['teh', 'the', 2, 'he'], // an autocorrection replaces the end
      ['hello', 'hell', 1, ''],
      ['cd\u00a0/tmp', 'cd\u00a0/tmp\u00a0x', 0, ' x'],
      ['pwd', 'pwd\n', 0, '\r'],
      ['😀a', '😀b', 1, 'b'], // whole characters, not UTF-16 halves
      ['abc', '', 3, ''],
    ];
    for (const [prev, next, dels, added] of cases) expect(fieldInput(prev, next), JSON.stringify([prev, next])).toEqual({ dels, added });
  });

  it('knows an iOS-like device', () => {
    const cases = [
      [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', maxTouchPoints: 5 }, true],
      [{ userAgent: 'Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X)', maxTouchPoints: 5 }, true],
      [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', maxTouchPoints: 5 }, true],
      [{ userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', maxTouchPoints: 0 }, false],
      [{ userAgent: 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', maxTouchPoints: 5 }, false],
    ];
    for (const [nav, want] of cases) expect(iosLike(nav), nav.userAgent).toBe(want);
    expect(['a', 'Enter', 'Backspace'].map((key) => keyReachesTerminal({ key }))).toEqual([false, false, false]);
    expect(['ArrowUp', 'Tab', 'Escape', 'PageDown'].map((key) => keyReachesTerminal({ key }))).toEqual([true, true, true, true]);
    expect(keyReachesTerminal({ key: 'c', ctrlKey: true })).toBe(true);
  });
});
