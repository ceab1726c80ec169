// The file browser's rules that need no screen: names, sizes, paths and addresses.

export const ARCHIVE_SUFFIXES = ['.tar.gz', '.tgz', '.tar.bz2', '.tbz', '.tbz2', '.tar.xz', '.txz', '.tar', '.zip', '.7z', '.rar', '.gz', '.bz2', '.xz'];
export const COMPRESS_FORMATS = [
  ['zip', '.zip'],
  ['7z', '.7z'],
  ['tar', '.tar'],
  ['tar.gz', '.tar.gz'],
];
const IMAGES = ['avif', 'bmp', 'gif', 'ico', 'jfif', 'jpeg', 'jpg', 'png', 'webp'];

// The first archive suffix the name ends with while being longer than it; '' for none.
export function archiveSuffix(name) {
  const lower = name.toLowerCase();
  return ARCHIVE_SUFFIXES.find((s) => lower.length > s.length && lower.endsWith(s)) ?? '';
}

function lastExtension(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function isImageName(name) {
  return IMAGES.includes(lastExtension(name));
}

export function isDrawingName(name) {
  return lastExtension(name) === 'svg';
}

// A name split for numbering: the archive suffix, else from the last "." that is not the first
// character, else no extension.
export function splitName(name) {
  const suffix = archiveSuffix(name);
  if (suffix) return [name.slice(0, name.length - suffix.length), name.slice(name.length - suffix.length)];
  const dot = name.lastIndexOf('.');
  if (dot > 0) return [name.slice(0, dot), name.slice(dot)];
  return [name, ''];
}

// The name itself when free, else "base 2.ext", "base 3.ext", …
export function uniqueName(name, taken) {
  const used = taken instanceof Set ? taken : new Set(taken);
  if (!used.has(name)) return name;
  const [base, ext] = splitName(name);
  for (let n = 2; ; n++) {
    const candidate = `${base} ${n}${ext}`;
    if (!used.has(candidate)) return candidate;
  }
}

export function formatSize(bytes) {
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = bytes / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

// A path for a new name in a folder.
export function childPath(folder, name) {
  return folder === '/' ? '/' + name : folder + '/' + name;
}

export function baseName(path) {
  const parts = path.split('/').filter(Boolean);
  return parts[parts.length - 1] ?? '/';
}

// A folder whose path is not UTF-8 comes from the base in its escaped form, "%/...".
const isEscaped = (path) => path.startsWith('%/');

// "/" and one step per element, each with the folder it lists.
export function breadcrumbs(path) {
  const lead = isEscaped(path) ? '%/' : '/';
  const parts = path.slice(lead.length).split('/').filter(Boolean);
  const crumbs = [{ name: '/', path: '/' }];
  parts.forEach((p, i) => crumbs.push({ name: p, path: lead + parts.slice(0, i + 1).join('/') }));
  return crumbs;
}

// The page's address of a folder, the file open in the editor and the hidden-files switch.
export function browseAddress(folder, { edit = '', hidden = false } = {}) {
  const escaped = isEscaped(folder);
  if (escaped) folder = folder.slice(1);
  const p = folder.startsWith('/') ? folder : '/' + folder;
  const encoded = p
    .split('/')
    .map((e) => encodeURIComponent(e))
    .join('/');
  const q = new URLSearchParams();
  if (escaped) q.set('escaped', '1');
  if (edit) q.set('edit', edit);
  if (hidden) q.set('hidden', '1');
  const query = q.toString();
  return '/browse' + (encoded === '/' ? '/' : encoded) + (query ? '?' + query : '');
}

// Whether folder is path or lies inside it.
export function isInside(folder, path) {
  return folder === path || folder.startsWith(path === '/' ? '/' : path + '/');
}

// The archive name offered for items: a single item's name without its extension, else the
// folder's last element, else "archive".
export function defaultArchiveName(names, folder) {
  if (names.length === 1) {
    const suffix = archiveSuffix(names[0]);
    if (suffix) return names[0].slice(0, names[0].length - suffix.length);
    const dot = names[0].lastIndexOf('.');
    return dot > 0 ? names[0].slice(0, dot) : names[0];
  }
  const last = baseName(folder);
  return last === '/' ? 'archive' : last;
}

// The single name, or the count with " items".
export function itemsLabel(names) {
  return names.length === 1 ? names[0] : `${names.length} items`;
}
