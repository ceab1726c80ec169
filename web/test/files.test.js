import { describe, expect, it } from 'vitest';
import { parseAddress } from '../src/lib/address.js';
import { archiveSuffix, browseAddress, breadcrumbs, childPath, defaultArchiveName, formatSize, isInside, uniqueName } from '../src/lib/files.js';

describe('file browser names', () => {
  it.each([
    ['notes.txt', ['notes.txt'], 'notes 2.txt'],
    ['notes.txt', ['notes.txt', 'notes 2.txt'], 'notes 3.txt'],
    ['x.tar.gz', ['x.tar.gz'], 'x 2.tar.gz'],
    ['logs', ['logs'], 'logs 2'],
    ['.env', ['.env'], '.env 2'],
    ['free.txt', ['other'], 'free.txt'],
  ])('%s among %j is %s', (name, taken, want) => {
    expect(uniqueName(name, taken)).toBe(want);
  });

  it('knows archive suffixes only with a name in front', () => {
    expect(archiveSuffix('a.TAR.GZ')).toBe('.tar.gz');
    expect(archiveSuffix('.gz')).toBe('');
    expect(archiveSuffix('notes.txt.gz')).toBe('.gz');
    expect(archiveSuffix('notes.txt')).toBe('');
  });

  it('offers an archive name', () => {
    expect(defaultArchiveName(['logs.tar.gz'], '/tmp')).toBe('logs');
    expect(defaultArchiveName(['notes.txt'], '/tmp')).toBe('notes');
    expect(defaultArchiveName(['a', 'b'], '/home/me')).toBe('me');
    expect(defaultArchiveName(['a', 'b'], '/')).toBe('archive');
  });

  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [10 * 1024, '10 KB'],
    [5 * 1024 * 1024, '5.0 MB'], [3 * 1024 ** 4, '3.0 TB'],
  ])('%d bytes read %s', (n, want) => {
    expect(formatSize(n)).toBe(want);
  });
});

describe('file browser paths and addresses', () => {
  it('joins, splits and compares paths', () => {
    expect(childPath('/', 'a')).toBe('/a');
    expect(childPath('/tmp', 'a')).toBe('/tmp/a');
    expect(breadcrumbs('/tmp/a b').map((c) => c.path)).toEqual(['/', '/tmp', '/tmp/a b']);
    expect(breadcrumbs('%/tmp/bad%FF').map((c) => c.path)).toEqual(['/', '%/tmp', '%/tmp/bad%FF']);
    expect(isInside('/tmp/a/b', '/tmp/a')).toBe(true);
    expect(isInside('/tmp/a', '/tmp/a')).toBe(true);
    expect(isInside('/tmp/ab', '/tmp/a')).toBe(false);
  });

  it.each([
    ['/tmp', {}, '/browse/tmp'],
    ['/', {}, '/browse/'],
    ['tmp/a b', { hidden: true }, '/browse/tmp/a%20b?hidden=1'],
    ['/tmp', { edit: '/tmp/a.txt' }, '/browse/tmp?edit=%2Ftmp%2Fa.txt'],
    ['/x/100%#?', {}, '/browse/x/100%25%23%3F'],
    ['%/x/bad%FF', {}, '/browse/x/bad%25FF?escaped=1'],
  ])('%s %j is %s and reads back', (folder, opts, want) => {
    const a = browseAddress(folder, opts);
    expect(a).toBe(want);
    const [p, q] = a.split('?');
    const back = parseAddress(p, q ? '?' + q : '');
    expect(back.path).toBe(folder.startsWith('/') || folder.startsWith('%/') ? folder : '/' + folder);
    expect(back.edit).toBe(opts.edit ?? '');
    expect(back.hidden).toBe(!!opts.hidden);
  });
});
