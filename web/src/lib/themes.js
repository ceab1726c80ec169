// The page's themes: identifier, name and kind, in the order the settings list them.
export const themes = [
  { id: 'github-light', name: 'GitHub Light', kind: 'light' },
  { id: 'light-plus', name: 'Light+', kind: 'light' },
  { id: 'solarized-light', name: 'Solarized Light', kind: 'light' },
  { id: 'github-dark', name: 'GitHub Dark', kind: 'dark' },
  { id: 'dark-plus', name: 'Dark+', kind: 'dark' },
  { id: 'one-dark-pro', name: 'One Dark Pro', kind: 'dark' },
  { id: 'dracula', name: 'Dracula', kind: 'dark' },
  { id: 'monokai', name: 'Monokai', kind: 'dark' },
  { id: 'solarized-dark', name: 'Solarized Dark', kind: 'dark' },
  { id: 'nord', name: 'Nord', kind: 'dark' },
];

export const themeKey = 'qorv-base-theme';

export function storedTheme() {
  let id = '';
  try {
    id = localStorage.getItem(themeKey) || '';
  } catch {
    id = '';
  }
  return themes.some((t) => t.id === id) ? id : 'github-light';
}

export function applyTheme(id, { store = false } = {}) {
  document.documentElement.dataset.theme = id;
  if (store) localStorage.setItem(themeKey, id);
}

export const isDark = (id) => themes.find((t) => t.id === id)?.kind === 'dark';
