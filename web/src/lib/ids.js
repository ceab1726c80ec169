// Names and ids of new bots.

export const NAME_LIMIT = 40;
const ID_RULE = /^[a-z][a-z0-9-]{0,30}$/;

export function cleanName(name) {
  return name.replace(/\s+/g, ' ');
}

// The id a display name suggests: "Ünïcode Tëam 2" gives "unicode-team-2".
export function deriveId(name) {
  return name
    .toLowerCase()
    .normalize('NFKD')
    .replace(/\p{M}+/gu, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^[^a-z]+/, '')
    .slice(0, 31)
    .replace(/-+$/, '');
}

// The refusal of a display name, or ''.
export function nameProblem(name) {
  const n = cleanName(name).trim();
  if ([...n].length > NAME_LIMIT) return `A name is at most ${NAME_LIMIT} characters.`;
  if (n.toLowerCase() === 'operator') return 'operator is the person at the keyboard.';
  return '';
}

// The refusal of an id given the names already used in the crew (archived bots included), or ''.
export function idProblem(id, name, taken) {
  if (!id) return cleanName(name).trim() ? 'Pick an id: lowercase letters, digits, and dashes, starting with a letter.' : '';
  if (!ID_RULE.test(id)) return 'The id is lowercase letters, digits, and dashes, starting with a letter.';
  if (id === 'operator') return 'operator is the person at the keyboard.';
  if (taken.includes(id)) return 'That id is already in this crew.';
  return '';
}
