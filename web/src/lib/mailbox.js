// The mailbox view: stored messages to and from one bot.
import { splitImages } from './journal.js';

function seq(id) {
  return Number(String(id).replace(/^msg-/, '')) || 0;
}

// The held messages after the newest page came: the page replaces them from its oldest message
// on; when that one is not held at all, the page replaces everything (paging starts again).
export function mergeNewest(held, page) {
  if (!page.length) return [];
  const at = held.findIndex((m) => m.id === page[0].id);
  if (at < 0) return page;
  return held.slice(0, at).concat(page);
}

export function mergeEarlier(held, page) {
  const first = held.length ? seq(held[0].id) : Infinity;
  return page.filter((m) => seq(m.id) < first).concat(held);
}

export function mailItem(m, crew) {
  const id = 'mail-' + m.id;
  if (m.from === 'operator') {
    const { text, images } = splitImages(m.body, crew);
    return { id, role: 'user', text, images, at: m.createdAt, v: 0 };
  }
  if (m.to === 'operator') return { id, role: 'agent', text: m.body ?? '', at: m.createdAt, v: 0 };
  return { id, role: 'agent', text: m.body ?? '', mail: { from: m.from, to: m.to }, at: m.createdAt, v: 0 };
}
