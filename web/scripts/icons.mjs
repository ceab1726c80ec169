// Draws the page's icons (a ring on a rounded square) as PNG files into public/.
// Run by hand when the logo changes: node scripts/icons.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const out = path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'public');

function crc32(buf) {
  let c, crc = 0xffffffff;
  for (let n = 0; n < buf.length; n++) {
    c = (crc ^ buf[n]) & 0xff;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crc = (crc >>> 8) ^ c;
  }
  return (crc ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, crc]);
}

function png(size, { maskable = false } = {}) {
  const raw = Buffer.alloc((size * 4 + 1) * size);
  const radius = maskable ? 0 : size * 0.22;
  const cx = size / 2, cy = size / 2;
  const outer = size * (maskable ? 0.3 : 0.36), inner = size * (maskable ? 0.19 : 0.23);
  for (let y = 0; y < size; y++) {
    raw[y * (size * 4 + 1)] = 0;
    for (let x = 0; x < size; x++) {
      const px = x + 0.5, py = y + 0.5;
      // Rounded square background.
      const dx = Math.max(radius - px, px - (size - radius), 0);
      const dy = Math.max(radius - py, py - (size - radius), 0);
      const inside = dx * dx + dy * dy <= radius * radius;
      const d = Math.hypot(px - cx, py - cy);
      const tail = px > cx && py > cy && Math.abs((px - cx) - (py - cy)) < size * 0.06 && d < outer * 1.35 && d > inner;
      const ring = (d <= outer && d >= inner) || tail;
      let rgba = [0, 0, 0, 0];
      if (inside) rgba = ring ? [255, 255, 255, 255] : [36, 99, 235, 255];
      raw.set(rgba, y * (size * 4 + 1) + 1 + x * 4);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6; ihdr[10] = 0; ihdr[11] = 0; ihdr[12] = 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

const icons = {
  'favicon-16.png': [16], 'favicon-32.png': [32], 'favicon-64.png': [64],
  'apple-touch-icon.png': [180], 'icon-192.png': [192], 'icon-512.png': [512],
  'maskable-512.png': [512, { maskable: true }], 'icon-mac-1024.png': [1024], 'logo.png': [128],
};
for (const [name, [size, opts]] of Object.entries(icons)) fs.writeFileSync(path.join(out, name), png(size, opts));
