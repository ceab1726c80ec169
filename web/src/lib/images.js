// Preparing images for a message.

export const MAX_IMAGES = 6;
export const MAX_SIDE = 1568;
export const SMALL_ENOUGH = 900000;

const KEEPABLE = ['image/png', 'image/jpeg', 'image/webp'];

// How an image goes with a message: { asIs } or { width, height, name } of its JPEG copy.
export function plan(type, size, width, height, name) {
  const long = Math.max(width, height);
  if (type === 'image/gif') return { asIs: true };
  if (KEEPABLE.includes(type) && long <= MAX_SIDE && size < SMALL_ENOUGH) return { asIs: true };
  const scale = long > MAX_SIDE ? MAX_SIDE / long : 1;
  return {
    asIs: false,
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
    name: name.replace(/\.(png|webp)$/i, '.jpg'),
  };
}

export function limitNote(count) {
  return count > MAX_IMAGES ? `At most ${MAX_IMAGES} images go with one message.` : '';
}
