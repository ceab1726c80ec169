import { describe, expect, it } from 'vitest';
import { cleanName, deriveId, idProblem, nameProblem } from '../src/lib/ids.js';

describe('new bot ids', () => {
  it.each([
    ['Ünïcode Tëam 2', 'unicode-team-2'],
    ['  Code   Reviewer ', 'code-reviewer'],
    ['42 Front-End!', 'front-end'],
    ['Ｆｕｌｌｗｉｄｔｈ', 'fullwidth'],
    ['Crème brûlée — v2', 'creme-brulee-v2'],
    ['日本語', ''],
    ['a'.repeat(40), 'a'.repeat(31)],
    ['abcdefghij abcdefghij abcdefghij x', 'abcdefghij-abcdefghij-abcdefghi'],
    ['abcdefghij abcdefghij abcdefgh x', 'abcdefghij-abcdefghij-abcdefgh'],
  ])('%s gives %s', (name, id) => {
    expect(deriveId(name)).toBe(id);
  });

  it('refuses long names, the operator and bad or taken ids', () => {
    expect(cleanName('a \t b\n\nc')).toBe('a b c');
    expect(nameProblem('x'.repeat(40))).toBe('');
    expect(nameProblem('x'.repeat(41))).toBe('A name is at most 40 characters.');
    expect(nameProblem('OpErAtOr')).toBe('operator is the person at the keyboard.');
    expect(idProblem('operator', 'Operator', [])).toBe('operator is the person at the keyboard.');
    expect(idProblem('core', 'Core', ['core'])).toBe('That id is already in this crew.');
    expect(idProblem('9lives', 'x', [])).toBe('The id is lowercase letters, digits, and dashes, starting with a letter.');
    expect(idProblem('a'.repeat(32), 'x', [])).toBe('The id is lowercase letters, digits, and dashes, starting with a letter.');
    expect(idProblem('', '日本語', [])).toBe('Pick an id: lowercase letters, digits, and dashes, starting with a letter.');
    expect(idProblem('', '', [])).toBe('');
    expect(idProblem('reviewer-2', 'x', ['core'])).toBe('');
  });
});
